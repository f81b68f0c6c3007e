// The translation of the page's key events (key code, characters, modifier
// flags) as a table, and the rules of what is re-created for the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "instrument/KeyForwarding.h"
#include "platform/FileDialogs.h"
#include "platform/HostKeyboard.h"
#include "platform/ScriptedFileDialogs.h"

namespace orl::test {
namespace {

using detail::TranslateKeyDown;

// Only the type, key, code and Shift are set here; the tests that need a key-up, another modifier
// or a repeat change the returned event themselves. The key text is given as UTF-8, so an accented
// letter takes two bytes.
KeyEventData KeyDown(const char* key, const char* code, bool shift = false)
{
    KeyEventData e;
    e.type = "keydown";
    e.key = key;
    e.code = code;
    e.shiftKey = shift;
    return e;
}

TEST(KeyTranslation, Table)
{
    // A key code of 0 is ambiguous: it is the real code of KeyA and also what an unmapped key
    // reports. The mapped flag tells them apart, as the rows for "a" and F24 show.
    struct Row {
        const char* key;
        const char* code;
        bool shift;
        int keyCode;
        bool mapped;
        uint32_t flags;
        std::u16string characters;
        std::u16string ignoringModifiers;
    };
    // Function keys take consecutive characters from F1 at U+F704: F13 is 0xF704 + 12 = 0xF710 and
    // F35 is 0xF704 + 34 = 0xF726. F36 would land on 0xF727, which belongs to Insert, so it yields
    // no characters. Where the page's key is not plain ASCII, or is a name such as Dead or
    // Unidentified, the physical code supplies the character: é on KeyE becomes e, and E with
    // Shift.
    const Row rows[] = {
        {"a", "KeyA", false, 0, true, 0, u"a", u"a"},
        {"A", "KeyA", true, 0, true, platform::kKeyFlagShift, u"A", u"a"},
        {"ArrowUp", "ArrowUp", false, 126, true, 0, u"\xF700", u"\xF700"},
        {"4", "Numpad4", false, 86, true, platform::kKeyFlagNumericPad, u"4", u"4"},
        {"F13", "F13", false, 105, true, 0, u"\xF710", u"\xF710"},
        {"F24", "F24", false, 0, false, 0, u"\xF71B", u"\xF71B"},
        {"F35", "", false, 0, false, 0, u"\xF726", u"\xF726"},
        {"F36", "", false, 0, false, 0, u"", u""},
        {"\xC3\xA9", "KeyE", false, 14, true, 0, u"e", u"e"},
        {"\xC3\x89", "KeyE", true, 14, true, platform::kKeyFlagShift, u"E", u"e"},
        {"Dead", "Quote", false, 39, true, 0, u"'", u"'"},
        {"\\", "IntlBackslash", false, 10, true, 0, u"\\", u"\\"},
        {"Unidentified", "IntlBackslash", false, 10, true, 0, u"\\", u"\\"},
        {"Enter", "NumpadEnter", false, 76, true, platform::kKeyFlagNumericPad, u"\r", u"\x03"},
        {"Return", "Enter", false, 36, true, 0, u"\r", u"\r"},
        {"!", "Digit1", true, 18, true, platform::kKeyFlagShift, u"!", u"1"},
        {"Insert", "Help", false, 114, true, 0, u"\xF727", u"\xF727"},
        {"AudioVolumeUp", "AudioVolumeUp", false, 0, false, 0, u"", u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " / " + row.code);
        const detail::KeyTranslation t = TranslateKeyDown(KeyDown(row.key, row.code, row.shift));
        EXPECT_EQ(t.keyCode, row.keyCode);
        EXPECT_EQ(t.mapped, row.mapped);
        EXPECT_EQ(t.flags, row.flags);
        EXPECT_EQ(t.characters, row.characters);
        EXPECT_EQ(t.charactersIgnoringModifiers, row.ignoringModifiers);
    }
}

TEST(KeyTranslation, ModifierFlags)
{
    KeyEventData e = KeyDown("a", "KeyA");
    e.ctrlKey = e.altKey = e.metaKey = true;
    EXPECT_EQ(TranslateKeyDown(e).flags, platform::kKeyFlagControl | platform::kKeyFlagAlt | platform::kKeyFlagMeta);
    // The five flags together fill bits 17 to 21 exactly. A flag moved outside that range, or a
    // bit that no flag supplies any more, fails here.
    EXPECT_EQ(platform::kKeyFlagShift | platform::kKeyFlagControl | platform::kKeyFlagAlt | platform::kKeyFlagMeta |
                  platform::kKeyFlagNumericPad,
              0x3E0000u);
}

TEST(KeyTranslation, TablesKeepTheirSharedAndMissingEntries)
{
    EXPECT_EQ(detail::KeyCodeForDomCode("Insert"), detail::KeyCodeForDomCode("Help"));
    // The codes of 5 and 6 run against the digits' order, 23 before 22, so a key code cannot be
    // computed from the digit and has to come from the table.
    EXPECT_EQ(detail::KeyCodeForDomCode("Digit5"), 23);
    EXPECT_EQ(detail::KeyCodeForDomCode("Digit6"), 22);
    // Absence is -1 because 0 is a valid code. The lookup is case-sensitive: "keya" finds nothing
    // although "KeyA" does.
    for (const char* code : {"F21", "Fn", "", "keya"}) EXPECT_EQ(detail::KeyCodeForDomCode(code), -1) << code;
    // Fn counts as modifier-only even though it has no key code, so this test must not depend on
    // the key code lookup.
    for (const char* code : {"ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight",
                             "MetaLeft", "MetaRight", "CapsLock", "Fn"})
        EXPECT_TRUE(detail::IsModifierOnlyCode(code)) << code;
    EXPECT_FALSE(detail::IsModifierOnlyCode("NumLock"));
    EXPECT_EQ(detail::BaseCharacterForDomCode("NumpadComma"), u',');
    // Zero means that this table holds no character for the code, not that the key types nothing:
    // KeyA still translates to "a".
    EXPECT_EQ(detail::BaseCharacterForDomCode("KeyA"), 0);
}

TEST(KeyTranslation, PayloadMembersTakeDefaultsOrRejectTheEvent)
{
    const auto full = ParseKeyEventJson(
        R"({"type":"keydown","key":"a","code":"KeyA","keyCode":65,"repeat":true,"shiftKey":true,"ctrlKey":true,"altKey":true,"metaKey":true})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->keyCode, 65);
    EXPECT_TRUE(full->repeat && full->shiftKey && full->ctrlKey && full->altKey && full->metaKey);
    // A missing member takes its default, but a member of the wrong type rejects the whole event,
    // as do the fractional keyCode and the numeric repeat below.
    const auto bare = ParseKeyEventJson("{}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->type, "");
    EXPECT_FALSE(bare->shiftKey);
    EXPECT_FALSE(ParseKeyEventJson(R"({"keyCode":1.5})"));
    EXPECT_FALSE(ParseKeyEventJson(R"({"repeat":1})"));
    EXPECT_FALSE(ParseKeyEventJson("[]"));
}

TEST(KeyTranslation, DispatchModeByHost)
{
    EXPECT_EQ(KeyDispatchModeForHost(21), MacKeyDispatchMode::Post);
    EXPECT_EQ(KeyDispatchModeForHost(34), MacKeyDispatchMode::Post);
    // The neighbours on both sides of 21 and 34 are included, so a comparison widened to a range
    // would fail.
    for (const int host : {-1, 0, 1, 2, 20, 22, 33, 35}) EXPECT_EQ(KeyDispatchModeForHost(host), MacKeyDispatchMode::Send);
}

// The recorder is installed through a process-wide pointer to a member of this fixture. TearDown
// has to clear it, or the pointer would outlive the fixture and later tests would reach a
// destroyed object.
class KeyForwardRules : public ::testing::Test {
protected:
    void SetUp() override { platform::SetHostKeyboard(&keyboard); }
    void TearDown() override { platform::SetHostKeyboard(nullptr); }
    platform::RecordingHostKeyboard keyboard;
    // Only the address of this variable matters; it serves as an opaque view handle.
    int view = 0;
};

TEST_F(KeyForwardRules, WhatIsSentAndWhatIsNot)
{
    struct Row {
        const char* what;
        KeyEventData event;
        bool withTarget;
        bool result;
        bool askedForTarget;
        bool sent;
    };
    KeyEventData up = KeyDown("a", "KeyA");
    up.type = "keyup";
    KeyEventData press = KeyDown("a", "KeyA");
    press.type = "keypress";
    KeyEventData shiftUp = KeyDown("Shift", "ShiftLeft");
    shiftUp.type = "keyup";
    // The rows fix the order of the checks. A modifier key-up without a target still returns true,
    // so modifiers are settled before a target is sought; a plain key-up without one returns
    // false, so it does get that far. F24 has no key code but carries U+F71B, which is enough to
    // send it, whereas AudioVolumeUp has neither and stops after the target is found.
    const Row rows[] = {
        {"key-down", KeyDown("a", "KeyA"), true, true, true, true},
        {"no target", KeyDown("a", "KeyA"), false, false, true, false},
        {"key-up", up, true, true, true, false},
        {"key-up, no target", up, false, false, true, false},
        {"other type", press, true, false, false, false},
        {"modifier down", KeyDown("Shift", "ShiftLeft"), true, true, false, false},
        {"modifier up", shiftUp, false, true, false, false},
        {"Fn", KeyDown("Fn", "Fn"), true, true, false, false},
        {"types nothing, unmapped", KeyDown("AudioVolumeUp", "AudioVolumeUp"), true, true, true, false},
        {"unmapped but types", KeyDown("F24", "F24"), true, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Assigning a fresh recorder empties the lists and restores the default target, while the
        // object keeps its address, so the installed pointer stays valid.
        keyboard = platform::RecordingHostKeyboard{};
        if (!row.withTarget) keyboard.nextTarget = platform::KeyTarget{};
        EXPECT_EQ(KeyEventForwarder::forwardKeyEventToHost(row.event, &view, MacKeyDispatchMode::Send), row.result);
        EXPECT_EQ(keyboard.views.size(), row.askedForTarget ? 1u : 0u);
        EXPECT_EQ(keyboard.strokes.size(), row.sent ? 1u : 0u);
    }
}

TEST_F(KeyForwardRules, TheStrokeCarriesCodeCharactersAndFlags)
{
    KeyEventData e = KeyDown("4", "Numpad4", true);
    e.repeat = true;
    EXPECT_TRUE(KeyEventForwarder::forwardKeyEventToHost(e, nullptr, MacKeyDispatchMode::Post));
    ASSERT_EQ(keyboard.strokes.size(), 1u);
    EXPECT_EQ(keyboard.views[0], nullptr);
    EXPECT_TRUE(keyboard.postModes[0]);
    EXPECT_EQ(keyboard.strokes[0].code, "Numpad4");
    EXPECT_EQ(keyboard.strokes[0].characters, u"4");
    EXPECT_EQ(keyboard.strokes[0].flags, platform::kKeyFlagShift | platform::kKeyFlagNumericPad);
    EXPECT_TRUE(keyboard.strokes[0].repeat);
}

// Keys typed while the editor's file dialog comes up are the dialog's: in
// Ardour the mixer would take a Backspace as "delete the selected plug-in".
// Another editor's dialog keeps nothing from this one.
TEST_F(KeyForwardRules, KeysWaitForNoHostWhileTheEditorsFileDialogIsOpen)
{
    platform::ScriptedFileDialogs dialogs;
    // Declared after the dialogs it installs, so it is destroyed first and never leaves a dead
    // object installed.
    const platform::ScopedFileDialogs installed(dialogs);
    // Held dialogs stay open until AnswerHeld, which lets the checks below run while they are up.
    dialogs.HoldStarted(true);
    // The two window numbers share their lower 16 bits, so comparing only those would confuse the
    // editors.
    const uint32_t editor = 0x400587;
    const uint32_t other = 0x600587;
    const auto editorView = reinterpret_cast<void*>(static_cast<uintptr_t>(editor));
    const std::string backspace = R"({"type":"keydown","key":"Backspace","code":"Backspace"})";
    auto sent = [&](void* target) {
        keyboard = platform::RecordingHostKeyboard{};
        ForwardPageKeyEvent(backspace, 28, target);
        return keyboard.strokes.size();
    };
    auto startDialogOf = [](uint32_t owner) {
        // The scope ends when this lambda returns, while the dialog stays open, so the owner has
        // to be noted when the dialog starts.
        const platform::DialogOwnerScope scope(owner);
        preset::StartPresetFileDialog(preset::FileDialogKind::Patch, preset::FileDialogAction::Save, "/tmp", "Init",
                                      [](bool, const std::filesystem::path&) {});
    };

    EXPECT_EQ(sent(editorView), 1u) << "no dialog";
    startDialogOf(other);
    EXPECT_EQ(sent(editorView), 1u) << "another editor's dialog";
    startDialogOf(editor);
    EXPECT_EQ(sent(editorView), 0u) << "the editor's own dialog";
    // This looks at the recorder as the previous call left it, so it must come before the next
    // call to sent, which resets it.
    EXPECT_TRUE(keyboard.views.empty()) << "no window was even looked for";
    EXPECT_EQ(sent(nullptr), 1u) << "a view without a host window has no dialog of its own";
    dialogs.AnswerHeld();
    EXPECT_EQ(sent(editorView), 1u) << "after the dialog closed";
}

} // namespace
} // namespace orl::test
