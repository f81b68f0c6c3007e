// The dump page operations with scripted file dialogs: what each dialog shows, what
// lands on disk, and the one reply each operation gives.
#include "hardware/Mks80DumpPage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "hardware/Mks80DumpFile.h"
#include "platform/Base64.h"
#include "platform/FileBytes.h"
#include "platform/ScriptedFileDialogs.h"
#include "tests/hardware/LogCapture.h"
#include "tests/hardware/Mks80TestBytes.h"

namespace orl::mks80 {
namespace {

namespace fs = std::filesystem;
using platform::FileDialogRequest;
using test::Bytes;
using test::readFileBytes;
using Json = nlohmann::json;

// Keeps the replies in order and drops everything sent to the unit. The clock stands at 0, so
// nothing here depends on time.
struct ReplyLink : Mks80LinkIo {
    void sendFrame(const uint8_t*, int) override {}
    int64_t nowMs() override { return 0; }
    void reply(const Json& result) override { replies.push_back(result); }
    void queueReply(uint8_t, uint8_t) override {}
    std::vector<Json> replies;
};

class Mks80DumpPageTest : public ::testing::Test {
protected:
    // Each test gets a folder of its own name, emptied first: files left by an earlier run would
    // upset the checks that a file does not exist.
    void SetUp() override
    {
        root_ = fs::path(test::privateTestFolder()) / "page" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        fs::create_directories(root_ / "Orlune");
        library_ = root_ / "Orlune";
    }

    // Needs at least one reply; `back()` on an empty vector is undefined.
    const Json& lastReply() const { return link_.replies.back(); }

    fs::path root_;
    fs::path library_;
    // The order of these members matters. `page_` is built with a reference to `link_`, and
    // `scoped_` with one to `dialogs_`; destruction runs in reverse, so neither outlives what it
    // refers to.
    ReplyLink link_;
    Mks80DumpPage page_{link_};
    platform::ScriptedFileDialogs dialogs_;
    platform::ScopedFileDialogs scoped_{dialogs_};
};

TEST_F(Mks80DumpPageTest, ReceivedDumpIsSavedAsAMidiFileEvenWhenNamedSyx)
{
    const Bytes dump = test::datFile(3, test::patternedBlocks(2));
    test::LogCapture log;
    // The test never makes the "saved" folder, and the save must succeed all the same.
    dialogs_.QueueChoice(root_ / "saved" / "Backup.syx");
    page_.dispatchAsMidiFile(dump, 2, library_);
    const fs::path written = root_ / "saved" / "Backup.mid";
    // The reply names the file written, with ".mid", not the name that was chosen.
    EXPECT_EQ(lastReply(), Json({{"operation", "mksBulkDumpFormatChoice"}, {"status", "ok"},
                                 {"filePath", written.string()}, {"datMessages", 2}}));
    EXPECT_EQ(readFileBytes(written), BuildBulkDumpMidiFile(dump, 2));
    EXPECT_FALSE(fs::exists(root_ / "saved" / "Backup.syx"));
    const std::vector<FileDialogRequest> requests = dialogs_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, FileDialogRequest::Mode::SaveFile);
    EXPECT_EQ(requests[0].startFolder, library_);
    EXPECT_EQ(requests[0].fileTypes, (std::vector<std::string>{"mid", "midi", "syx"}));
    // Only the start of the proposed name is fixed here; what follows it is left open.
    EXPECT_TRUE(requests[0].proposedName.starts_with("MKS-80-Backup-")) << requests[0].proposedName;
    EXPECT_TRUE(log.contains("DispatchMks80DumpAsMidiFile: wrote " + std::to_string(readFileBytes(written).size())
                             + " bytes to " + written.string()));

    // `dialog` says whether a choice is queued. With none queued a dialog counts as cancelled, as
    // in the last row. The first two rows queue none and still expect an error, so the missing
    // data has to be noticed before the dialog's answer counts. The third row uses up its choice
    // before the build fails; were it left in the queue, the last row would save to never.mid
    // instead of being cancelled.
    const struct {
        Bytes dump;
        int count;
        bool dialog;
        Json reply;
    } failures[] = {
        {dump, 0, false, Json({{"operation", "mksBulkDumpFormatChoice"}, {"status", "error"},
                               {"message", "No dump data available"}})},
        {{}, 2, false, Json({{"operation", "mksBulkDumpFormatChoice"}, {"status", "error"},
                             {"message", "No dump data available"}})},
        {{0x41, 0x42, 0xF0}, 1, true, Json({{"operation", "mksBulkDumpFormatChoice"}, {"status", "error"},
                                            {"message", "Failed to build SMF"}})},
        {dump, 2, false, Json({{"operation", "mksBulkDumpFormatChoice"}, {"status", "cancelled"}})},
    };
    for (const auto& row : failures) {
        if (row.dialog) dialogs_.QueueChoice(root_ / "never.mid");
        page_.dispatchAsMidiFile(row.dump, row.count, library_);
        EXPECT_EQ(lastReply(), row.reply);
    }
    EXPECT_FALSE(fs::exists(root_ / "never.mid"));
}

// A dump taken from the unit and a dump file both end in the same reply; the folder
// chosen there is where "bulkImportComplete" may write.
TEST_F(Mks80DumpPageTest, ImportRoadsEndInTheChosenFolder)
{
    const Bytes dump = test::datFile(0, test::patternedBlocks(1));
    const fs::path chosen = root_ / "Patches";
    dialogs_.QueueChoice(chosen);
    page_.dispatchAsPatchTone(dump, 1, library_);
    // A dump from the unit reports `datMessages` and a fixed source name; the import from a file
    // further down has no count and takes its source name from the file.
    EXPECT_EQ(lastReply(), Json({{"operation", "importMksDump"}, {"status", "ok"},
                                 {"data", Base64Encode(dump.data(), dump.size())},
                                 {"patchFolderPath", chosen.string()}, {"sourceName", "MKS-80 MIDI dump"},
                                 {"datMessages", 1}}));
    EXPECT_EQ(dialogs_.Requests().back().mode, FileDialogRequest::Mode::ChooseFolder);
    EXPECT_EQ(dialogs_.Requests().back().message, "Choose destination folder for received MKS-80 Patches (.olp)");
    EXPECT_EQ(page_.chosenImportFolder(), chosen);

    // The writer handed to `bulkImportComplete`: it stores the document as JSON text and passes on
    // success or failure, dropping the error text.
    const auto write = [](const fs::path& path, const Json& document) {
        std::string error;
        const std::string text = document.dump();
        return WriteFileBytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
    };
    // One patch with an empty document; its name becomes the file name "Strings.olp".
    const Json patches = Json::array({Json{{"name", "Strings"}, {"document", Json::object()}}});
    // The target is a folder below the chosen one, which is allowed as well as the chosen folder
    // itself.
    EXPECT_TRUE(page_.bulkImportComplete(
        Json{{"patchFolderPath", (chosen / "Bank").string()}, {"patches", patches}}, library_, write));
    EXPECT_EQ(lastReply()["patchesWritten"], 1);
    EXPECT_TRUE(fs::exists(chosen / "Bank" / "Strings.olp"));

    // A dump file: open dialog, then folder dialog.
    const fs::path file = root_ / "bank.syx";
    {
        // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
        // before the import opens the file.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(dump.data()),
                                                    static_cast<std::streamsize>(dump.size()));
    }
    const fs::path other = root_ / "Other";
    // Choices are used in the order they are queued: this one answers the open dialog, the next
    // the folder dialog.
    dialogs_.QueueChoice(file);
    dialogs_.QueueChoice(other);
    page_.importMksDump(library_);
    // The source name is "bank", the file name without its extension.
    EXPECT_EQ(lastReply(), Json({{"operation", "importMksDump"}, {"status", "ok"},
                                 {"data", Base64Encode(dump.data(), dump.size())},
                                 {"patchFolderPath", other.string()}, {"sourceName", "bank"}}));
    EXPECT_EQ(dialogs_.Requests().back().message, "Choose destination folder for Patches (.olp)");

    // The earlier folder is no longer the chosen one.
    EXPECT_FALSE(page_.bulkImportComplete(Json{{"patchFolderPath", chosen.string()}, {"patches", patches}}, library_,
                                          write));
    // `chosen` was accepted earlier in this test; choosing `other` took that permission away.
    EXPECT_EQ(lastReply()["status"], "error");
    EXPECT_TRUE(page_.bulkImportComplete(Json{{"patchFolderPath", (library_ / "Imported").string()},
                                              {"patches", patches}},
                                         library_, write))
        << "the library root always takes imports";

    // Cancelled dialogs and a file that cannot be read.
    const size_t before = link_.replies.size();
    page_.importMksDump(library_); // open dialog cancelled
    // Answers the open dialog only; the folder dialog then finds an empty queue and is cancelled.
    dialogs_.QueueChoice(file);
    page_.importMksDump(library_); // folder dialog cancelled
    // Choosing a file does not mean it can be read: the failure is reported as an error, not as a
    // cancel.
    dialogs_.QueueChoice(root_ / "missing.syx");
    page_.importMksDump(library_);
    page_.dispatchAsPatchTone(dump, 1, library_);
    // Four calls, four replies: a cancelled or failed import answers once, neither staying silent
    // nor replying twice.
    ASSERT_EQ(link_.replies.size(), before + 4);
    EXPECT_EQ(link_.replies[before], Json({{"operation", "importMksDump"}, {"status", "cancelled"}}));
    EXPECT_EQ(link_.replies[before + 1], Json({{"operation", "importMksDump"}, {"status", "cancelled"}}));
    EXPECT_EQ(link_.replies[before + 2], Json({{"operation", "importMksDump"}, {"status", "error"},
                                               {"message", "Failed to open file: " + (root_ / "missing.syx").string()}}));
    EXPECT_EQ(link_.replies[before + 3], Json({{"operation", "importMksDump"}, {"status", "cancelled"}}));
    // `other` had been chosen before these four calls. After imports that came to nothing no
    // folder is left chosen, so an old choice cannot be used for a later write.
    EXPECT_TRUE(page_.chosenImportFolder().empty());
}

// The file an export or a received dump writes is the one the user confirmed: the
// dialog gives the typed name its ".mid" before it asks, and asks about that file.
TEST_F(Mks80DumpPageTest, ASaveAsksAboutTheFileItWritesNotTheNameTyped)
{
    using Replace = platform::ScriptedFileDialogs::Replace;
    const Bytes bytes = {0xF0, 0x41, 0x42, 0xF7};
    const Bytes dump = test::datFile(3, test::patternedBlocks(1));
    const Bytes old = {'o', 'l', 'd'};
    // Exports are tried with no extension, a foreign one and ".mid". Received dumps are tried with
    // ".syx", which they turn into ".mid"; an export keeps ".syx", so that name would not lead to
    // X.mid there.
    const struct {
        bool received; // the unit's dump, else an export of the page's file
        const char* typed;
        bool exists; // "X.mid" is there before the save
        // Matters only when X.mid exists; the other rows expect no question at all.
        Replace answer;
    } cases[] = {
        {false, "X", false, Replace::Yes}, {false, "X.txt", false, Replace::Yes}, {false, "X.mid", false, Replace::Yes},
        {false, "X", true, Replace::Yes},  {false, "X.txt", true, Replace::Yes},  {false, "X.mid", true, Replace::Yes},
        {false, "X", true, Replace::No},   {false, "X.txt", true, Replace::No},   {false, "X.mid", true, Replace::No},
        {true, "X.syx", false, Replace::Yes}, {true, "X.syx", true, Replace::Yes}, {true, "X.syx", true, Replace::No},
    };
    // Indexed by `received`: 0 for an export, 1 for a dump from the unit.
    const char* const operations[] = {"exportCurrentAsMid", "mksBulkDumpFormatChoice"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.received ? "received " : "exported ") + c.typed + (c.exists ? ", X.mid there" : "") +
                     (c.answer == Replace::No ? ", kept" : ""));
        const fs::path folder = root_ / "saves";
        // Emptied for each row, so an X.mid written by the row before cannot bring up a replace
        // question.
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path x = folder / "X.mid";
        std::string error;
        if (c.exists) {
            ASSERT_TRUE(WriteFileBytes(x, old.data(), old.size(), error)) << error;
        }
        // New dialogs for each row, so `ReplaceQuestions` starts empty. They stand in for the
        // fixture's dialogs until the row ends; the link check after the loop uses `dialogs_`
        // again.
        platform::ScriptedFileDialogs dialogs;
        platform::ScopedFileDialogs scoped(dialogs);
        dialogs.QueueChoice(folder / c.typed, c.answer);
        if (c.received)
            page_.dispatchAsMidiFile(dump, 1, library_);
        else
            page_.exportCurrentAsMid(Json{{"data", Base64Encode(bytes.data(), bytes.size())}}, library_);
        // One question at most, and it names X.mid whatever was typed. Asking about "X" or "X.txt"
        // would find no such file and overwrite X.mid unasked.
        EXPECT_EQ(dialogs.ReplaceQuestions(), c.exists ? std::vector<fs::path>{x} : std::vector<fs::path>{});
        const char* operation = operations[c.received ? 1 : 0];
        // Refusing to replace counts as a cancel, not an error, and the old bytes stay.
        if (c.answer == Replace::No) {
            EXPECT_EQ(lastReply(), Json({{"operation", operation}, {"status", "cancelled"}}));
            EXPECT_EQ(readFileBytes(x), old);
        } else {
            EXPECT_EQ(lastReply()["filePath"], x.string());
            EXPECT_EQ(readFileBytes(x), c.received ? BuildBulkDumpMidiFile(dump, 1) : bytes);
        }
        // The typed name must not turn up as a second file beside X.mid.
        for (const char* other : {"X", "X.txt", "X.syx"}) EXPECT_FALSE(fs::exists(folder / other)) << other;
    }

    // Saved onto a link, the export lands in the file the link names; the link stays.
    const fs::path real = root_ / "saves" / "Real.mid";
    std::string error;
    ASSERT_TRUE(WriteFileBytes(real, old.data(), old.size(), error)) << error;
    // The target is relative, so it is looked up from the folder that holds the link.
    fs::create_symlink("Real.mid", root_ / "saves" / "Link.mid");
    dialogs_.QueueChoice(root_ / "saves" / "Link");
    page_.exportCurrentAsMid(Json{{"data", Base64Encode(bytes.data(), bytes.size())}}, library_);
    // The question is about the link, which is the name the user sees, not about the file it leads
    // to.
    EXPECT_EQ(dialogs_.ReplaceQuestions().back(), root_ / "saves" / "Link.mid");
    // A save that put a new file in place of the link would still show the right bytes at
    // Link.mid, but would leave Real.mid old; this check and the next tell the two apart.
    EXPECT_TRUE(fs::is_symlink(root_ / "saves" / "Link.mid"));
    EXPECT_EQ(readFileBytes(real), bytes);
}

TEST_F(Mks80DumpPageTest, ExportKeepsSyxAndLoadReturnsTheFile)
{
    const Bytes bytes = {0xF0, 0x41, 0x42, 0xF7};
    const std::string data = Base64Encode(bytes.data(), bytes.size());
    dialogs_.QueueChoice(root_ / "new" / "Mine.syx");
    // An export writes the decoded bytes unchanged, so ".syx" can stay. A received dump is built
    // into a MIDI file and cannot keep that name.
    page_.exportCurrentAsMid(Json{{"data", data}, {"defaultName", "Brass"}}, library_);
    EXPECT_EQ(lastReply(), Json({{"operation", "exportCurrentAsMid"}, {"status", "ok"},
                                 {"filePath", (root_ / "new" / "Mine.syx").string()}}));
    EXPECT_EQ(readFileBytes(root_ / "new" / "Mine.syx"), bytes);
    EXPECT_EQ(dialogs_.Requests().back().proposedName, "Brass.mid");

    // Any extension is not kept: ".txt" is replaced, giving Other.mid and not Other.txt.mid.
    dialogs_.QueueChoice(root_ / "Other.txt");
    page_.exportCurrentAsMid(Json{{"data", data}}, library_);
    EXPECT_EQ(lastReply()["filePath"], (root_ / "Other.mid").string());
    // Without a `defaultName` the proposal falls back to "Init".
    EXPECT_EQ(dialogs_.Requests().back().proposedName, "Init.mid");

    // No choice is queued for these rows. The first two still expect errors, so the data is
    // checked before the dialog's answer counts; the third has good data and ends as a cancel.
    const struct {
        Json request;
        Json reply;
    } rows[] = {
        {Json::object(), Json({{"operation", "exportCurrentAsMid"}, {"status", "error"}, {"message", "data is empty"}})},
        {Json{{"data", "%%"}},
         Json({{"operation", "exportCurrentAsMid"}, {"status", "error"}, {"message", "base64 decode failed"}})},
        {Json{{"data", data}}, Json({{"operation", "exportCurrentAsMid"}, {"status", "cancelled"}})},
    };
    for (const auto& row : rows) {
        page_.exportCurrentAsMid(row.request, library_);
        EXPECT_EQ(lastReply(), row.reply);
    }

    // Loads the file exported at the start of this test, so the same base64 text must come back.
    // Here `sourceName` keeps its extension, unlike in the import.
    dialogs_.QueueChoice(root_ / "new" / "Mine.syx");
    page_.loadMksMidForDump(library_);
    EXPECT_EQ(lastReply(), Json({{"operation", "loadMksMidForDump"}, {"status", "ok"}, {"data", data},
                                 {"sourceName", "Mine.syx"}, {"filePath", (root_ / "new" / "Mine.syx").string()}}));
    EXPECT_EQ(dialogs_.Requests().back().mode, FileDialogRequest::Mode::OpenFile);
    page_.loadMksMidForDump(library_);
    EXPECT_EQ(lastReply(), Json({{"operation", "loadMksMidForDump"}, {"status", "cancelled"}}));

    // Reading: an empty file is fine; a folder is refused (it would report a nonsense size).
    std::ofstream(root_ / "empty.mid").close();
    // Starts with a byte in it, to show that reading an empty file clears what the buffer held.
    Bytes read = {1};
    std::string error;
    EXPECT_TRUE(platform::ReadFileBytes(root_ / "empty.mid", read, error));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(platform::ReadFileBytes(root_, read, error));
    EXPECT_EQ(error, "Failed to open file: " + root_.string());
}

// A dialog the user has not closed yet: the operation has returned, nothing is
// answered, and the answer comes when the user chooses.
class HeldFileDialogs final : public platform::IFileDialogs {
public:
    // The blocking form. Any operation that calls it fails the test, since it would hold up its
    // caller until the user chose.
    bool Run(const FileDialogRequest&, fs::path&) override
    {
        ADD_FAILURE() << "the caller waited on the dialog";
        return false;
    }
    void Start(const FileDialogRequest& request, preset::FileDialogAnswer answer) override
    {
        requests.push_back(request);
        answers.push_back(std::move(answer));
    }
    // The oldest open dialog closes with the path (empty: cancelled).
    void Close(const fs::path& path)
    {
        // Taken out of the list before it is called, because an answer may open the next dialog:
        // the import does so, and `Start` then adds to `answers` while this one is still running.
        preset::FileDialogAnswer answer = std::move(answers.front());
        answers.erase(answers.begin());
        answer(!path.empty(), path);
    }
    // Keeps every request, while `answers` holds only dialogs still open, so after a `Close` the
    // two no longer match by index.
    std::vector<FileDialogRequest> requests;
    std::vector<preset::FileDialogAnswer> answers;
};

TEST_F(Mks80DumpPageTest, DialogsStillOpenLeaveTheCallerFreeAndTheReplyFollowsTheChoice)
{
    // Takes the place of the fixture's scripted dialogs for this test. It is declared before
    // `scoped`, so it is still there when `scoped` is destroyed.
    HeldFileDialogs held;
    platform::ScopedFileDialogs scoped(held);
    const Bytes dump = test::datFile(0, test::patternedBlocks(2));
    std::ofstream(root_ / "In.syx", std::ios::binary).write(reinterpret_cast<const char*>(dump.data()),
                                                             static_cast<std::streamsize>(dump.size()));
    const std::string data = Base64Encode(dump.data(), dump.size());

    // Each operation returns with its dialog up and no reply.
    page_.dispatchAsMidiFile(dump, 2, library_);
    // The order of the calls is the order in which `Close` answers them: received dump, export,
    // load, import.
    page_.exportCurrentAsMid(Json{{"data", data}}, library_);
    page_.loadMksMidForDump(library_);
    page_.importMksDump(library_);
    // An assertion, since `Close` takes the front of `answers` without checking that there is one.
    ASSERT_EQ(held.answers.size(), 4u);
    EXPECT_TRUE(link_.replies.empty());

    held.Close(root_ / "Received.mid");
    EXPECT_EQ(lastReply()["filePath"], (root_ / "Received.mid").string());
    EXPECT_EQ(readFileBytes(root_ / "Received.mid"), BuildBulkDumpMidiFile(dump, 2));
    // An empty path stands for a cancelled dialog, here the export's.
    held.Close({});
    EXPECT_EQ(lastReply(), Json({{"operation", "exportCurrentAsMid"}, {"status", "cancelled"}}));
    held.Close(root_ / "In.syx");
    EXPECT_EQ(lastReply()["data"], data);
    // The import asks for its folder once the file is read, and answers only after that.
    held.Close(root_ / "In.syx");
    // The import's open dialog is gone and its folder dialog, started from inside that answer, is
    // the one left.
    ASSERT_EQ(held.answers.size(), 1u);
    EXPECT_EQ(held.requests.back().mode, FileDialogRequest::Mode::ChooseFolder);
    // Three replies, from the received dump, the export and the load; the import has read its file
    // but still owes its answer.
    EXPECT_EQ(link_.replies.size(), 3u);
    held.Close(root_ / "Patches");
    EXPECT_EQ(lastReply()["patchFolderPath"], (root_ / "Patches").string());
    EXPECT_EQ(page_.chosenImportFolder(), root_ / "Patches");

    // A choice made after the page has gone is dropped.
    {
        // Declared before the page that refers to it, so the page goes first. At the end of the
        // block both are gone, while the answer of the open dialog still waits in `held`.
        ReplyLink gone;
        Mks80DumpPage shortLived(gone);
        shortLived.loadMksMidForDump(library_);
    }
    // Runs that waiting answer. It must find out that its page is gone before it touches the page
    // or its link.
    held.Close(root_ / "In.syx");
    // The four replies are those of the operations above; the late choice adds none.
    EXPECT_EQ(link_.replies.size(), 4u);
}

} // namespace
} // namespace orl::mks80
