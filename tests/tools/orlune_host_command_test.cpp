// orlune-host as a user runs it: every bad input ends the run before any work
// with one line on stderr and a non-zero status; good input renders quietly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1; // exit status, or -1 when the tool died of a signal
    std::string out;
    std::string err;
};

std::string readText(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class OrluneHostCommand : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orl-host-command-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool in the test's folder with these arguments.
    Outcome Run(const std::vector<std::string>& args) {
        const fs::path outFile = dir / "stdout.txt";
        const fs::path errFile = dir / "stderr.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::setenv("TMPDIR", dir.c_str(), 1); // the plug-in's log, orlune.log, goes here
            std::vector<char*> argv{const_cast<char*>(ORL_HOST_TOOL)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(ORL_HOST_TOOL, argv.data());
            ::_exit(127);
        }
        Outcome outcome;
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = readText(outFile);
        outcome.err = readText(errFile);
        return outcome;
    }

    fs::path Write(const std::string& name, const std::vector<unsigned char>& bytes) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path dir;
    const std::string bundle = ORL_ORLUNE_BUNDLE;
};

// Format 0, one track, 96 ticks per quarter, holding the given track bytes.
std::vector<unsigned char> midiFile(const std::vector<unsigned char>& track) {
    std::vector<unsigned char> smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
                                      static_cast<unsigned char>(track.size())};
    smf.insert(smf.end(), track.begin(), track.end());
    return smf;
}

TEST_F(OrluneHostCommand, BadInputEndsTheRunWithOneLineBeforeAnyWork) {
    Write("note.mid", midiFile({0, 0x90, 60, 100, 96, 0x80, 60, 0, 0, 0xFF, 0x2F, 0}));
    // No track at all, and a note after 2^28 - 1 ticks (about 16 days).
    Write("header-only.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0, 96});
    Write("far-off.mid", midiFile({0x8F, 0xFF, 0xFF, 0x7F, 0x90, 60, 100, 0, 0x80, 60, 0, 0, 0xFF, 0x2F, 0}));
    Write("not-a-state", {1, 2, 3});
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "folder.wav");

    const struct Row {
        std::vector<std::string> args; // after the bundle, --out out.wav is added unless the row has --out
        const char* says;
    } rows[] = {
        {{"--midi", "folder"}, "--midi: folder is not a file"},
        {{"--midi", "missing.mid"}, "--midi: missing.mid does not exist"},
        {{"--midi", "header-only.mid"}, "holds no MIDI events to play"},
        {{"--midi", "far-off.mid"}, "at most 600 s"},
        {{"--load-state", "folder"}, "--load-state: folder is not a file"},
        {{"--load-state", "not-a-state"}, "not a state saved by orlune-host"},
        {{"--param", "No Such Title=0.2"}, "no parameter titled 'No Such Title'"},
        {{"--param", "99999999999999999999999=0.5"}, "no parameter with id 99999999999999999999999"},
        {{"--param", "4294967296=0.5"}, "no parameter with id 4294967296"},
        {{"--param", "99999=0.5"}, "no parameter with id 99999"},
        {{"--param", "0=abc"}, "from 0 to 1 (normalized), not 'abc'"},
        {{"--param", "0=1.5"}, "from 0 to 1 (normalized), not '1.5'"},
        {{"--param", "0.5"}, "--param must be P=VALUE"},
        {{"--tail", "1e12"}, "--tail must be a number from 0 to 60 s, not '1e12'"},
        {{"--tail", "nan"}, "--tail must be a number from 0 to 60 s"},
        {{"--rate", "3e9"}, "--rate must be a number from 22050 to 192000 Hz, not '3e9'"},
        {{"--rate", "1"}, "--rate must be a number from 22050 to 192000 Hz, not '1'"},
        {{"--rate", "44100.5"}, "--rate must be a whole number of Hz, not '44100.5'"},
        {{"--block", "2147483647"}, "--block must be a number from 1 to 8192, not '2147483647'"},
        {{"--block", "10.5"}, "--block must be a whole number"},
        {{"--rate"}, "--rate needs a value"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--out", "folder.wav"}, "--out: folder.wav is not a file"},
        {{"--out", "nowhere/out.wav"}, "--out: no folder nowhere to write into"},
        {{"--save-state", "nowhere/state"}, "--save-state: no folder nowhere to write into"},
        {{"--tail", "70", "--midi", "note.mid"}, "--tail must be a number from 0 to 60 s"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{bundle};
        args.insert(args.end(), row.args.begin(), row.args.end());
        bool hasOut = false;
        for (const std::string& a : row.args) hasOut = hasOut || a == "--out";
        if (!hasOut) args.insert(args.end(), {"--out", "out.wav"});
        std::string line;
        for (const std::string& a : args) line += " " + a;
        SCOPED_TRACE("orlune-host" + line);

        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_EQ(o.err.rfind("orlune-host: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }

    // Without a bundle, or without an output file.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {bundle}, {"missing.vst3", "--out", "o.wav"}}) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

TEST_F(OrluneHostCommand, HelpListAndRenderByTitleAndIdPrintNothingElse) {
    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--out", "--midi", "--rate", "--block", "--double", "--tail", "--param",
                               "--list-params", "--load-state", "--save-state", "default 48000", "demo phrase"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    const Outcome list = Run({bundle, "--list-params"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // id <tab> title <tab> default <tab> range; take a title only one parameter has.
    std::map<std::string, std::vector<std::string>> idsByTitle;
    std::istringstream lines(list.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "id\ttitle\tdefault\trange");
    int count = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, title, byDefault, range;
        std::getline(fields, id, '\t');
        std::getline(fields, title, '\t');
        std::getline(fields, byDefault, '\t');
        std::getline(fields, range, '\t');
        EXPECT_EQ(range.rfind("0 to 1 (", 0), 0u) << line;
        idsByTitle[title].push_back(id);
        ++count;
    }
    EXPECT_GE(count, 378);
    std::string title;
    for (const auto& [t, ids] : idsByTitle)
        if (ids.size() == 1 && title.empty()) title = t;
    ASSERT_FALSE(title.empty());

    const Outcome render = Run({bundle, "--out", "out.wav", "--tail", "0.2", "--param", title + "=0.25", "--param",
                                "0=0.5", "--save-state", "state"});
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_EQ(render.err, "") << "creating and rendering an instance prints nothing";
    EXPECT_NE(render.out.find("out.wav: "), std::string::npos) << render.out;
    EXPECT_TRUE(fs::exists(dir / "out.wav"));

    const Outcome again = Run({bundle, "--out", "again.wav", "--tail", "0", "--load-state", "state"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
}

// Values given with --param are where the render starts, as a state restored
// before it: the render is the same to the bit as one from a saved state that
// holds them, with nothing gliding in from the defaults.
TEST_F(OrluneHostCommand, ParamsGivenAreTheRendersStartingValues) {
    const Outcome given = Run({bundle, "--out", "given.wav", "--tail", "0.3", "--param", "Master=0.45",
                               "--save-state", "state"});
    ASSERT_EQ(given.status, 0) << given.err;
    const Outcome restored = Run({bundle, "--out", "restored.wav", "--tail", "0.3", "--load-state", "state"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    const Outcome defaults = Run({bundle, "--out", "defaults.wav", "--tail", "0.3"});
    ASSERT_EQ(defaults.status, 0) << defaults.err;
    const std::string wav = readText(dir / "given.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_TRUE(wav == readText(dir / "restored.wav")) << "the values given glide in";
    EXPECT_FALSE(wav == readText(dir / "defaults.wav")) << "Master changed nothing";
}

// A saved state whose UI-state length is damaged still loads what its layout
// holds (here the LFO sync switched on, parameter 181), and the plug-in's log
// names the damaged block; where the blocks after it cannot be found, the log
// says that they take their defaults.
TEST_F(OrluneHostCommand, DamagedStateLoadsWhatItsLayoutHolds) {
    const Outcome saved = Run({bundle, "--out", "a.wav", "--tail", "0", "--param", "181=1", "--save-state", "saved"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string original = readText(dir / "saved");
    // 8 bytes of component length, then the component state: its parameter
    // block of 2896 bytes, then the UI state's length.
    const std::size_t uiLengthAt = 8 + 2896;
    ASSERT_GT(original.size(), uiLengthAt + 4);
    std::uint64_t componentSize = 0;
    for (int i = 7; i >= 0; --i) componentSize = (componentSize << 8) | static_cast<unsigned char>(original[i]);

    std::string damaged = original;
    damaged.replace(uiLengthAt, 4, std::string("\xff\xff\xff\x7f", 4));
    // And once more with the component's end cut off: the extension is cut.
    std::string cut = damaged;
    const std::size_t componentEnd = 8 + static_cast<std::size_t>(componentSize);
    cut.erase(componentEnd - 4 - 10, 10);
    const std::uint64_t cutSize = componentSize - 10;
    for (int i = 0; i < 8; ++i) cut[static_cast<std::size_t>(i)] = static_cast<char>(cutSize >> (8 * i));

    const struct {
        std::string name;
        std::string bytes;
        bool kept;
        const char* logSays;
    } rows[] = {
        {"damaged", damaged, true,
         "the length of the UI state block is damaged (2147483647 at byte 2896, more than the 1048576 bytes a block "
         "holds); the UI state, MIDI input port, "
         "MIDI output port and extension blocks were found by the chunk's layout and are kept"},
        {"damaged-and-cut", cut, false,
         "the length of the UI state block is damaged (2147483647 at byte 2896, more than the 1048576 bytes a block "
         "holds); the UI state, MIDI input port, "
         "MIDI output port and extension blocks cannot be read and take their defaults"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Write(row.name, std::vector<unsigned char>(row.bytes.begin(), row.bytes.end()));
        const Outcome loaded = Run({bundle, "--out", "b.wav", "--tail", "0", "--load-state", row.name,
                                    "--save-state", "again"});
        ASSERT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_NE(readText(dir / "orlune.log").find(row.logSays), std::string::npos);
        const std::string again = readText(dir / "again");
        EXPECT_EQ(again == original, row.kept);
        EXPECT_EQ(again.find("\"upper.lfo1.sync\":1.0") != std::string::npos, row.kept);
    }
}

// An IPR from the MKS-80 inside the MIDI file reaches the main thread, which
// applies it between blocks at its place in rendered time: two renders of the
// same file are the same to the bit, and differ from a render without the IPR.
TEST_F(OrluneHostCommand, RenderWithAnMks80SysExIsTheSameOnEveryRun) {
    // Note on at 0; at 67 ticks (0.35 s) an IPR setting tone A's VCF Cutoff
    // (parameter byte 24) to 10; note off 96 ticks later.
    const std::vector<unsigned char> withIpr = {0x00, 0x90, 0x3C, 0x64, 0x43, 0xF0, 0x09, 0x41, 0x36, 0x00, 0x20,
                                                0x20, 0x01, 0x18, 0x0A, 0xF7, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF,
                                                0x2F, 0x00};
    const std::vector<unsigned char> withoutIpr = {0x00, 0x90, 0x3C, 0x64, 0x81, 0x23, 0x80, 0x3C,
                                                   0x40, 0x00, 0xFF, 0x2F, 0x00};
    Write("ipr.mid", midiFile(withIpr));
    Write("plain.mid", midiFile(withoutIpr));
    for (const auto& [in, out] : std::map<std::string, std::string>{
             {"ipr.mid", "first.wav"}, {"plain.mid", "plain.wav"}}) {
        const Outcome o = Run({bundle, "--midi", in, "--out", out, "--tail", "0.2"});
        ASSERT_EQ(o.status, 0) << o.err;
    }
    const Outcome second = Run({bundle, "--midi", "ipr.mid", "--out", "second.wav", "--tail", "0.2"});
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string first = readText(dir / "first.wav");
    ASSERT_GT(first.size(), 44u);
    EXPECT_TRUE(first == readText(dir / "second.wav")) << "two renders of the same file differ";
    EXPECT_FALSE(first == readText(dir / "plain.wav")) << "the IPR changed nothing";
}

} // namespace
