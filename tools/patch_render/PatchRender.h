#pragma once
// Playing a patch document on the instrument without a host, and the numbers
// a patch is judged by: peak, RMS, DC, spectral centroid, the tail after the
// last key is released, and a fingerprint that tells two patches apart. The
// caller's thread drives the instrument's audio path itself, so this is for
// tools and tests, never for a running instrument.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <string_view>
#include <vector>

#include "instrument/Orlune.h"
#include "instrument/OrlunePatchTarget.h"
#include "library/PatchApply.h"
#include "library/PatchDocument.h"
#include "tests/engine/SignalTools.h"

namespace orl::render {

inline constexpr int kSampleRate = 48000;
inline constexpr int kBlockFrames = 64;
inline constexpr int kVelocity = 100;

// One key: pressed at onFrame, released at offFrame.
struct Note {
    int note;
    int onFrame;
    int offFrame;
};

// The keys a category is heard with, and how long the tail may ring.
struct Phrase {
    std::vector<Note> notes;
    int tailLimitFrames = 0;

    int lastOffFrame() const
    {
        int last = 0;
        for (const Note& n : notes) last = std::max(last, n.offFrame);
        return last;
    }
    int firstOnFrame() const
    {
        int first = notes.empty() ? 0 : notes.front().onFrame;
        for (const Note& n : notes) first = std::min(first, n.onFrame);
        return first;
    }
};

enum class PhraseKind { Chord, Pad, Melody, Bass, HeldChord };

inline int Frames(double seconds) { return static_cast<int>(std::lround(seconds * kSampleRate)); }

// Bass lines for basses, melodies for leads, held chords for arpeggios, long
// chords for pads and strings; everything else plays a chord across the
// middle split point (notes on both sides of C4).
inline PhraseKind PhraseForCategory(std::string_view folder)
{
    if (folder == "Bass") return PhraseKind::Bass;
    if (folder == "Leads") return PhraseKind::Melody;
    if (folder == "Arpeggios") return PhraseKind::HeldChord;
    if (folder == "Pads" || folder == "Strings") return PhraseKind::Pad;
    return PhraseKind::Chord;
}

// scale shortens or lengthens every time in the phrase (tests use short ones).
inline Phrase MakePhrase(PhraseKind kind, double scale = 1.0)
{
    const auto t = [scale](double seconds) { return Frames(seconds * scale); };
    const int start = Frames(0.1); // after the patch switch's mute ramp
    Phrase p;
    switch (kind) {
    case PhraseKind::Chord:
        for (int note : {48, 60, 64, 67, 72}) p.notes.push_back({note, start, start + t(1.2)});
        p.tailLimitFrames = t(5.0);
        break;
    case PhraseKind::Pad:
        for (int note : {48, 60, 64, 67, 71}) p.notes.push_back({note, start, start + t(2.5)});
        p.tailLimitFrames = t(8.0);
        break;
    case PhraseKind::HeldChord:
        for (int note : {48, 60, 64, 67}) p.notes.push_back({note, start, start + t(2.4)});
        p.tailLimitFrames = t(5.0);
        break;
    case PhraseKind::Melody: {
        // Legato: each key is released just after the next one is pressed.
        const int notes[] = {72, 74, 76, 79, 76, 74, 72};
        const double length[] = {0.3, 0.3, 0.3, 0.6, 0.3, 0.3, 0.9};
        int at = start;
        for (std::size_t i = 0; i < std::size(notes); ++i) {
            const int next = at + t(length[i]);
            p.notes.push_back({notes[i], at, i + 1 < std::size(notes) ? next + Frames(0.01) : next});
            at = next;
        }
        p.tailLimitFrames = t(5.0);
        break;
    }
    case PhraseKind::Bass: {
        const int notes[] = {36, 36, 43, 46, 41, 36};
        int at = start;
        for (int note : notes) {
            p.notes.push_back({note, at, at + t(0.2)});
            at += t(0.25);
        }
        p.tailLimitFrames = t(3.0);
        break;
    }
    }
    return p;
}

// Applies a patch document as the library does (through the instrument's
// patch target, with its mute ramp and notes-off), then lets the audio path
// take the changes.
inline void ApplyDocument(Orlune& plug, const preset::json& document)
{
    OrlunePatchTarget target(plug);
    preset::json values = preset::json::object();
    preset::ApplyPatchDocumentToParams(target, preset::JsonObjectChild(document, "patch"), values);
    double* outs[2] = {nullptr, nullptr};
    plug.ProcessBlock(nullptr, outs, 0);
}

struct StereoAudio {
    std::vector<double> left;
    std::vector<double> right;
    std::size_t size() const { return left.size(); }
};

// Plays the phrase and then renders on until the output has stayed below
// -80 dBFS for 100 ms or the tail limit is reached.
inline StereoAudio PlayPhrase(Orlune& plug, const Phrase& phrase)
{
    struct Event {
        int frame;
        int status;
        int note;
        int velocity;
    };
    std::vector<Event> events;
    for (const Note& n : phrase.notes) {
        events.push_back({n.onFrame, 0x90, n.note, kVelocity});
        events.push_back({n.offFrame, 0x80, n.note, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });

    const int end = phrase.lastOffFrame();
    const int limit = end + phrase.tailLimitFrames;
    const double quiet = std::pow(10.0, -80.0 / 20.0);
    const int quietNeeded = Frames(0.1);
    int quietFrames = 0;

    StereoAudio audio;
    std::vector<double> left(kBlockFrames), right(kBlockFrames);
    std::size_t next = 0;
    for (int frame = 0; frame < limit; frame += kBlockFrames) {
        for (; next < events.size() && events[next].frame < frame + kBlockFrames; ++next) {
            const Event& e = events[next];
            plug.ProcessMidiMsg(plugin::IMidiMsg(e.frame - frame, static_cast<uint8_t>(e.status),
                                                 static_cast<uint8_t>(e.note), static_cast<uint8_t>(e.velocity)));
        }
        double* outs[2] = {left.data(), right.data()};
        plug.ProcessBlock(nullptr, outs, kBlockFrames);
        audio.left.insert(audio.left.end(), left.begin(), left.end());
        audio.right.insert(audio.right.end(), right.begin(), right.end());
        if (frame >= end) {
            for (int i = 0; i < kBlockFrames; ++i)
                quietFrames = std::max(std::fabs(left[i]), std::fabs(right[i])) < quiet ? quietFrames + 1 : 0;
            if (quietFrames >= quietNeeded) break;
        }
    }
    return audio;
}

// Octave bands from 31 Hz to 16 kHz, in dB relative to the whole spectrum,
// then the level over eight stretches of the sounding phrase in dB relative to
// its loudest stretch.
inline constexpr std::size_t kSpectrumBands = 10;
inline constexpr std::size_t kEnvelopeSegments = 8;
using Fingerprint = std::array<double, kSpectrumBands + kEnvelopeSegments>;

struct Measurements {
    double peak = 0.0;
    double rms = 0.0;        // while keys are held
    double dc = 0.0;         // offset of both channels' mean while keys are held
    double centroidHz = 0.0; // while keys are held
    double tailMs = 0.0;     // from the last release until the level stays below -60 dB of the peak
    bool tailCut = false;    // the render stopped at the tail limit while still sounding
    bool finite = true;
    Fingerprint fingerprint{};
};

namespace detail {

inline double Db(double power) { return 10.0 * std::log10(power + 1e-20); }

} // namespace detail

inline Measurements Measure(const StereoAudio& audio, const Phrase& phrase)
{
    Measurements m;
    const std::size_t n = audio.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(audio.left[i]) || !std::isfinite(audio.right[i])) m.finite = false;
        m.peak = std::max({m.peak, std::fabs(audio.left[i]), std::fabs(audio.right[i])});
    }
    const std::size_t from = std::min(static_cast<std::size_t>(phrase.firstOnFrame()), n);
    const std::size_t to = std::min(static_cast<std::size_t>(phrase.lastOffFrame()), n);
    const std::size_t held = to > from ? to - from : 0;

    // DC: the sum from the first key to the end of the tail over the held
    // length. Taken to the end, the output's DC blocker brings the sum of any
    // sound without an offset back to zero, however few cycles a low note
    // played; a constant offset stays and shows at its size.
    double sum = 0.0, power = 0.0;
    for (std::size_t i = from; i < n; ++i) sum += 0.5 * (audio.left[i] + audio.right[i]);
    for (std::size_t i = from; i < to; ++i)
        power += 0.5 * (audio.left[i] * audio.left[i] + audio.right[i] * audio.right[i]);
    if (held > 0) {
        m.dc = sum / static_cast<double>(held);
        m.rms = std::sqrt(power / static_cast<double>(held));
    }

    // Tail: the last frame at or above -60 dB of the peak, counted from the release.
    const double floor = m.peak * 1e-3;
    std::size_t lastLoud = to;
    for (std::size_t i = n; i-- > to;)
        if (std::max(std::fabs(audio.left[i]), std::fabs(audio.right[i])) >= floor) {
            lastLoud = i + 1;
            break;
        }
    m.tailMs = 1000.0 * static_cast<double>(lastLoud - to) / kSampleRate;
    m.tailCut = n >= to + static_cast<std::size_t>(phrase.tailLimitFrames) && lastLoud + Frames(0.05) >= n;

    // Spectrum of the held part: Hann windows of 4096 frames, half overlapped, powers summed.
    constexpr std::size_t kWindow = 4096;
    std::vector<double> spectrum(kWindow / 2, 0.0);
    std::vector<std::complex<double>> frame(kWindow);
    for (std::size_t start = from; start + kWindow <= to; start += kWindow / 2) {
        for (std::size_t k = 0; k < kWindow; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / kWindow);
            frame[k] = w * 0.5 * (audio.left[start + k] + audio.right[start + k]);
        }
        test::fft(frame);
        for (std::size_t k = 1; k < kWindow / 2; ++k) spectrum[k] += std::norm(frame[k]);
    }
    const double binHz = static_cast<double>(kSampleRate) / kWindow;
    double total = 0.0, weighted = 0.0;
    std::array<double, kSpectrumBands> bands{};
    for (std::size_t k = 1; k < kWindow / 2; ++k) {
        const double hz = static_cast<double>(k) * binHz;
        total += spectrum[k];
        weighted += spectrum[k] * hz;
        // Band b covers 22 * 2^b .. 44 * 2^b Hz (centred on 31 Hz * 2^b).
        const int band = static_cast<int>(std::floor(std::log2(hz / 22.097)));
        if (band >= 0 && band < static_cast<int>(kSpectrumBands)) bands[static_cast<std::size_t>(band)] += spectrum[k];
    }
    if (total > 0.0) m.centroidHz = weighted / total;
    for (std::size_t b = 0; b < kSpectrumBands; ++b) m.fingerprint[b] = detail::Db(bands[b]) - detail::Db(total);

    // Envelope over the held part and the tail that follows it.
    const std::size_t span = std::max<std::size_t>((std::max(lastLoud, to) - from) / kEnvelopeSegments, 1);
    std::array<double, kEnvelopeSegments> levels{};
    for (std::size_t s = 0; s < kEnvelopeSegments; ++s) {
        double p = 0.0;
        for (std::size_t i = from + s * span; i < std::min(from + (s + 1) * span, n); ++i)
            p += audio.left[i] * audio.left[i] + audio.right[i] * audio.right[i];
        levels[s] = detail::Db(p / static_cast<double>(span));
    }
    const double loudest = *std::max_element(levels.begin(), levels.end());
    for (std::size_t s = 0; s < kEnvelopeSegments; ++s)
        m.fingerprint[kSpectrumBands + s] = std::max(levels[s] - loudest, -60.0);
    return m;
}

// Root mean square difference of two fingerprints in dB, bands below -60 dB
// counting as -60 dB.
inline double FingerprintDistance(const Fingerprint& a, const Fingerprint& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::max(a[i], -60.0) - std::max(b[i], -60.0);
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(a.size()));
}

} // namespace orl::render
