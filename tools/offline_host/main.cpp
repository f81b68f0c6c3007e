// orlune-host: renders MIDI through a VST3 instrument into a 32-bit float WAV file.
//
//   orlune-host BUNDLE --out FILE.wav [--midi FILE.mid] [--rate HZ] [--block N]
//               [--double] [--tail SECONDS] [--param ID=NORMALIZED ...]
//               [--save-state FILE] [--load-state FILE]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/offline_host/OfflineHost.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: orlune-host BUNDLE --out FILE.wav [--midi FILE.mid] [--rate HZ] [--block N] [--double]\n"
                 "                   [--tail SECONDS] [--param ID=NORMALIZED ...] [--save-state FILE]\n"
                 "                   [--load-state FILE]\n");
    return 2;
}

bool readFile(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(file.write(reinterpret_cast<const char*>(data.data()),
                                        static_cast<std::streamsize>(data.size())));
}

// A state file holds the component chunk's length (8 bytes, little-endian), the
// component chunk, then the controller chunk.
std::vector<std::uint8_t> packState(const std::vector<std::uint8_t>& component,
                                    const std::vector<std::uint8_t>& controller) {
    std::vector<std::uint8_t> out;
    const std::uint64_t n = component.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), component.begin(), component.end());
    out.insert(out.end(), controller.begin(), controller.end());
    return out;
}

bool unpackState(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& component,
                 std::vector<std::uint8_t>& controller) {
    if (in.size() < 8) return false;
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | in[static_cast<std::size_t>(i)];
    if (n > in.size() - 8) return false;
    component.assign(in.begin() + 8, in.begin() + 8 + static_cast<std::ptrdiff_t>(n));
    controller.assign(in.begin() + 8 + static_cast<std::ptrdiff_t>(n), in.end());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string bundle = argv[1];
    std::string outPath, midiPath, saveState, loadState;
    orl::host::RenderOptions options;
    double tail = 2.0;
    std::vector<orl::host::ParamChange> changes;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* value = nullptr;
        if (arg == "--double") {
            options.doublePrecision = true;
        } else if ((value = next()) == nullptr) {
            return usage();
        } else if (arg == "--out") {
            outPath = value;
        } else if (arg == "--midi") {
            midiPath = value;
        } else if (arg == "--rate") {
            options.sampleRate = std::strtod(value, nullptr);
        } else if (arg == "--block") {
            options.blockSize = std::atoi(value);
        } else if (arg == "--tail") {
            tail = std::strtod(value, nullptr);
        } else if (arg == "--param") {
            const std::string text = value;
            const auto eq = text.find('=');
            if (eq == std::string::npos) return usage();
            changes.push_back({0, static_cast<Steinberg::Vst::ParamID>(std::stoul(text.substr(0, eq))),
                               std::strtod(text.c_str() + eq + 1, nullptr)});
        } else if (arg == "--save-state") {
            saveState = value;
        } else if (arg == "--load-state") {
            loadState = value;
        } else {
            return usage();
        }
    }
    if (outPath.empty() || options.sampleRate <= 0 || options.blockSize <= 0) return usage();

    std::string error;
    orl::host::OfflineHost host;
    if (!host.open(bundle, error)) {
        std::fprintf(stderr, "orlune-host: %s\n", error.c_str());
        return 1;
    }
    if (!loadState.empty()) {
        std::vector<std::uint8_t> file, component, controller;
        if (!readFile(loadState, file) || !unpackState(file, component, controller) ||
            !host.restoreState(component, controller)) {
            std::fprintf(stderr, "orlune-host: cannot restore state from %s\n", loadState.c_str());
            return 1;
        }
    }
    std::vector<orl::host::MidiEvent> midi;
    if (midiPath.empty()) {
        midi = orl::host::demoPhrase(options.sampleRate);
    } else if (!orl::host::readMidiFile(midiPath, options.sampleRate, midi, error)) {
        std::fprintf(stderr, "orlune-host: %s\n", error.c_str());
        return 1;
    }
    if (!host.start(options, error)) {
        std::fprintf(stderr, "orlune-host: %s\n", error.c_str());
        return 1;
    }
    orl::host::StereoBuffer audio;
    if (!host.render(midi, changes, orl::host::renderLength(midi, options.sampleRate, tail), audio)) {
        std::fprintf(stderr, "orlune-host: processing failed\n");
        return 1;
    }
    host.stop();
    if (!saveState.empty()) {
        std::vector<std::uint8_t> component, controller;
        if (!host.saveState(component, controller) || !writeFile(saveState, packState(component, controller))) {
            std::fprintf(stderr, "orlune-host: cannot save state to %s\n", saveState.c_str());
            return 1;
        }
    }
    if (!orl::host::writeWavFloat32(outPath, audio, static_cast<int>(options.sampleRate), error)) {
        std::fprintf(stderr, "orlune-host: %s\n", error.c_str());
        return 1;
    }
    const auto levels = orl::host::measureLevels(audio);
    std::printf("%s: %zu frames at %g Hz, peak %.4f, RMS %.4f\n", outPath.c_str(), audio.left.size(),
                options.sampleRate, levels.peak, levels.rms);
    return 0;
}
