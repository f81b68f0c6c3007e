// Cost of amsynth's voices (Debian's amsynth 1.13.2), measured the way BM_ToneEngines in
// bench/engine_voice_bench.cpp measures the plain voice of our tone engines, so that the two
// figures can be put side by side. A measuring tool only: not part of the CMake build, not run
// by CI.
//
// Debian ships amsynth as a DSSI and a VST plug-in (no LV2 bundle), so this host loads the DSSI
// one (/usr/lib/dssi/amsynth_dssi.so). It reads the port names and ranges from the plug-in's
// descriptor, sets a patch like our plain voice through the control ports and prints it: two
// saws (the second 7 cents sharp) mixed equally, 24 dB/octave low-pass with its envelope on,
// both envelopes 10 ms / 200 ms / 0.7 / 300 ms, LFO, ring modulation, distortion and reverb off.
//
// Rendering as in BM_ToneEngines: 48 kHz, 64-sample blocks, N distinct notes at velocity 100,
// all released and struck again every 48000 samples. Notes are kNoteBase + (k * 7) % span,
// span 36 (our bench's notes for one tone) or N when N is larger, so that every note differs
// and amsynth sounds N voices (--check confirms it). One second of warm-up,
// then the thread's CPU time over the measured seconds; a fresh instance for every measurement.
//
// Per measurement it prints CPU µs per audio second, the real-time multiple, CPU ms per
// voice-second as is and with the silent cost (N = 0, same repetition) taken off, and the
// output's RMS and peak. The closing "summary" lines hold the medians over the repetitions,
// and the fastest repetition (_min), per voice in µs like our bench's us_per_voice_per_s
// counter.
//
// amsynth's controls are in its own units; --check measures from the output what the patch
// does (every note sounds, the envelope's times, the saw's harmonics) instead of timing.
//
// Build and run (scripts/peer-bench.sh does both, pinned to one core):
//   g++ -O2 -std=c++20 tools/peer_bench/amsynth_dssi_bench.cpp -o amsynth_dssi_bench -ldl
//   taskset -c 3 ./amsynth_dssi_bench [--plugin PATH] [--seconds S] [--repetitions R]
//                                     [--check] [N ...]        (N defaults to 0 8 16 24 48)
// amsynth writes ~/.config/amsynth/config when it loads; the script gives it a HOME of its own.
#include <dssi.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kDefaultPluginPath = "/usr/lib/dssi/amsynth_dssi.so";
constexpr const char* kPluginLabel = "amsynth";
constexpr unsigned long kSampleRate = 48000;
constexpr int kBlock = 64;
constexpr int kRestrikeSamples = 48000;
constexpr double kWarmupSeconds = 1.0;
constexpr double kDefaultMeasureSeconds = 20.0;
constexpr int kDefaultRepetitions = 5;
constexpr int kDefaultVoiceCounts[] = {0, 8, 16, 24, 48};

// The notes of BM_ToneEngines' lower tone: a fifth apart, folded into three octaves.
constexpr int kNoteBase = 36;
constexpr int kNoteStep = 7;
constexpr int kNoteSpan = 36;
constexpr int kVelocity = 100; // about 0.8, as our bench strikes
constexpr int kMidiChannel = 0;

// Our plain voice (tests/engine/TonePatches.h and the bench's envelope times).
constexpr double kAttackSeconds = 0.010;
constexpr double kDecaySeconds = 0.200;
constexpr double kSustainLevel = 0.7;
constexpr double kReleaseSeconds = 0.300;
constexpr double kVco2DetuneCents = 7.0;

// amsynth's control values, as measured from its output (--check shows the envelope and the
// saw; the others were measured once the same way).
// Envelope times: the control is the cube root of the time in seconds (0.2154 -> 10 ms).
double envelopeTimeControl(double seconds)
{
    return std::cbrt(seconds);
}
// osc2_detune scales the frequency by 1 + 0.25 * value (1.0 -> 550 Hz from 440 Hz).
double detuneControl(double cents)
{
    constexpr double kRatioPerUnit = 0.25;
    return (std::exp2(cents / 1200.0) - 1.0) / kRatioPerUnit;
}
constexpr float kWaveformSaw = 2.0f;     // 0 sine, 1 pulse, 2 triangle/saw, 3 noise, 4 random
constexpr float kSawShapeFull = 1.0f;    // osc*_pulsewidth on the saw: 1 saw, 0 triangle
constexpr float kFilterLowPass = 0.0f;   // 0 low pass, 1 high pass, 2 band pass, 3 notch, 4 bypass
constexpr float kFilterSlope24dB = 1.0f; // 0 12 dB, 1 24 dB per octave
constexpr float kKeyboardPoly = 0.0f;    // 0 poly, 1 mono, 2 legato
constexpr float kLfoModOff = -1.0f;      // filter_mod_amount and amp_mod_amount: -1 is none
constexpr float kOscMixEqual = 0.0f;     // -1 oscillator 1 only, 1 oscillator 2 only
// About 2 kHz at middle C with half key tracking; the envelope at full level raises it about
// 1.2 octaves with the largest amount (measured with the noise oscillator).
constexpr float kCutoff = 1.15f;
constexpr float kResonance = 0.3f;
constexpr float kFilterEnvAmount = 16.0f;
constexpr float kKeyTrackHalf = 0.5f;
// amsynth's output stage stops being linear at higher levels (a chord no longer equals the sum
// of its notes); at 0.1 it stays linear with 48 voices, which --check confirms.
constexpr float kMasterVolume = 0.1f;

struct Setting {
    std::string port;
    float value;
    std::string meaning;
};

std::vector<Setting> plainVoice()
{
    const auto ms = [](double s) { return std::to_string(static_cast<int>(std::lround(s * 1000.0))) + " ms"; };
    std::vector<Setting> patch;
    for (const char* env : {"amp", "filter"}) {
        const std::string e = env;
        patch.push_back({e + "_attack", float(envelopeTimeControl(kAttackSeconds)), ms(kAttackSeconds)});
        patch.push_back({e + "_decay", float(envelopeTimeControl(kDecaySeconds)), ms(kDecaySeconds)});
        patch.push_back({e + "_sustain", float(kSustainLevel), "level"});
        patch.push_back({e + "_release", float(envelopeTimeControl(kReleaseSeconds)), ms(kReleaseSeconds)});
    }
    const std::vector<Setting> rest = {
        {"osc1_waveform", kWaveformSaw, "triangle/saw"},
        {"osc1_pulsewidth", kSawShapeFull, "full saw"},
        {"osc2_waveform", kWaveformSaw, "triangle/saw"},
        {"osc2_pulsewidth", kSawShapeFull, "full saw"},
        {"osc2_range", 0.0f, "same octave"},
        {"osc2_pitch", 0.0f, "semitones"},
        {"osc2_detune", float(detuneControl(kVco2DetuneCents)), "7 cents sharp"},
        {"osc2_sync", 0.0f, "off"},
        {"osc_mix", kOscMixEqual, "equal"},
        {"osc_mix_mode", 0.0f, "no ring modulation"},
        {"filter_type", kFilterLowPass, "low pass"},
        {"filter_slope", kFilterSlope24dB, "24 dB/octave"},
        {"filter_cutoff", kCutoff, "about 2 kHz at note 60"},
        {"filter_resonance", kResonance, ""},
        {"filter_env_amount", kFilterEnvAmount, "largest"},
        {"filter_kbd_track", kKeyTrackHalf, "half"},
        {"filter_vel_sens", 1.0f, ""},
        {"amp_vel_sens", 1.0f, ""},
        {"lfo_freq", 0.0f, "LFO off"},
        {"lfo_waveform", 0.0f, ""},
        {"freq_mod_amount", 0.0f, "none"},
        {"freq_mod_osc", 0.0f, ""},
        {"filter_mod_amount", kLfoModOff, "none"},
        {"amp_mod_amount", kLfoModOff, "none"},
        {"reverb_wet", 0.0f, "reverb off"},
        {"reverb_roomsize", 0.0f, ""},
        {"reverb_damp", 0.0f, ""},
        {"reverb_width", 0.0f, ""},
        {"distortion_crunch", 0.0f, "off"},
        {"portamento_time", 0.0f, "off"},
        {"portamento_mode", 0.0f, ""},
        {"keyboard_mode", kKeyboardPoly, "poly"},
        {"master_vol", kMasterVolume, ""},
    };
    patch.insert(patch.end(), rest.begin(), rest.end());
    return patch;
}

float hintedDefault(const LADSPA_PortRangeHint& hint)
{
    const auto d = hint.HintDescriptor;
    const float lo = hint.LowerBound;
    const float hi = hint.UpperBound;
    if (LADSPA_IS_HINT_DEFAULT_MINIMUM(d)) return lo;
    if (LADSPA_IS_HINT_DEFAULT_LOW(d)) return lo * 0.75f + hi * 0.25f;
    if (LADSPA_IS_HINT_DEFAULT_MIDDLE(d)) return (lo + hi) * 0.5f;
    if (LADSPA_IS_HINT_DEFAULT_HIGH(d)) return lo * 0.25f + hi * 0.75f;
    if (LADSPA_IS_HINT_DEFAULT_MAXIMUM(d)) return hi;
    if (LADSPA_IS_HINT_DEFAULT_1(d)) return 1.0f;
    if (LADSPA_IS_HINT_DEFAULT_100(d)) return 100.0f;
    if (LADSPA_IS_HINT_DEFAULT_440(d)) return 440.0f;
    return 0.0f;
}

class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
        auto descriptorAt = reinterpret_cast<DSSI_Descriptor_Function>(dlsym(handle_, "dssi_descriptor"));
        if (descriptorAt == nullptr)
            throw std::runtime_error(path + " is not a DSSI plug-in");
        for (unsigned long i = 0; const DSSI_Descriptor* d = descriptorAt(i); ++i)
            if (std::strcmp(d->LADSPA_Plugin->Label, kPluginLabel) == 0)
                descriptor_ = d;
        if (descriptor_ == nullptr || descriptor_->run_synth == nullptr)
            throw std::runtime_error(path + " has no synth labelled " + kPluginLabel);
    }
    ~PluginLibrary() { dlclose(handle_); }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const DSSI_Descriptor& descriptor() const { return *descriptor_; }
    const LADSPA_Descriptor& ladspa() const { return *descriptor_->LADSPA_Plugin; }

    long portIndex(std::string_view name) const
    {
        for (unsigned long p = 0; p < ladspa().PortCount; ++p)
            if (name == ladspa().PortNames[p])
                return static_cast<long>(p);
        return -1;
    }

private:
    void* handle_ = nullptr;
    const DSSI_Descriptor* descriptor_ = nullptr;
};

// One running instance: every port connected, control values set, note events queued for the
// start of the next block.
class Synth {
public:
    Synth(const PluginLibrary& lib, const std::vector<Setting>& patch)
        : lib_(lib), ladspa_(lib.ladspa())
    {
        handle_ = ladspa_.instantiate(&ladspa_, kSampleRate);
        if (handle_ == nullptr)
            throw std::runtime_error("amsynth would not instantiate");
        controls_.resize(ladspa_.PortCount);
        for (unsigned long p = 0; p < ladspa_.PortCount; ++p) {
            const auto kind = ladspa_.PortDescriptors[p];
            if (LADSPA_IS_PORT_AUDIO(kind)) {
                outputs_.emplace_back(kBlock, 0.0f);
                ladspa_.connect_port(handle_, p, outputs_.back().data());
            } else {
                controls_[p] = hintedDefault(ladspa_.PortRangeHints[p]);
                ladspa_.connect_port(handle_, p, &controls_[p]);
            }
        }
        for (const Setting& s : patch)
            set(s.port, s.value);
        if (ladspa_.activate != nullptr)
            ladspa_.activate(handle_);
    }
    ~Synth()
    {
        if (ladspa_.deactivate != nullptr)
            ladspa_.deactivate(handle_);
        ladspa_.cleanup(handle_);
    }
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    void set(const std::string& port, float value)
    {
        const long p = lib_.portIndex(port);
        if (p < 0)
            throw std::runtime_error("amsynth has no port " + port);
        controls_[static_cast<std::size_t>(p)] = value;
    }

    void noteOn(int note) { queue(SND_SEQ_EVENT_NOTEON, note, kVelocity); }
    void noteOff(int note) { queue(SND_SEQ_EVENT_NOTEOFF, note, 0); }

    void renderBlock()
    {
        lib_.descriptor().run_synth(handle_, kBlock, events_.data(), events_.size());
        events_.clear();
    }

    const std::vector<std::vector<float>>& outputs() const { return outputs_; }

private:
    void queue(snd_seq_event_type_t type, int note, int velocity)
    {
        snd_seq_event_t e{};
        e.type = type;
        e.time.tick = 0; // frame offset in the block
        e.data.note.channel = kMidiChannel;
        e.data.note.note = static_cast<unsigned char>(note);
        e.data.note.velocity = static_cast<unsigned char>(velocity);
        events_.push_back(e);
    }

    const PluginLibrary& lib_;
    const LADSPA_Descriptor& ladspa_;
    LADSPA_Handle handle_ = nullptr;
    std::vector<float> controls_;
    std::vector<std::vector<float>> outputs_;
    std::vector<snd_seq_event_t> events_;
};

std::vector<int> chordNotes(int voices)
{
    const int span = std::max(kNoteSpan, voices);
    std::vector<int> notes;
    for (int k = 0; k < voices; ++k)
        notes.push_back(kNoteBase + (k * kNoteStep) % span);
    std::vector<int> sorted = notes;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || (!notes.empty() && sorted.back() > 127))
        throw std::runtime_error("no distinct MIDI notes for " + std::to_string(voices) + " voices");
    return notes;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Measurement {
    double cpuUsPerSecond = 0.0;
    double rtMultiple = 0.0;
    double rms = 0.0;
    double peak = 0.0;
};

// Plays the chord as BM_ToneEngines does: struck at the start, released and struck again
// every kRestrikeSamples, through the warm-up and the measured stretch alike.
class ChordPlayer {
public:
    ChordPlayer(Synth& synth, std::vector<int> notes) : synth_(synth), notes_(std::move(notes))
    {
        for (int n : notes_)
            synth_.noteOn(n);
    }
    void renderBlock()
    {
        synth_.renderBlock();
        sinceStrike_ += kBlock;
        if (sinceStrike_ >= kRestrikeSamples) {
            sinceStrike_ = 0;
            for (int n : notes_)
                synth_.noteOff(n);
            for (int n : notes_)
                synth_.noteOn(n);
        }
    }

private:
    Synth& synth_;
    std::vector<int> notes_;
    int sinceStrike_ = 0;
};

long blocksFor(double seconds)
{
    return std::lround(seconds * kSampleRate / kBlock);
}

Measurement measure(const PluginLibrary& lib, const std::vector<Setting>& patch, int voices, double seconds)
{
    Synth synth(lib, patch);
    ChordPlayer player(synth, chordNotes(voices));
    for (long b = 0; b < blocksFor(kWarmupSeconds); ++b)
        player.renderBlock();

    const long blocks = blocksFor(seconds);
    double sumSquares = 0.0;
    float peak = 0.0f;
    const double start = threadCpuSeconds();
    for (long b = 0; b < blocks; ++b) {
        player.renderBlock();
        for (const auto& channel : synth.outputs())
            for (float x : channel) {
                sumSquares += static_cast<double>(x) * x;
                peak = std::max(peak, std::fabs(x));
            }
    }
    const double cpu = threadCpuSeconds() - start;

    const double audioSeconds = static_cast<double>(blocks * kBlock) / kSampleRate;
    const double samples = static_cast<double>(blocks * kBlock) * static_cast<double>(synth.outputs().size());
    Measurement m;
    m.cpuUsPerSecond = cpu / audioSeconds * 1e6;
    m.rtMultiple = audioSeconds / cpu;
    m.rms = std::sqrt(sumSquares / samples);
    m.peak = peak;
    return m;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void printPorts(const PluginLibrary& lib, const std::vector<Setting>& patch)
{
    const LADSPA_Descriptor& l = lib.ladspa();
    std::printf("%s (%s), maker %s; %lu ports\n", l.Name, l.Label, l.Maker, l.PortCount);
    std::printf("  %-18s %-17s %10s  %s\n", "port", "range", "value", "meaning");
    std::map<std::string, const Setting*> byPort;
    for (const Setting& s : patch)
        byPort[s.port] = &s;
    for (unsigned long p = 0; p < l.PortCount; ++p) {
        const auto kind = l.PortDescriptors[p];
        if (LADSPA_IS_PORT_AUDIO(kind)) {
            std::printf("  %-18s audio %s\n", l.PortNames[p], LADSPA_IS_PORT_OUTPUT(kind) ? "output" : "input");
            continue;
        }
        const auto& hint = l.PortRangeHints[p];
        char range[40];
        std::snprintf(range, sizeof range, "[%g, %g]%s", hint.LowerBound, hint.UpperBound,
                      LADSPA_IS_HINT_INTEGER(hint.HintDescriptor) ? " int" : "");
        const auto it = byPort.find(l.PortNames[p]);
        if (it != byPort.end())
            std::printf("  %-18s %-17s %10.4f  %s\n", l.PortNames[p], range, it->second->value,
                        it->second->meaning.c_str());
        else
            std::printf("  %-18s %-17s %10.4f  (not set: the plug-in's hinted default)\n", l.PortNames[p], range,
                        hintedDefault(hint));
    }
}

// --check: what the patch does, measured from the output.

std::vector<float> renderLeft(const PluginLibrary& lib, const std::vector<Setting>& patch,
                              const std::vector<int>& notes, double holdSeconds, double afterSeconds)
{
    Synth synth(lib, patch);
    std::vector<float> out;
    const auto render = [&](long blocks) {
        for (long b = 0; b < blocks; ++b) {
            synth.renderBlock();
            const auto& left = synth.outputs().front();
            out.insert(out.end(), left.begin(), left.end());
        }
    };
    for (int n : notes)
        synth.noteOn(n);
    render(blocksFor(holdSeconds));
    for (int n : notes)
        synth.noteOff(n);
    render(blocksFor(afterSeconds));
    return out;
}

double rmsOf(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double s = 0.0;
    for (std::size_t i = from; i < from + count && i < x.size(); ++i)
        s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(count));
}

// Amplitude of one frequency over a Hann window.
double amplitudeAt(const std::vector<float>& x, std::size_t from, std::size_t count, double hz)
{
    std::complex<double> sum;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(count));
        sum += w * double(x[from + i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / kSampleRate);
    }
    return 4.0 * std::abs(sum) / double(count);
}

void checkPatch(const PluginLibrary& lib, const std::vector<Setting>& patch, const std::vector<int>& voiceCounts)
{
    constexpr std::size_t kMs = kSampleRate / 1000;
    std::printf("\nPatch check (left channel):\n");

    // A chord equals the sum of its notes played alone only if no voice was dropped or stolen.
    constexpr double kChordSeconds = 0.5;
    for (int voices : voiceCounts) {
        if (voices == 0)
            continue;
        const std::vector<int> notes = chordNotes(voices);
        const std::vector<float> chord = renderLeft(lib, patch, notes, kChordSeconds, 0.0);
        std::vector<double> sum(chord.size(), 0.0);
        for (int n : notes) {
            const std::vector<float> single = renderLeft(lib, patch, {n}, kChordSeconds, 0.0);
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += single[i];
        }
        double diff = 0.0;
        double total = 0.0;
        for (std::size_t i = 0; i < chord.size(); ++i) {
            diff += (chord[i] - sum[i]) * (chord[i] - sum[i]);
            total += double(chord[i]) * chord[i];
        }
        const double mismatch = std::sqrt(diff / total);
        std::printf("  %2d notes: chord RMS %.4f; chord against the sum of its notes alone: %.1e (%s)\n", voices,
                    std::sqrt(total / double(chord.size())), mismatch,
                    mismatch < 1e-3 ? "every note sounds" : "NOTES MISSING");
    }

    // The amp envelope of one note: oscillator 1 alone (two detuned saws beat), filter open.
    constexpr int kCheckNote = 57; // A3, 220 Hz
    constexpr double kCheckHz = 220.0;
    constexpr double kHoldSeconds = 1.0;
    constexpr double kReleaseTailSeconds = 0.5;
    constexpr double kAttackReached = 0.95;
    constexpr double kSilenceBelowHeld = 1e-3; // 60 dB
    std::vector<Setting> steady = patch;
    steady.push_back({"osc_mix", -1.0f, ""});
    steady.push_back({"filter_env_amount", 0.0f, ""});
    steady.push_back({"filter_cutoff", 1.5f, ""}); // wide open
    std::vector<Setting> fullSustain = steady;
    fullSustain.push_back({"amp_sustain", 1.0f, ""});
    const std::vector<float> note = renderLeft(lib, steady, {kCheckNote}, kHoldSeconds, kReleaseTailSeconds);
    const std::vector<float> full = renderLeft(lib, fullSustain, {kCheckNote}, kHoldSeconds, 0.0);
    // RMS over one period, centred on each quarter millisecond.
    const auto period = static_cast<std::size_t>(std::lround(kSampleRate / kCheckHz));
    const auto levelAt = [&](const std::vector<float>& x, std::size_t centre) {
        return rmsOf(x, centre - std::min(centre, period / 2), period);
    };
    constexpr std::size_t kStep = kMs / 4;
    double peak = 0.0;
    for (std::size_t t = 0; t < 100 * kMs; t += kStep)
        peak = std::max(peak, levelAt(note, t));
    std::size_t attackEnd = 0;
    while (levelAt(note, attackEnd) < kAttackReached * peak)
        attackEnd += kStep;
    const std::size_t offAt = static_cast<std::size_t>(kHoldSeconds * kSampleRate);
    const double held = rmsOf(note, offAt - 100 * kMs, 100 * kMs);
    const double heldFull = rmsOf(full, offAt - 100 * kMs, 100 * kMs);
    std::size_t silentAt = offAt;
    while (silentAt + period < note.size() && levelAt(note, silentAt) > held * kSilenceBelowHeld)
        silentAt += kStep;
    std::printf("  envelope: level within 5%% of its peak %.1f ms after note-on, holds at %.2f of the level with "
                "sustain 1 (RMS), falls 60 dB %.1f ms after note-off\n",
                double(attackEnd) / kMs, held / heldFull, double(silentAt - offAt) / kMs);

    // The same note's harmonics: a saw's fall as 1/n.
    const std::vector<float> saw = full;
    constexpr std::size_t kSpectrumFrom = 500 * kMs;
    constexpr std::size_t kSpectrumLength = 8192;
    const double h1 = amplitudeAt(saw, kSpectrumFrom, kSpectrumLength, kCheckHz);
    std::printf("  oscillator 1: harmonics 2, 3, 4 at %.3f, %.3f, %.3f of the fundamental (a saw: 0.5, 0.333, "
                "0.25)\n",
                amplitudeAt(saw, kSpectrumFrom, kSpectrumLength, 2 * kCheckHz) / h1,
                amplitudeAt(saw, kSpectrumFrom, kSpectrumLength, 3 * kCheckHz) / h1,
                amplitudeAt(saw, kSpectrumFrom, kSpectrumLength, 4 * kCheckHz) / h1);
}

struct Options {
    std::string plugin = kDefaultPluginPath;
    double seconds = kDefaultMeasureSeconds;
    int repetitions = kDefaultRepetitions;
    bool check = false;
    std::vector<int> voiceCounts;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                throw std::runtime_error(std::string(a) + " needs a value");
            return argv[++i];
        };
        if (a == "--plugin")
            o.plugin = value();
        else if (a == "--seconds")
            o.seconds = std::atof(value());
        else if (a == "--repetitions")
            o.repetitions = std::atoi(value());
        else if (a == "--check")
            o.check = true;
        else if (!a.empty() && a[0] != '-')
            o.voiceCounts.push_back(std::atoi(argv[i]));
        else
            throw std::runtime_error("usage: amsynth_dssi_bench [--plugin PATH] [--seconds S] [--repetitions R] "
                                     "[--check] [N ...]");
    }
    if (o.voiceCounts.empty())
        o.voiceCounts.assign(std::begin(kDefaultVoiceCounts), std::end(kDefaultVoiceCounts));
    if (o.seconds <= 0.0 || o.repetitions < 1)
        throw std::runtime_error("--seconds and --repetitions must be positive");
    return o;
}

int run(const Options& o)
{
    const PluginLibrary lib(o.plugin);
    const std::vector<Setting> patch = plainVoice();
    std::printf("Plug-in %s at %lu Hz, %d-sample blocks\n", o.plugin.c_str(), kSampleRate, kBlock);
    printPorts(lib, patch);
    for (int voices : o.voiceCounts) {
        std::printf("notes for %d voices:", voices);
        for (int n : chordNotes(voices))
            std::printf(" %d", n);
        std::printf("\n");
    }
    if (o.check) {
        checkPatch(lib, patch, o.voiceCounts);
        return 0;
    }

    std::printf("\n%.0f s warm-up, %.0f s measured, %d repetitions; notes released and struck again every %d "
                "samples\n",
                kWarmupSeconds, o.seconds, o.repetitions, kRestrikeSamples);
    const bool hasSilence = std::find(o.voiceCounts.begin(), o.voiceCounts.end(), 0) != o.voiceCounts.end();
    std::map<int, std::vector<Measurement>> results;
    std::map<int, std::vector<double>> netPerVoice; // ms of CPU per voice-second, silence taken off
    for (int rep = 1; rep <= o.repetitions; ++rep) {
        double silentUs = 0.0;
        if (hasSilence) {
            const Measurement m = measure(lib, patch, 0, o.seconds);
            silentUs = m.cpuUsPerSecond;
            results[0].push_back(m);
            std::printf("rep %d voices  0: %9.1f us CPU per audio s, %8.1fx real time, RMS %.4f peak %.4f\n", rep,
                        m.cpuUsPerSecond, m.rtMultiple, m.rms, m.peak);
        }
        for (int voices : o.voiceCounts) {
            if (voices == 0)
                continue;
            const Measurement m = measure(lib, patch, voices, o.seconds);
            results[voices].push_back(m);
            const double raw = m.cpuUsPerSecond / voices / 1000.0;
            std::printf("rep %d voices %2d: %9.1f us CPU per audio s, %8.1fx real time, %.3f ms per voice-s", rep,
                        voices, m.cpuUsPerSecond, m.rtMultiple, raw);
            if (hasSilence) {
                const double net = (m.cpuUsPerSecond - silentUs) / voices / 1000.0;
                netPerVoice[voices].push_back(net);
                std::printf(" (%.3f without silence)", net);
            }
            std::printf(", RMS %.4f peak %.4f\n", m.rms, m.peak);
        }
    }

    std::printf("\n");
    for (const auto& [voices, ms] : results) {
        std::vector<double> cpu, rt, rms;
        for (const Measurement& m : ms) {
            cpu.push_back(m.cpuUsPerSecond);
            rt.push_back(m.rtMultiple);
            rms.push_back(m.rms);
        }
        const double c = median(cpu);
        std::printf("summary voices=%d cpu_us_per_s=%.1f rt_multiple=%.2f rms=%.4f", voices, c, median(rt),
                    median(rms));
        if (voices > 0) {
            const double fastest = *std::min_element(cpu.begin(), cpu.end());
            std::printf(" us_per_voice_per_s=%.1f us_per_voice_per_s_min=%.1f", c / voices, fastest / voices);
            if (hasSilence) {
                const std::vector<double>& net = netPerVoice[voices];
                std::printf(" us_per_voice_per_s_net=%.1f us_per_voice_per_s_net_min=%.1f", median(net) * 1000.0,
                            *std::min_element(net.begin(), net.end()) * 1000.0);
            }
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "amsynth_dssi_bench: %s\n", e.what());
        return 1;
    }
}
