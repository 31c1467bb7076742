// form_test.cpp: input forms driven by keys: pictures, modes, moving between fields, ending
// the form, padding, editing keys, Esc, and a refused field with the error pop-up.
#include <cstring>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "ui/dialogs.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace {

class Form_test : public Dialogs_test {
  protected:
    void SetUp() override {
        Dialogs_test::SetUp();
        // A window like the voice editor's work window: rows 8 to 23, columns 1 to 78.
        ASSERT_NE(Open_window(8, 1, 23, 78, kBoxSingle, 0x9F, 0x9F), 0);
    }
    // One field at (2, 3) of the window (screen row 11, column 5).
    static std::string Edit(const char* start, const char* picture, char mode,
                            std::vector<uint16_t> keys, bool from_buffer = true) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s", start);
        Form f;
        Form_begin(f, 0x9F, 0xF1);
        Form_field_add(f, 2, 3, buffer, picture, mode, from_buffer, nullptr, {}, 0);
        for (uint16_t k : keys) Keys({k});
        Keys({kKeyEnter});
        EXPECT_EQ(Form_run(f), 0);
        return buffer;
    }
};

TEST_F(Form_test, PicturesTakeTheirCharactersAndPadTheBuffer) {
    struct Case {
        const char* start;
        const char* picture;
        char mode;
        const char* typed;
        const char* result;
    } cases[] = {
        {"", "'Name: '????", kModeNone, "ab", "ab  "},
        {"", "????", kModeUpper, "aB1", "AB1 "},
        {"", "999", kModeNone, "1a-.", "1-."},  // digits, signs and points only
        {"", "H", kModeUpper, "gf", "F"},
        {"", "99'-'99", kModeNone, "1234", "1234"},  // literal text between positions
        {" 50", "999", kModeNumeric, "7", "  7"},    // typing clears; right-justified
        {" 50", "999", kModeNumeric, "", " 50"},     // untouched stays as it was
        {"toolong", "???", kModeNone, "", "too"},
        {"*.CDZ", "??????", kModeUpper, "duet", "DUET  "},  // a new text replaces the old
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> keys;
        for (const char* p = c.typed; *p; ++p) keys.push_back(uint8_t(*p));
        EXPECT_EQ(Edit(c.start, c.picture, c.mode, keys), c.result) << c.picture << " " << c.typed;
    }
}

TEST_F(Form_test, LiteralTextIsShownAndTheCursorStartsAfterIt) {
    char buffer[8] = "";
    Form f;
    Form_begin(f, 0x9F, 0xF1);
    Form_field_add(f, 2, 3, buffer, "'Name: '???", kModeNone, false, nullptr, {}, 0);
    Keys({'x', kSnap, kKeyEnter});
    EXPECT_EQ(Form_run(f), 0);
    const Screen& s = Snaps().at(0);
    EXPECT_EQ(s.text(11, 5, 9), "Name: x  ");
    EXPECT_EQ(s.attr(11, 5), 0xF1);
    EXPECT_EQ(Now().attr(11, 5), 0x9F);  // normal colour once the form has ended
}

TEST_F(Form_test, EditingKeys) {
    struct Case {
        const char* start;
        std::vector<uint16_t> keys;
        const char* result;
    } cases[] = {
        {"abcd", {kKeyRight, kKeyDel}, "acd "},
        {"abcd", {kKeyRight, kKeyRight, kKeyBackspace}, "acd "},
        {"abcd", {kKeyIns, 'x'}, "xabc"},
        {"abcd", {kKeyEnd, 'x'}, "abcx"},
        {"ab", {kKeyEnd, 'x'}, "abx "},
        {"abcd", {kKeyRight, kKeyHome, 'x'}, "xbcd"},
        {"abcd", {kKeyLeft, 'x', 'y', 'z', 'w', 'v'}, "xyzv"},  // the last position takes the rest
        {"abcd", {kKeyRight, kKeyLeft, 'x'}, "xbcd"},  // after a cursor key: overtyped in place
        {" 50", {kKeyRight, '7'}, " 70 "},
    };
    for (const Case& c : cases) EXPECT_EQ(Edit(c.start, "????", kModeNone, c.keys), c.result);
}

TEST_F(Form_test, EnterMovesOnAndEndsInTheLastFieldCtrlEnterEndsAnywhere) {
    char a[4] = "", b[4] = "", c[4] = "old";
    Form f;
    Form_begin(f, 0x9F, 0xF1);
    Form_field_add(f, 0, 0, a, "???", kModeNone, false, nullptr, {}, 0);
    Form_field_add(f, 1, 0, b, "???", kModeNone, false, nullptr, {}, 0);
    Form_field_add(f, 2, 0, c, "???", kModeNone, true, nullptr, {}, 0);
    Keys({'1', kKeyEnter, '2', kKeyUp, '3', kKeyTab, kKeyTab, kKeyEnter});
    EXPECT_EQ(Form_run(f), 0);
    EXPECT_STREQ(a, "3  ");  // back at its first position, 3 overtypes the 1
    EXPECT_STREQ(b, "2  ");
    EXPECT_STREQ(c, "old");

    Keys({'9', kKeyCtrlEnter});
    EXPECT_EQ(Form_run(f), 0);
    EXPECT_STREQ(a, "9  ");  // a starts blank: not from its buffer
    EXPECT_STREQ(c, "old");
}

TEST_F(Form_test, EscCancelsWithTheFlagOnAndIsIgnoredWithItOff) {
    char a[4] = "abc";
    Form f;
    Form_begin(f, 0x9F, 0xF1);
    Form_field_add(f, 0, 0, a, "???", kModeNone, true, nullptr, {}, 0);
    Keys({'x', kKeyEsc});
    EXPECT_EQ(Form_run(f), -1);
    EXPECT_STREQ(a, "abc");
    Set_esc_flag(false);
    Keys({'x', kKeyEsc, kKeyEnter});
    EXPECT_EQ(Form_run(f), 0);
    EXPECT_STREQ(a, "x  ");
}

// A form that keeps its edits on Esc: every field keeps what was typed, the current one is
// checked as on Enter (a refused value keeps the cursor), and the flag off still ignores Esc.
TEST_F(Form_test, EscKeepsTheTypedTextsWhereTheFormAsksForIt) {
    char first[4] = " 10", second[4] = " 20";
    Form f;
    Form_begin(f, 0x9F, 0xF1);
    f.esc_keeps = true;
    Form_field_add(f, 0, 0, first, "999", kModeNumeric, true, Range_check, {0, 127}, 0);
    Form_field_add(f, 1, 0, second, "999", kModeNumeric, true, Range_check, {0, 127}, 0);
    Keys({'5', kKeyEnter, '2', '0', '0', kKeyEsc, kSnap, kKeyEnter, '7', kKeyEsc});
    EXPECT_EQ(Form_run(f), -1);
    EXPECT_STREQ(first, "  5");
    EXPECT_STREQ(second, "  7");
    ASSERT_EQ(Snaps().size(), 1u);
    EXPECT_TRUE(Snaps()[0].has(12, "Valid Range: 0 ~ 127"));   // below the second field

    Set_esc_flag(false);
    Keys({'9', kKeyEsc, kKeyCtrlEnter});
    EXPECT_EQ(Form_run(f), 0);
    EXPECT_STREQ(first, "  9");
}

TEST_F(Form_test, RefusedFieldShowsTheErrorPopupAndKeepsTheCursor) {
    char algorithm[2] = "0", feedback[2] = "0";
    Form f;
    Form_begin(f, 0x9F, 0xF1);
    Form_field_add(f, 1, 22, algorithm, "9", kModeNumeric, true, Range_check, {0, 7}, 48);
    Form_field_add(f, 2, 22, feedback, "9", kModeNumeric, true, Range_check, {0, 7}, 49);
    const unsigned beeps = Beeps();
    // 9 is refused: the pop-up waits for a key; the cursor is still in Algorithm, where 5 is
    // typed; then Feedback gets 3.
    Keys({'9', kKeyEnter, kSnap, 'z', '5', kKeyEnter, '3', kKeyEnter});
    EXPECT_EQ(Form_run(f), 0);
    EXPECT_STREQ(algorithm, "5");
    EXPECT_STREQ(feedback, "3");
    EXPECT_EQ(Beeps(), beeps + 1);
    ASSERT_EQ(Snaps().size(), 1u);
    const Screen& s = Snaps()[0];
    // The field is at screen row 10, column 24; the pop-up stands on the rows below it.
    int title = s.find(11, "[ Error ]");
    EXPECT_GE(title, 24);
    EXPECT_TRUE(s.has(12, "Valid Range: 0 ~ 7"));
    EXPECT_EQ(s.attr(12, s.find(12, "Valid")), 0x4E);
    EXPECT_EQ(s.attr(11, title), 0x4E);
    EXPECT_FALSE(Now().has(12, "Valid Range"));  // closed again
}

}  // namespace
