// prompt_test.cpp: the file-name prompt of the three programs, trimming and the range checks.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/keyboard.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "ui/dialogs.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace fs = std::filesystem;

namespace {

// The tests feed keys to File_prompt and check its result, the name buffer and, where given, the
// pattern buffer. Wildcards are relative, so the scratch directory is the current one during a
// test. Keys for the prompt and the list are queued before the call, while a second thread answers
// the message line once it waits. Further down Trim and Range_check are called directly.
class Prompt_test : public Dialogs_test {
  protected:
    void SetUp() override {
        Dialogs_test::SetUp();
        old_cwd = fs::current_path();
        fs::current_path(scratch.path);
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        Dialogs_test::TearDown();
    }
    fs::path old_cwd;
};

// Gives the content of a full 64-character field: SONG gets 60 blanks after it. s must not exceed
// 64 characters, since the unsigned subtraction would wrap to a huge count.
std::string Padded(const std::string& s) {
    return s + std::string(64 - s.size(), ' ');
}

TEST_F(Prompt_test, PromptWindowOfEachProgram) {
    struct Case {
        Prompt_form form;
        int row, col;  // where "Filename: " stands
    } cases[] = {
        {Prompt_form::voice_editor, 14, 2},
        {Prompt_form::score_editor, 23, 1},
        {Prompt_form::launcher, 23, 1},
    };
    for (const Case& c : cases) {
        Snaps().clear();
        // Room for 64 characters and the terminator. The text already in the buffer is offered for
        // editing, so Enter alone accepts A.CFG.
        char name[65] = "A.CFG";
        Keys({kSnap, kKeyEnter});
        EXPECT_TRUE(File_prompt(c.form, name, 19));
        const Screen& s = Snaps().at(0);
        EXPECT_EQ(s.text(c.row, c.col, 15), "Filename: A.CFG");
        EXPECT_EQ(s.attr(c.row, c.col), 0xF1);
        if (c.form == Prompt_form::voice_editor) {
            EXPECT_EQ(s.attr(13, 1), 0xF1);
            EXPECT_EQ(s.text(13, 1, 1), "\xDA");  // the single-line box
        }
        EXPECT_FALSE(Now().has(c.row, "Filename"));  // closed afterwards
    }
}

// The scratch directory is given no file SONG, yet the prompt succeeds: a name without wildcards
// is not looked up.
TEST_F(Prompt_test, NameWithoutWildcardsIsReturnedInUpperCaseUnchecked) {
    char name[65] = "", pattern[65] = "";
    Type("song");
    Keys({kKeyEnter});
    EXPECT_TRUE(File_prompt(Prompt_form::score_editor, name, 6, pattern));
    EXPECT_EQ(std::string(name), Padded("SONG"));  // callers ignore the trailing blanks
    EXPECT_EQ(std::string(pattern), Padded("SONG"));

    char vname[65] = "";
    Type("voice.vce");
    Keys({kKeyEnter});
    EXPECT_TRUE(File_prompt(Prompt_form::voice_editor, vname, 26));
    EXPECT_STREQ(vname, "VOICE.VCE");  // the voice editor trims
}

TEST_F(Prompt_test, NothingEnteredOrEscIsNoName) {
    char name[65] = "";
    Keys({kKeyEnter});
    EXPECT_FALSE(File_prompt(Prompt_form::launcher, name, 6));
    char vname[65] = "*.VCE";
    // The x changes the field before Esc, so finding the old *.VCE afterwards shows that an
    // abandoned edit does not reach the buffer.
    Keys({'x', kKeyEsc});
    EXPECT_FALSE(File_prompt(Prompt_form::voice_editor, vname, 26));
    EXPECT_EQ(std::string(vname).substr(0, 5), "*.VCE");
}

TEST_F(Prompt_test, WildcardWithoutAMatchGivesEachProgramsOutcome) {
    // The scratch directory holds no .CDZ file and no subdirectory.
    Write_file(scratch.file("other.txt"), "x");
    const std::string none = "No file was found to meet your selection criteria.";

    char v[65] = "*.cdz";
    Keys({kKeyEnter, kSnap, kKeyEnter});  // the error pop-up waits for a key
    EXPECT_FALSE(File_prompt(Prompt_form::voice_editor, v, 19));
    ASSERT_EQ(Snaps().size(), 1u);
    // The pop-up's row is not fixed here, so all 25 are searched; without this flag a missing
    // pop-up would pass unnoticed.
    bool popup = false;
    for (int row = 0; row < 25; ++row) {
        if (Snaps()[0].has(row, none)) {
            popup = true;
            EXPECT_EQ(Snaps()[0].attr(row, Snaps()[0].find(row, "No file")), 0x4E);
            EXPECT_TRUE(Snaps()[0].has(row - 1, "[ Error ]"));
        }
    }
    EXPECT_TRUE(popup);

    char e[65] = "*.cdz", pattern[65] = "";
    Keys({kKeyEnter});  // no wait: the name just becomes empty
    EXPECT_FALSE(File_prompt(Prompt_form::score_editor, e, 6, pattern));
    EXPECT_STREQ(e, "");
    // Unlike SONG above, the wildcard text keeps its lower case, and it stays in pattern although
    // the name was emptied.
    EXPECT_EQ(std::string(pattern), Padded("*.cdz"));  // the text as entered

    Snaps().clear();
    // The message line drops keys typed before it, so its keys come once it waits.
    char l[65] = "*.cdz";
    Keys({kKeyEnter});
    // File_prompt holds this thread until the message is answered, so a second one has to send the
    // keys.
    std::thread typist([] {
        if (Kbd_wait_idle(20000)) Keys({kSnap, kKeyEnter});
    });
    EXPECT_FALSE(File_prompt(Prompt_form::launcher, l, 6, pattern));
    typist.join();
    ASSERT_EQ(Snaps().size(), 1u);
    EXPECT_TRUE(Snaps()[0].has(23, none));
    EXPECT_EQ(Snaps()[0].attr(23, Snaps()[0].find(23, "No file")), 0x4E);
    EXPECT_FALSE(Key_waiting());
}

TEST_F(Prompt_test, EscInThePickListIsNoNameWithoutTheNoMatchMessage) {
    Write_file(scratch.file("tune.cdz"), "x");
    // The score editor shows no message even when nothing matches, so these two forms are the ones
    // that can tell the cases apart.
    for (Prompt_form form : {Prompt_form::launcher, Prompt_form::voice_editor}) {
        char name[65] = "*.CDZ", pattern[65] = "";
        const unsigned beeps = Beeps();
        // Both keys are queued before the thread starts; otherwise the prompt's own wait for a key
        // could set waited.
        Keys({kKeyEnter, kKeyEsc});
        // A message after the list would wait for a key: the typist answers it and tells.
        std::atomic<bool> done{false}, waited{false};
        std::thread typist([&] {
            // Short waits let the loop notice done soon after File_prompt returns. An unexpected
            // message gets its Enter, so the test fails instead of hanging.
            while (!done)
                if (Kbd_wait_idle(50)) {
                    waited = true;
                    Keys({kKeyEnter});
                }
        });
        EXPECT_FALSE(File_prompt(form, name, 6, pattern));
        done = true;
        typist.join();
        EXPECT_FALSE(waited);
        EXPECT_EQ(Beeps(), beeps);
    }
}

TEST_F(Prompt_test, WildcardWithAMatchGivesThePickedFullPath) {
    Write_file(scratch.file("tune.cdz"), "x");
    char name[65] = "*.CDZ", pattern[65] = "";
    Keys({kKeyEnter, kSnap, kKeyEnter});
    EXPECT_TRUE(File_prompt(Prompt_form::launcher, name, 6, pattern));
    EXPECT_EQ(std::string(name), (fs::path(scratch.path) / "tune.cdz").string());
    EXPECT_EQ(std::string(pattern), Padded("*.CDZ"));
    EXPECT_TRUE(Snaps().at(0).has(8, "tune.cdz"));  // the pick list on rows 8 to 21
}

// A chosen file whose path fits the 64-character name neither in full nor from the current
// directory is no name; the message says why instead of claiming that nothing matched.
TEST_F(Prompt_test, AChosenFileWhoseNameDoesNotFitIsToldSo) {
    // 66 letters and the extension make 70 characters, too long for the 64 even without the
    // directory in front.
    const std::string file = std::string(66, 'L') + ".CDZ";
    Write_file(scratch.file(file), "x");
    const std::string why = "The chosen file's name is longer than 64 characters.";
    for (Prompt_form form : {Prompt_form::launcher, Prompt_form::score_editor}) {
        Snaps().clear();
        char name[65] = "*.CDZ", pattern[65] = "";
        Keys({kKeyEnter, kKeyEnter});
        std::thread typist([] {
            if (Kbd_wait_idle(20000)) Keys({kSnap, kKeyEnter});
        });
        EXPECT_FALSE(File_prompt(form, name, 6, pattern));
        typist.join();
        ASSERT_EQ(Snaps().size(), 1u);
        EXPECT_TRUE(Snaps()[0].has(23, why));
        if (form == Prompt_form::score_editor) {
            EXPECT_STREQ(name, "");   // its open then fails
        }
    }
}

// Trim works in place and drops blanks at the end alone: "a b " becomes "a b", and " a" stays as
// it is. Three blanks shrink to one, while an empty text stays empty.
TEST(Trim, RemovesTrailingBlanksKeepingOneOfAnAllBlankText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"abc  ", "abc"}, {"   ", " "},    {" ", " "},
                 {"", ""},         {"a b ", "a b"}, {" a", " a"}};
    for (const Case& c : cases) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        Trim(buf);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    }
}

class Range_test : public Dialogs_test {};

TEST_F(Range_test, EveryRangeAcceptsItsBoundsAndRefusesBeyondThemWithItsMessage) {
    // The bounds the forms use, each with the message it shows.
    struct Case {
        long lo, hi;
        const char* message;
    } cases[] = {
        {1, 8, "Valid Range: 1 ~ 8"},
        {1, 10, "Valid Range: 1 ~ 10"},
        {1, 99, "Valid Range: 1 ~ 99"},
        {3, 7, "Valid Range: 3 ~ 7"},
        {1, 48, "Valid Range: 1 ~ 48"},
        {-3, 3, "Valid Range: -3 ~ 3"},
        {0, 1, "Valid Range: 0 ~ 1"},
        {0, 3, "Valid Range: 0 ~ 3"},
        {0, 4, "Valid Range: 0 ~ 4"},
        {0, 7, "Valid Range: 0 ~ 7"},
        {0, 15, "Valid Range: 0 ~ 15"},
        {0, 31, "Valid Range: 0 ~ 31"},
        {0, 127, "Valid Range: 0 ~ 127"},
        {0, 255, "Valid Range: 0 ~ 255"},
        {-64, 63, "Valid Range: -64 ~ 63"},
        {-128, 127, "Valid Range: -128 ~ 127"},
    };
    for (const Case& c : cases) {
        // A value on a bound returns 0 with no key queued; for 1 to 8 these are 1 and 8, and the
        // loop below tries 0 and 9.
        for (long v : {c.lo, c.hi}) EXPECT_EQ(Range_check(std::to_string(v).c_str(), {c.lo, c.hi}), 0) << v;
        for (long v : {c.lo - 1, c.hi + 1}) {
            Snaps().clear();
            // A refusal waits for a key after showing its message, so the snapshot and the Enter
            // must be queued before the call.
            Keys({kSnap, kKeyEnter});
            EXPECT_NE(Range_check(std::to_string(v).c_str(), {c.lo, c.hi}), 0) << v;
            ASSERT_EQ(Snaps().size(), 1u);
            bool shown = false;
            for (int row = 0; row < 25; ++row) shown = shown || Snaps()[0].has(row, c.message);
            EXPECT_TRUE(shown) << c.message;
        }
    }
}

// The outcomes are those of reading a number from the front up to the first character that does
// not fit: 5.9 passes as 5, 1-2 as 1, and 8x is refused as 8. Blank or empty text passes as 0.
TEST_F(Range_test, FieldTextConvertsAsTheFormsHoldIt) {
    struct Case {
        const char* text;
        bool accepted;  // within 0..7
    } cases[] = {{" +5", true}, {"5.9", true},   {"1-2", true}, {"   ", true},
                 {"", true},    {"  -1", false}, {"8x", false}};
    for (const Case& c : cases) {
        // An accepted text reads no key, so an Enter queued for it would stay behind for the next
        // case.
        if (!c.accepted) Keys({kKeyEnter});
        EXPECT_EQ(Range_check(c.text, {0, 7}) == 0, c.accepted) << '"' << c.text << '"';
    }
}

}  // namespace
