// orlune-patch-render: authors the factory library and listens to it.
//
//   orlune-patch-render author <source.txt> <factory folder>
//     Builds every patch of the source from the Init patch plus the changes
//     listed under it, as the instrument itself saves a patch, and every MIDI
//     map as the instrument writes one; replaces the folder's .olp and .olm files.
//   orlune-patch-render render <factory folder> [<wav folder>]
//     Plays every patch with the phrase of its category at 48 kHz and prints
//     peak, RMS, DC, spectral centroid and tail; optionally writes WAV files.
//
// Source format, one statement a line, "#" starts a comment:
//   patch <Folder>/<Name>          a new patch (".olp" is added)
//   tags <tag>, <tag>, ...
//   <patch key> <value>            e.g. "patch.assignMode Unison-2", "patch.portamentoTime 120"
//   A.<tone key> <value>           tone A (upper); B. tone B (lower); AB. both tones
//   fx<n> <type>: <p0> <p1> ...    effect slot n: its type item and knobs (0..1)
//   map <Folder>/<Name>            a new MIDI map (".olm" is added)
//   cc <number> <parameter index>  or "cc <number> patchPrev" / "patchNext"
// A value is a real value in the parameter's own unit (Hz, ms, cents, 0..1)
// or the text of an item ("Sawtooth", "8'", "Split-1").
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "instrument/MidiLearn.h"
#include "instrument/MidiMapFile.h"
#include "library/PatchTags.h"
#include "tools/offline_host/WavFile.h"
#include "tools/patch_render/PatchRender.h"

namespace {

namespace fs = std::filesystem;
using orl::preset::json;

struct PlugDeleter {
    void operator()(Orlune* plug) const { delete plug; }
};
using PlugPtr = std::unique_ptr<Orlune, PlugDeleter>;

PlugPtr MakeInstrument()
{
    PlugPtr plug(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{})));
    plug->SetSampleRate(orl::render::kSampleRate);
    plug->OnReset();
    return plug;
}

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

[[noreturn]] void Fail(int line, const std::string& message)
{
    std::cerr << "line " << line << ": " << message << "\n";
    std::exit(1);
}

// The parameter index of a source key: a patch key, or a tone key with its tone.
std::vector<int> ParamsOfKey(const std::string& key)
{
    using namespace orl::preset;
    for (const ParamFileId& row : kPatchParamFileIds)
        if (key == row.key) return {row.paramIdx};
    const auto tone = [&](const std::string& toneKey, std::vector<int> offsets, std::vector<int> syncOffsets) {
        for (const ParamFileId& row : kToneParamFileIds)
            if (toneKey == row.key) {
                std::vector<int> out;
                for (int o : offsets) out.push_back(row.paramIdx + o);
                return out;
            }
        for (const ParamFileId& row : kToneSyncExtFileIds)
            if (toneKey == row.key) {
                std::vector<int> out;
                for (int o : syncOffsets) out.push_back(row.paramIdx + o);
                return out;
            }
        return std::vector<int>{};
    };
    if (key.rfind("AB.", 0) == 0) return tone(key.substr(3), {0, kToneBOffset}, {0, kToneBSyncOffset});
    if (key.rfind("A.", 0) == 0) return tone(key.substr(2), {0}, {0});
    if (key.rfind("B.", 0) == 0) return tone(key.substr(2), {kToneBOffset}, {kToneBSyncOffset});
    return {};
}

// The normalized value of a source value for a parameter.
std::optional<double> Normalized(const plugin::IParam& param, const std::string& text)
{
    // Item texts first: "-1" is an octave shift's item, not the number -1.
    double real = 0.0;
    if (!param.MapDisplayText(text.c_str(), &real)) {
        char* end = nullptr;
        real = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') return std::nullopt;
    }
    if (real < param.GetMin() - 1e-9 || real > param.GetMax() + 1e-9) return std::nullopt;
    return param.ToNormalized(real);
}

struct Item {
    fs::path relative;
    std::string text;
};

int Author(const fs::path& source, const fs::path& folder)
{
    std::ifstream in(source);
    if (!in) {
        std::cerr << "cannot read " << source << "\n";
        return 1;
    }
    PlugPtr plug = MakeInstrument();
    orl::OrlunePatchTarget target(*plug);
    const json init = json::parse(orl::kInitPatchJSON);

    std::vector<Item> items;
    std::optional<fs::path> patchPath;
    std::optional<fs::path> mapPath;
    std::array<int, orl::learn::kNumTargets> ccs{};
    std::array<int, 2> actions{-1, -1};
    std::vector<std::string> tags;

    const auto close = [&] {
        if (patchPath) {
            json document = orl::preset::PatchDocument(target);
            if (!tags.empty()) orl::preset::ApplyPatchTags(document, tags);
            items.push_back({*patchPath, orl::preset::SerializePatchDocument(document)});
        }
        if (mapPath) {
            const json map = orl::midimap::BuildMidiMapDocument(
                ccs, actions, [&](int p) { return std::string(plug->GetParam(p)->GetName()); });
            items.push_back({*mapPath, map.dump(2) + "\n"});
        }
        patchPath.reset();
        mapPath.reset();
    };

    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = Trim(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        const auto space = line.find_first_of(" \t");
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : Trim(line.substr(space));

        if (word == "patch" || word == "map") {
            close();
            if (word == "patch") {
                patchPath = rest + ".olp";
                tags.clear();
                orl::render::ApplyDocument(*plug, init);
            } else {
                mapPath = rest + ".olm";
                ccs.fill(-1);
                actions = {-1, -1};
            }
        } else if (word == "tags") {
            if (!patchPath) Fail(lineNo, "tags outside a patch");
            std::stringstream list(rest);
            for (std::string tag; std::getline(list, tag, ',');) tags.push_back(Trim(tag));
            if (orl::preset::SanitizeTags(json(tags)).size() != tags.size()) Fail(lineNo, "bad tag list");
        } else if (word == "cc") {
            if (!mapPath) Fail(lineNo, "cc outside a map");
            std::stringstream fields(rest);
            int cc = -1;
            std::string what;
            fields >> cc >> what;
            if (cc < 0 || cc > orl::learn::kMaxLearnCc) Fail(lineNo, "bad control change");
            if (what == "patchPrev" || what == "patchNext") {
                actions[what == "patchPrev" ? 0 : 1] = cc;
            } else {
                const int p = std::atoi(what.c_str());
                if (!orl::learn::IsLearnableParam(p)) Fail(lineNo, "not a learnable parameter: " + what);
                ccs[static_cast<std::size_t>(p)] = cc;
            }
        } else if (word.size() == 3 && word.rfind("fx", 0) == 0 && word[2] >= '1' && word[2] <= '5') {
            if (!patchPath) Fail(lineNo, "effect outside a patch");
            const int slot = word[2] - '1';
            const int typeIdx = orl::params::fxTypeParam(slot);
            const auto colon = rest.find(':');
            const auto type = Normalized(*plug->GetParam(typeIdx), Trim(rest.substr(0, colon)));
            if (!type) Fail(lineNo, "unknown effect type");
            target.setParamFromMainThread(typeIdx, *type);
            std::stringstream knobs(colon == std::string::npos ? std::string() : rest.substr(colon + 1));
            int k = 0;
            for (double v; knobs >> v; ++k) {
                if (k >= orl::params::kFxKnobCount || v < 0.0 || v > 1.0) Fail(lineNo, "bad knob value");
                target.setParamFromMainThread(typeIdx + 1 + k, v);
            }
        } else {
            if (!patchPath) Fail(lineNo, "parameter outside a patch");
            const std::vector<int> params = ParamsOfKey(word);
            if (params.empty()) Fail(lineNo, "unknown key " + word);
            for (int p : params) {
                const auto value = Normalized(*plug->GetParam(p), rest);
                if (!value) Fail(lineNo, "bad value for " + word + ": " + rest);
                target.setParamFromMainThread(p, *value);
            }
        }
    }
    close();

    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file() && (entry.path().extension() == ".olp" || entry.path().extension() == ".olm"))
            fs::remove(entry.path());
    std::map<fs::path, bool> seen;
    for (const Item& item : items) {
        if (seen[item.relative]) {
            std::cerr << "twice: " << item.relative << "\n";
            return 1;
        }
        seen[item.relative] = true;
        const fs::path file = folder / item.relative;
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out << item.text;
    }
    // Folders left empty by renames go too.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory() && fs::is_empty(entry.path())) fs::remove(entry.path());
    std::cout << items.size() << " files written\n";
    return 0;
}

int Render(const fs::path& folder, const std::optional<fs::path>& wavFolder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".olp") files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    std::vector<std::pair<std::string, orl::render::Fingerprint>> prints;
    // The last column is the peak of the chord phrase, which every patch may be
    // played with; a bass or lead patch is levelled for both.
    std::printf("%-32s %6s %6s %8s %7s %8s %6s  %s\n", "patch", "peak", "rms", "dc", "cent.Hz", "tail ms", "chord",
                "notes");
    const orl::render::Phrase chord = orl::render::MakePhrase(orl::render::PhraseKind::Chord);
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const json document = json::parse(in, nullptr, false);
        const fs::path rel = fs::relative(file, folder);
        const std::string category = rel.begin()->string();
        const orl::render::Phrase phrase =
            orl::render::MakePhrase(orl::render::PhraseForCategory(category));
        // A fresh instrument for each render: no glide, LFO phase or voice
        // order carries over from the patch before, so the numbers repeat.
        PlugPtr plug = MakeInstrument();
        orl::render::ApplyDocument(*plug, document);
        const orl::render::StereoAudio audio = orl::render::PlayPhrase(*plug, phrase);
        const orl::render::Measurements m = orl::render::Measure(audio, phrase);
        plug = MakeInstrument();
        orl::render::ApplyDocument(*plug, document);
        const double chordPeak = orl::render::Measure(orl::render::PlayPhrase(*plug, chord), chord).peak;

        std::string notes;
        if (!m.finite) notes += " NaN";
        if (std::max(m.peak, chordPeak) > 1.0) notes += " CLIP";
        if (m.peak < 0.3) notes += " quiet";
        if (m.peak > 0.9) notes += " hot";
        if (std::fabs(m.dc) > 1e-3) notes += " DC";
        if (m.tailCut) notes += " tail-cut";
        std::printf("%-32s %6.3f %6.3f %8.5f %7.0f %8.0f %6.3f %s\n", fs::path(rel).replace_extension().c_str(), m.peak,
                    m.rms, m.dc, m.centroidHz, m.tailMs, chordPeak, notes.c_str());
        prints.emplace_back(rel.string(), m.fingerprint);

        if (wavFolder) {
            orl::host::StereoBuffer wav;
            wav.left.assign(audio.left.begin(), audio.left.end());
            wav.right.assign(audio.right.begin(), audio.right.end());
            fs::path out = *wavFolder / rel;
            out.replace_extension(".wav");
            fs::create_directories(out.parent_path());
            std::string error;
            if (!orl::host::writeWavFloat32(out, wav, orl::render::kSampleRate, error)) std::cerr << error << "\n";
        }
    }
    // The closest pairs: patches that may sound alike.
    std::vector<std::tuple<double, std::string, std::string>> pairs;
    for (std::size_t i = 0; i < prints.size(); ++i)
        for (std::size_t j = i + 1; j < prints.size(); ++j)
            pairs.emplace_back(orl::render::FingerprintDistance(prints[i].second, prints[j].second), prints[i].first,
                               prints[j].first);
    std::sort(pairs.begin(), pairs.end());
    std::printf("closest pairs (fingerprint distance, dB):\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(5, pairs.size()); ++i)
        std::printf("  %5.2f  %s ~ %s\n", std::get<0>(pairs[i]), std::get<1>(pairs[i]).c_str(),
                    std::get<2>(pairs[i]).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The instrument reads and writes its settings under HOME: keep the
    // machine's own settings out of the renders and untouched.
    char pattern[] = "/tmp/orlune-patch-render-XXXXXX";
    if (const char* home = ::mkdtemp(pattern)) {
        ::setenv("HOME", home, 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    int rc = 2;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "author" && argc == 4)
        rc = Author(argv[2], argv[3]);
    else if (command == "render" && (argc == 3 || argc == 4))
        rc = Render(argv[2], argc == 4 ? std::optional<fs::path>(argv[3]) : std::nullopt);
    else
        std::cerr << "usage: orlune-patch-render author <source.txt> <folder> | render <folder> [<wav folder>]\n";
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return rc;
}
