// orlune-host: renders MIDI through a VST3 instrument into a 32-bit float WAV
// file (see usage() for the options). Every input is checked before any work:
// a bad one ends the run with one line on stderr and exit status 2; a failure
// while working (the bundle, the state, processing, writing) with status 1.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tools/offline_host/EditorSession.h"
#include "tools/offline_host/OfflineHost.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBadInput = 2;
constexpr int kFailed = 1;

// These limits serve both the option checks and the help text, so a change here reaches both.
constexpr double kMinRate = 22050.0;
constexpr double kMaxRate = 192000.0;
constexpr int kMaxBlock = 8192;
constexpr double kMaxTail = 60.0;
// Checked in readMidi() rather than while parsing, because the length depends on the MIDI events
// as well as on the tail.
constexpr double kMaxRenderSeconds = 600.0; // events plus tail

void usage(std::FILE* to) {
    // The arguments at the end must match the conversions in the text by order and type: %g for
    // the double limits, %d for the block size.
    std::fprintf(to,
                 "usage: orlune-host BUNDLE --out FILE.wav [options]\n"
                 "       orlune-host BUNDLE --list-params\n"
                 "       orlune-host BUNDLE --editor FILE.png   (on an X display)\n"
                 "       orlune-host --help\n"
                 "\n"
                 "Renders MIDI through the VST3 instrument in BUNDLE (a .vst3 folder) into a\n"
                 "stereo 32-bit float WAV file and prints its length, peak and RMS level.\n"
                 "\n"
                 "  --out FILE.wav      the WAV file to write (required for a render)\n"
                 "  --midi FILE.mid     a Standard MIDI File (format 0 or 1) to play; without it,\n"
                 "                      the demo phrase: a rising C major arpeggio in eighth notes,\n"
                 "                      then a held Cmaj7 chord (3.75 s at 120 BPM, channel 1)\n"
                 "  --rate HZ           sample rate, a whole number from %g to %g (default 48000)\n"
                 "  --block N           samples per process call, 1 to %d (default 512)\n"
                 "  --double            process in 64-bit floating point (default 32-bit)\n"
                 "  --tail SECONDS      time rendered after the last event, 0 to %g (default 2)\n"
                 "  --param P=VALUE     start the render with parameter P at VALUE (as if restored\n"
                 "                      from a state, no glide): P is its id or its exact title\n"
                 "                      (see --list-params), VALUE its normalized value from 0\n"
                 "                      to 1; may be given more than once\n"
                 "  --list-params       print every parameter (id, title, default, range) and exit\n"
                 "  --editor FILE.png   open the editor in a window for 10 s or until a parameter\n"
                 "                      moves (printed), resize it, write a screenshot of it and\n"
                 "                      close it (with --out, the render follows)\n"
                 "  --load-state FILE   restore a state saved with --save-state before rendering\n"
                 "  --save-state FILE   save the instrument's state after rendering\n"
                 "  -h, --help          print this help and exit\n"
                 "\n"
                 "A render is at most %g s long (the MIDI events plus the tail).\n",
                 kMinRate, kMaxRate, kMaxBlock, kMaxTail, kMaxRenderSeconds);
}

// What went wrong, as the one line the user sees.
struct Failure {
    // Becomes the exit status of the process, one of the two constants above.
    int status;
    std::string message;
};

Failure badInput(std::string message) { return {kBadInput, std::move(message)}; }

// Filled in by parse() and only read afterwards. An empty path means that the option was not
// given, and the later steps use that to decide which work to do.
struct Request {
    bool help = false;
    bool listParams = false;
    std::string bundle, outPath, midiPath, saveState, loadState, editorPath;
    orl::host::RenderOptions options;
    double tail = 2.0;
    struct Param {
        std::string key; // an id or a title
        double value = 0.0;
    };
    // Kept in command-line order; a parameter named twice stays in the list twice, and both values
    // are passed on.
    std::vector<Param> params;
};

// The whole text as a finite number, or nothing.
std::optional<double> number(const std::string& text) {
    // With empty text strtod() consumes nothing, so its end pointer would equal the end of the
    // text and the result would pass for a 0.
    if (text.empty()) return std::nullopt;
    // strtod() sets errno on a range error but does not clear it on success, so a leftover value
    // would be mistaken for a failure.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Three different cases are refused: "48k" stops before the end of the text, "1e999" is out of
    // range, and "inf" or "nan" is read in full but is not finite.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A number within [low, high]; the error names the option, its limits and the text given.
std::optional<Failure> bounded(const std::string& option, const std::string& text, double low, double high,
                               const char* unit, double& out) {
    const auto value = number(text);
    if (!value || *value < low || *value > high) {
        char limits[96];
        std::snprintf(limits, sizeof(limits), "%g to %g%s", low, high, unit);
        return badInput(option + " must be a number from " + limits + ", not '" + text + "'");
    }
    // Written only on success, so after a failure the caller's variable keeps the value it had,
    // such as the default rate.
    out = *value;
    return std::nullopt;
}

// "P=VALUE": P a parameter's id or title (looked up once the bundle is open).
std::optional<Failure> parseParam(const std::string& text, std::vector<Request::Param>& params) {
    // The last '=' separates the two, because a title may contain one itself: "A=B=0.5" gives the
    // key "A=B" and the value 0.5. An '=' at position 0 would leave the key empty, which
    // resolveParams() must not get.
    const auto eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0)
        return badInput("--param must be P=VALUE with P a parameter's id or title, not '" + text + "'");
    const std::string key = text.substr(0, eq);
    const std::string valueText = text.substr(eq + 1);
    const auto value = number(valueText);
    if (!value || *value < 0.0 || *value > 1.0)
        return badInput("--param " + key + ": the value must be a number from 0 to 1 (normalized), not '" +
                        valueText + "'");
    params.push_back({key, *value});
    return std::nullopt;
}

// Reads the arguments from left to right and stops at the first bad one. An empty result means
// success; the paths are only stored here, and checkFiles() looks at them later.
std::optional<Failure> parse(int argc, char** argv, Request& request) {
    if (argc < 2) return badInput("no bundle given (see orlune-host --help)");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            // Help ends the parsing at once, so whatever follows it is not examined, and a missing
            // bundle or output file is no error. A bad argument before it still fails first.
            request.help = true;
            return std::nullopt;
        }
        if (arg == "--double") {
            request.options.doublePrecision = true;
            continue;
        }
        if (arg == "--list-params") {
            request.listParams = true;
            continue;
        }
        // Any word without a leading dash is taken as the bundle, and there can be just one.
        if (arg.rfind("-", 0) != 0) {
            if (!request.bundle.empty()) return badInput("unexpected argument '" + arg + "' (see orlune-host --help)");
            request.bundle = arg;
            continue;
        }
        static const char* const kWithValue[] = {"--out",   "--midi",  "--rate",       "--block",
                                                 "--tail",  "--param", "--save-state", "--load-state",
                                                 "--editor"};
        // The name is checked before its value is looked for, so that a mistyped option at the end
        // of the line is reported as unknown and not as lacking a value.
        bool known = false;
        for (const char* option : kWithValue) known = known || arg == option;
        if (!known) return badInput("unknown option '" + arg + "' (see orlune-host --help)");
        // A following word that begins with two dashes is taken as the next option, not as the
        // value. A single dash passes, so "--tail -1" reaches the range check and gets the message
        // that names the limits.
        if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0)
            return badInput(arg + " needs a value (see orlune-host --help)");
        // Stepping i over the value keeps the loop from reading it again as the bundle or an
        // option.
        const std::string value = argv[++i];
        std::optional<Failure> failure;
        if (arg == "--out") {
            request.outPath = value;
        } else if (arg == "--midi") {
            request.midiPath = value;
        } else if (arg == "--editor") {
            request.editorPath = value;
        } else if (arg == "--save-state") {
            request.saveState = value;
        } else if (arg == "--load-state") {
            request.loadState = value;
        } else if (arg == "--param") {
            failure = parseParam(value, request.params);
        } else if (arg == "--rate") {
            failure = bounded(arg, value, kMinRate, kMaxRate, " Hz", request.options.sampleRate);
            // The WAV header holds a whole number of Hz.
            if (!failure && request.options.sampleRate != std::floor(request.options.sampleRate))
                failure = badInput("--rate must be a whole number of Hz, not '" + value + "'");
        } else if (arg == "--tail") {
            failure = bounded(arg, value, 0.0, kMaxTail, " s", request.tail);
        } else if (arg == "--block") {
            // Read as a double so that bounded() can serve all numeric options; "512.5" is within
            // the limits and is caught by the whole-number test instead.
            double block = 0.0;
            failure = bounded(arg, value, 1, kMaxBlock, "", block);
            if (!failure && block != std::floor(block))
                failure = badInput("--block must be a whole number of samples, not '" + value + "'");
            // This also runs after a failure, but then the request is dropped by the return just
            // below.
            request.options.blockSize = static_cast<int>(block);
        }
        if (failure) return failure;
    }
    if (request.bundle.empty()) return badInput("no bundle given (see orlune-host --help)");
    // Listing parameters and taking an editor screenshot are complete runs without a WAV file. Any
    // other run is a render and needs --out, even if a state is to be saved.
    if (!request.listParams && request.outPath.empty() && request.editorPath.empty())
        return badInput("no output file given: --out FILE.wav (see orlune-host --help)");
    return std::nullopt;
}

std::optional<Failure> readableFile(const std::string& option, const std::string& path) {
    // With an error_code the filesystem calls return false instead of throwing, so a path that
    // cannot be examined ends in one of the messages below.
    std::error_code ec;
    if (!fs::exists(path, ec)) return badInput(option + ": " + path + " does not exist");
    if (!fs::is_regular_file(path, ec)) return badInput(option + ": " + path + " is not a file");
    if (::access(path.c_str(), R_OK) != 0) return badInput(option + ": cannot read " + path);
    return std::nullopt;
}

// A file we may create or replace, checked without touching it.
std::optional<Failure> writableFile(const std::string& option, const std::string& path) {
    std::error_code ec;
    const fs::path target(path);
    if (fs::exists(target, ec)) {
        if (!fs::is_regular_file(target, ec)) return badInput(option + ": " + path + " is not a file");
        if (::access(path.c_str(), W_OK) != 0) return badInput(option + ": cannot write " + path);
        return std::nullopt;
    }
    // A bare file name such as "a.wav" has no parent path, so the current folder is the one to
    // check.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec)) return badInput(option + ": no folder " + folder.string() + " to write into");
    // Creating a file takes both write and search permission on its folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return badInput(option + ": cannot write into " + folder.string());
    return std::nullopt;
}

// Checks just the paths this run will use, inputs before outputs. Listing parameters writes
// nothing, so it returns before the output checks; without --out there is no render, so
// --save-state is neither checked here nor written later.
std::optional<Failure> checkFiles(const Request& request) {
    std::error_code ec;
    if (!fs::is_directory(request.bundle, ec)) return badInput(request.bundle + " is not a VST3 bundle folder");
    std::optional<Failure> failure;
    // The assignment inside the condition runs the check and keeps its result in one go; for an
    // option that was not given, the left side is false and the check is skipped.
    if (!request.midiPath.empty() && (failure = readableFile("--midi", request.midiPath))) return failure;
    if (!request.loadState.empty() && (failure = readableFile("--load-state", request.loadState))) return failure;
    if (request.listParams) return std::nullopt;
    if (!request.editorPath.empty() && (failure = writableFile("--editor", request.editorPath))) return failure;
    if (request.outPath.empty()) return std::nullopt;
    if ((failure = writableFile("--out", request.outPath))) return failure;
    if (!request.saveState.empty() && (failure = writableFile("--save-state", request.saveState))) return failure;
    return std::nullopt;
}

// Gets the events to play, from the file or the demo phrase, and refuses a render that would be
// too long. It runs before the bundle is opened, so such an input costs no plug-in start.
std::optional<Failure> readMidi(const Request& request, std::vector<orl::host::MidiEvent>& midi) {
    const double rate = request.options.sampleRate;
    if (request.midiPath.empty()) {
        midi = orl::host::demoPhrase(rate);
    } else {
        std::string error;
        if (!orl::host::readMidiFile(request.midiPath, rate, midi, error))
            return badInput("--midi: " + request.midiPath + ": " + error);
        if (midi.empty()) return badInput("--midi: " + request.midiPath + " holds no MIDI events to play");
    }
    // The length comes in samples, so dividing by the rate gives seconds: 28800000 samples at
    // 48000 Hz are 600 s, which still passes because the limit itself is allowed.
    const double seconds = static_cast<double>(orl::host::renderLength(midi, rate, request.tail)) / rate;
    if (seconds > kMaxRenderSeconds) {
        char text[160];
        std::snprintf(text, sizeof(text), "the render would be %.0f s long; at most %g s (MIDI events plus --tail)",
                      seconds, kMaxRenderSeconds);
        return badInput(text);
    }
    return std::nullopt;
}

// Units beyond ASCII become '?', one for each UTF-16 unit, and the bound of 128 covers text that
// fills the array without a terminator. resolveParams() compares titles in this same form, so a
// title can be typed just as --list-params prints it.
std::string ascii(const Steinberg::Vst::String128 text) {
    std::string out;
    for (int i = 0; i < 128 && text[i] != 0; ++i) out.push_back(text[i] < 128 ? static_cast<char>(text[i]) : '?');
    return out;
}

std::vector<Steinberg::Vst::ParameterInfo> parameters(Steinberg::Vst::IEditController& controller) {
    std::vector<Steinberg::Vst::ParameterInfo> all;
    for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i) {
        Steinberg::Vst::ParameterInfo info{};
        // An index the controller gives no information for is left out, so the list can be shorter
        // than the parameter count.
        if (controller.getParameterInfo(i, info) == Steinberg::kResultOk) all.push_back(info);
    }
    return all;
}

std::string valueText(Steinberg::Vst::IEditController& controller, Steinberg::Vst::ParamID id, double normalized) {
    Steinberg::Vst::String128 text{};
    // A value the controller cannot put into words shows as "?", which keeps the row in the
    // listing complete.
    if (controller.getParamStringByValue(id, normalized, text) != Steinberg::kResultOk) return "?";
    return ascii(text);
}

// Prints one tab-separated row per parameter. The range is found by asking the controller for its
// text at the normalized values 0 and 1, so the row shows both the number --param takes and what
// it stands for in the plug-in's own units.
void listParameters(Steinberg::Vst::IEditController& controller) {
    std::printf("id\ttitle\tdefault\trange\n");
    for (const auto& info : parameters(controller)) {
        const std::string units = ascii(info.units);
        const std::string unitText = units.empty() ? "" : " " + units;
        std::printf("%u\t%s\t%.6g (%s%s)\t0 to 1 (%s .. %s%s)\n", static_cast<unsigned>(info.id),
                    ascii(info.title).c_str(), info.defaultNormalizedValue,
                    valueText(controller, info.id, info.defaultNormalizedValue).c_str(), unitText.c_str(),
                    valueText(controller, info.id, 0.0).c_str(), valueText(controller, info.id, 1.0).c_str(),
                    unitText.c_str());
    }
}

// Each --param by its id or its exact title, as a starting value.
std::optional<Failure> resolveParams(const Request& request, Steinberg::Vst::IEditController* controller,
                                     std::vector<orl::host::ParamChange>& changes) {
    if (request.params.empty()) return std::nullopt;
    // Without a controller the list is empty, so the first --param fails with the "no parameter"
    // message.
    const auto all = controller ? parameters(*controller) : std::vector<Steinberg::Vst::ParameterInfo>{};
    for (const auto& [key, value] : request.params) {
        // A key made only of digits counts as an id, so a title such as "808" cannot be picked by
        // its title. parseParam() has already refused empty keys, which would pass this test too.
        const bool byId = key.find_first_not_of("0123456789") == std::string::npos;
        int found = 0;
        Steinberg::Vst::ParamID id = 0;
        for (const auto& info : all) {
            // Ids are compared as text, so "7" finds id 7 but "07" does not.
            if (byId ? std::to_string(info.id) == key : ascii(info.title) == key) {
                id = info.id;
                // The search goes on after a match, because only the full count shows whether a
                // title is shared by several parameters.
                ++found;
            }
        }
        if (found == 0)
            return badInput(std::string("--param: no parameter ") + (byId ? "with id " : "titled '") + key +
                            (byId ? "" : "'") + " (see --list-params)");
        if (found > 1)
            return badInput("--param: " + std::to_string(found) + " parameters are titled '" + key +
                            "'; give its id (see --list-params)");
        // Position 0, as these are starting values for startFrom() and not changes at some point
        // in the render.
        changes.push_back({0, id, value});
    }
    return std::nullopt;
}

bool readFile(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    // An empty file is read successfully as no bytes; it is unpackState() that then rejects it for
    // lacking the length field.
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
    // The fixed 64-bit type keeps the length field at 8 bytes whatever the size of size_t. A
    // component of 300 bytes starts the file with 2C 01 and six zero bytes.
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
    // Goes from the last byte to the first, since packState() puts the lowest byte first.
    for (int i = 7; i >= 0; --i) n = (n << 8) | in[static_cast<std::size_t>(i)];
    // The size test above keeps this subtraction from wrapping, whereas n + 8 could overflow for a
    // huge n. In a file of 20 bytes the component may take at most 12.
    if (n > in.size() - 8) return false;
    component.assign(in.begin() + 8, in.begin() + 8 + static_cast<std::ptrdiff_t>(n));
    // Whatever follows the component belongs to the controller; it has no length of its own and
    // may be empty.
    controller.assign(in.begin() + 8 + static_cast<std::ptrdiff_t>(n), in.end());
    return true;
}

// Carries out the request in stages, each of which can end the run with a Failure. Arguments,
// paths and MIDI are checked before the plug-in is loaded; parameter names and the contents of a
// state file can only be judged later, which is why a bad-input result is still possible after
// open().
std::optional<Failure> run(int argc, char** argv) {
    Request request;
    std::optional<Failure> failure;
    if ((failure = parse(argc, argv, request))) return failure;
    if (request.help) {
        usage(stdout);
        return std::nullopt;
    }
    std::vector<orl::host::MidiEvent> midi;
    if ((failure = checkFiles(request))) return failure;
    // Only a render plays MIDI; a listing or a screenshot alone leaves the events empty.
    if (!request.listParams && !request.outPath.empty() && (failure = readMidi(request, midi))) return failure;

    std::string error;
    // A render runs the plug-in's main thread in rendered time, so that the same input
    // gives the same output; an editor session keeps the plug-in's own timer.
    orl::host::ManualRunLoop mainLoop;
    orl::host::OfflineHost host;
    // Has to come before open(), since the plug-in finds the run loop through the host context.
    if (request.editorPath.empty()) host.runMainThreadInRenderedTime(mainLoop);
    if (!host.open(request.bundle, error)) return Failure{kFailed, request.bundle + ": " + error};
    if (request.listParams) {
        if (host.controller() == nullptr) return Failure{kFailed, request.bundle + ": the plug-in has no controller"};
        listParameters(*host.controller());
        return std::nullopt;
    }
    std::vector<orl::host::ParamChange> changes;
    // Resolved ahead of the editor session and the state, so that a wrong name ends the run before
    // either begins.
    if ((failure = resolveParams(request, host.controller(), changes))) return failure;
    if (!request.editorPath.empty()) {
        if (host.controller() == nullptr) return Failure{kFailed, request.bundle + ": the plug-in has no controller"};
        orl::host::EditorReport report;
        if (!orl::host::RunEditorSession(*host.controller(), request.editorPath, 10000, report, error))
            return Failure{kFailed, "editor: " + error};
        std::printf("editor: %dx%d, resized to %dx%d, screenshot %s\n", report.width, report.height,
                    report.resizedWidth, report.resizedHeight, request.editorPath.c_str());
        for (const auto& moved : report.moved)
            std::printf("editor: the page moved parameter %u from %.6f to %.6f\n", static_cast<unsigned>(moved.id),
                        moved.before, moved.after);
        // A run for the screenshot alone ends here, so --load-state and the --param values take
        // effect only when a render follows.
        if (request.outPath.empty()) return std::nullopt;
    }
    // The state goes in before processing starts and the --param values after it, so for a
    // parameter named in both, the command line has the last word.
    if (!request.loadState.empty()) {
        std::vector<std::uint8_t> file, component, controller;
        // A file that cannot be read or unpacked counts as bad input, with status 2; one that
        // unpacks but is refused by the plug-in counts as a failure of the work, with status 1.
        if (!readFile(request.loadState, file) || !unpackState(file, component, controller))
            return badInput("--load-state: " + request.loadState + " is not a state saved by orlune-host");
        if (!host.restoreState(component, controller))
            return Failure{kFailed, "the plug-in refused the state in " + request.loadState};
    }

    const orl::host::RenderOptions& options = request.options;
    if (!host.start(options, error)) return Failure{kFailed, error};
    // Needs a started host, because the values are handed over in a process call.
    if (!changes.empty() && !host.startFrom(changes)) return Failure{kFailed, "processing failed"};
    orl::host::StereoBuffer audio;
    // No changes are passed, as startFrom() has already delivered them. The length is computed
    // from the same events, rate and tail that readMidi() held against the limit.
    if (!host.render(midi, {}, orl::host::renderLength(midi, options.sampleRate, request.tail), audio))
        return Failure{kFailed, "processing failed"};
    // Processing ends before the state is read, so what gets saved is the instrument as the render
    // left it.
    host.stop();
    if (!request.saveState.empty()) {
        std::vector<std::uint8_t> component, controller;
        // Comes before the WAV file is written, so if the state cannot be saved, the run ends
        // without writing any audio.
        if (!host.saveState(component, controller) ||
            !writeFile(request.saveState, packState(component, controller)))
            return Failure{kFailed, "cannot save state to " + request.saveState};
    }
    // The cast to int loses nothing, because parse() accepts only whole rates.
    if (!orl::host::writeWavFloat32(request.outPath, audio, static_cast<int>(options.sampleRate), error))
        return Failure{kFailed, error};
    const auto levels = orl::host::measureLevels(audio);
    std::printf("%s: %zu frames at %g Hz, peak %.4f, RMS %.4f\n", request.outPath.c_str(), audio.left.size(),
                options.sampleRate, levels.peak, levels.rms);
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<Failure> failure;
    try {
        // An exception leaving run() destroys the host on its way out, so the plug-in is closed
        // before the message is printed.
        failure = run(argc, argv);
    } catch (const std::exception& e) {
        // Exceptions such as a failed allocation become an ordinary failure, which keeps to the
        // one line on stderr and status 1.
        failure = Failure{kFailed, e.what()};
    }
    // An empty result covers each way of finishing normally: help, a listing, a screenshot or a
    // render.
    if (!failure) return 0;
    std::fprintf(stderr, "orlune-host: %s\n", failure->message.c_str());
    return failure->status;
}
