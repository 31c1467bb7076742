// edit_test.cpp: cadnzmed's start, screen and edit mode end to end: the launch check, the
// loaded score on the screen, the new file, typing in both modes with the two cursor shapes,
// Del and the saved blanks, the horizontal offset, marking and its block rules, the marker
// jumps, inserting and deleting lines, paging, and keys without a character.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/handoff.h"
#include "platform/video.h"
#include "tests/editor/editor_fixture.h"

namespace {

const std::string kBeginBanner =
    "**************************  [ Beginning of Text ]  ***************************";
const std::string kEndBanner =
    "*****************************  [ End of Text ]  ******************************";

// The first `n` characters of a row of the text window.
std::string Shown(const std::string& row, std::size_t n) { return row.substr(0, n); }

// A score of `count` lines "line 1", "line 2", ...
std::string Numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

class Edit_test : public Editor_test {};

TEST_F(Edit_test, Launch_check_shows_nothing_and_leaves_the_handoff_area) {
    uint8_t* area = Bios().handoff;
    std::memcpy(area, kLaunchToken, kLaunchTokenLength);
    area[6] = 4;
    const std::vector<uint8_t> before(area, area + 16);
    const uint32_t generation = Video().generation;
    const std::string token = kLaunchToken;
    const std::vector<std::vector<std::string>> wrong = {
        {}, {token}, {token, "A.CDZ", "B"}, {"A.CDZ", token}, {token.substr(0, 5), "A.CDZ"}};
    for (const auto& args : wrong) {
        Program_run run("cadnzmed", args);
        ASSERT_TRUE(run.Wait_exit());
        EXPECT_NE(run.Exit_code(), 0);
        EXPECT_EQ(run.Output(), "");
    }
    EXPECT_EQ(Video().generation, generation);
    EXPECT_EQ(std::vector<uint8_t>(area, area + 16), before);
}

TEST_F(Edit_test, Shows_the_score_with_title_status_boxes_and_menu_bar) {
    Write_file(scratch.file("TUNE.CDZ"), "Q0 1 2\r\nM1 3 4\nlast line without line end");
    auto run = Start("tune");   // ".CDZ" appended; the file is found whatever its case

    EXPECT_EQ(Shown(Text_row(*run, 0), 8), "Q0 1 2  ");
    EXPECT_EQ(Shown(Text_row(*run, 1), 8), "M1 3 4  ");
    EXPECT_EQ(Trimmed(Text_row(*run, 2)), "last line without line end");
    EXPECT_EQ(Text_row(*run, 3), kEndBanner);
    EXPECT_EQ(Trimmed(Text_row(*run, 4)), "");
    for (int row = 0; row < 14; ++row) EXPECT_EQ(Text_attr(*run, row), 0x9F) << row;

    EXPECT_EQ(Trimmed(run->Row_text(23).substr(15, 48)), "\x11 Editing: tune.CDZ \x10");
    EXPECT_EQ(run->Attr_at(23, 15), 0x1F);
    EXPECT_EQ(run->Row_text(23).substr(2, 13), " Line:     1 ");
    EXPECT_EQ(run->Row_text(23).substr(63, 15), " Column:     1 ");
    EXPECT_EQ(run->Attr_at(23, 2), 0xF9);
    EXPECT_EQ(run->Attr_at(23, 77), 0xF9);

    // The bar on row 6, each item with its hot-key letter; in the edit mode none is selected.
    EXPECT_EQ(run->Row_text(6).substr(1, 78),
              " Edit   Move   Copy   Delete   Find   Replace   MerGe   Play   CaNcel   EXit  ");
    EXPECT_EQ(run->Attr_at(6, 1), 0x1F);
    EXPECT_EQ(run->Attr_at(6, 2), 0x1E);    // E of Edit
    EXPECT_EQ(run->Attr_at(6, 9), 0x1E);    // M of Move
    EXPECT_EQ(run->Attr_at(6, 10), 0x1F);
    EXPECT_EQ(run->Attr_at(6, 52), 0x1E);   // G of MerGe
    EXPECT_EQ(run->Attr_at(6, 66), 0x1E);   // N of CaNcel
    EXPECT_EQ(run->Attr_at(6, 74), 0x1E);   // X of EXit

    // The cursor: visible, the overtype underline, at the first cell of the text window.
    EXPECT_TRUE(Video().cursor_visible);
    EXPECT_EQ(Video().cursor_start, 6);
    EXPECT_EQ(Video().cursor_end, 7);
    EXPECT_EQ(Video().cursor_row, 8);
    EXPECT_EQ(Video().cursor_col, 1);

    Exit(*run);
    EXPECT_EQ(Scratch_file("TUNE.CDZ"), "Q0 1 2\nM1 3 4\nlast line without line end\n");
    EXPECT_EQ(run->Output(), "");
}

// Where the keys go shows: the mode box under the line box names the edit mode and its way of
// typing, or the bar, whose selection shows only while it has the keys; "Changed" while the
// text differs from the file.
TEST_F(Edit_test, The_mode_shows_where_the_keys_go) {
    Write_file(scratch.file("T.CDZ"), "P01 NQ\n");
    auto run = Start("T.CDZ");
    const auto bar_selected = [&] { return run->Attr_at(6, 1) == 0xF1 && run->Attr_at(6, 2) == 0xF1; };
    EXPECT_EQ(Mode_box(*run), "Edit mode: Overtype");
    EXPECT_EQ(run->Attr_at(24, 2), 0xF9);
    EXPECT_FALSE(bar_selected());
    run->Type(kKeyIns);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Mode_box(*run), "Edit mode: Insert");

    run->Type(kKeyEsc);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Mode_box(*run), "Menu bar: letter or Enter");
    EXPECT_TRUE(bar_selected());
    run->Type(kKeyRight);   // the selection moves with the bar
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Attr_at(6, 8), 0xF1);
    run->Type(kKeyLeft);
    run->Type_text("e");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Mode_box(*run), "Edit mode: Insert");
    EXPECT_FALSE(bar_selected());

    run->Type_text("x");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Mode_box(*run), "Edit mode: Insert           Changed");
    run->Type(0x1F13);   // Ctrl+S
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Mode_box(*run), "Edit mode: Insert");
    EXPECT_EQ(Scratch_file("T.CDZ"), "xP01 NQ\n");
    run->Type(0x2C1A);   // Ctrl+Z: the text differs from the saved file again
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Mode_box(*run), "Edit mode: Insert           Changed");
    Cancel(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "xP01 NQ\n");
}

TEST_F(Edit_test, A_name_with_an_extension_is_used_unchanged) {
    Write_file(scratch.file("tune.txt"), "abc\n");
    auto run = Start("tune.txt");
    EXPECT_EQ(Shown(Text_row(*run, 0), 3), "abc");
    run->Type_text("x");
    Exit(*run);
    EXPECT_EQ(Scratch_file("tune.txt"), "xbc\n");
    EXPECT_FALSE(std::filesystem::exists(scratch.file("tune.txt.CDZ")));

    // A name too long for the title keeps its start.
    const std::string long_name = "a_rather_long_name_for_a_score_of_mine.CDZ";
    auto named = Start(long_name);
    EXPECT_EQ(Message(*named), "File not found. This will be a new file.");
    named->Type(kKeyEnter);
    ASSERT_TRUE(named->Wait_idle());
    EXPECT_EQ(named->Row_text(23).substr(15, 48),
              "\x11 Editing: " + long_name.substr(0, 32) + "... \x10");
    Cancel(*named);
}

TEST_F(Edit_test, New_file_is_the_two_markers_and_saves_empty) {
    auto run = Start("NEW");
    EXPECT_EQ(Message(*run), "File not found. This will be a new file.");
    EXPECT_EQ(run->Attr_at(23, 1), 0x1F);
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Text_row(*run, 0), kBeginBanner);
    EXPECT_EQ(Text_row(*run, 1), kEndBanner);
    EXPECT_EQ(Line_box(*run), "");
    EXPECT_EQ(Column_box(*run), "");
    // Typing on a marker beeps and changes nothing.
    const unsigned beeps = run->Beeps();
    run->Type_text("a");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Beeps(), beeps + 1);
    EXPECT_EQ(Text_row(*run, 0), kBeginBanner);
    Exit(*run);
    EXPECT_TRUE(std::filesystem::exists(scratch.file("NEW.CDZ")));
    EXPECT_EQ(Scratch_file("NEW.CDZ"), "");
}

TEST_F(Edit_test, Typing_in_overtype_and_insert_mode) {
    Write_file(scratch.file("T.CDZ"), "abc\nxyz\n");
    auto run = Start("T.CDZ");
    // Overtype at position 10 of a 3-character line: the line grows to 11 characters.
    Repeat(*run, kKeyRight, 10);
    run->Type_text("M");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Shown(Text_row(*run, 0), 12), "abc       M ");
    EXPECT_EQ(Column_box(*run), "12");
    // Over an existing character.
    run->Type(kKeyHome);
    run->Type_text("Q");
    // Insert mode: the tall cursor, characters move right.
    run->Type(kKeyIns);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Video().cursor_start, 1);
    EXPECT_EQ(Video().cursor_end, 7);
    run->Type_text("12");
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Shown(Text_row(*run, 0), 14), "Q12bc       M ");
    EXPECT_EQ(Column_box(*run), "4");
    // Insert beyond the end pads with blanks up to the cursor.
    run->Type(kKeyDown);
    run->Type(kKeyHome);
    Repeat(*run, kKeyRight, 5);
    run->Type_text("!");
    // Back to overtype: the underline again.
    run->Type(kKeyIns);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Video().cursor_start, 6);
    EXPECT_EQ(Video().cursor_end, 7);
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "Q12bc       M\nxyz  !\n");
}

TEST_F(Edit_test, Del_keeps_the_length_and_the_save_drops_the_blanks) {
    Write_file(scratch.file("T.CDZ"), "abc\n  \nxy\n");
    auto run = Start("T.CDZ");
    Repeat(*run, kKeyRight, 2);
    run->Type(kKeyDel);          // on the last character
    run->Type(kKeyDown);
    run->Type(kKeyDel);          // beyond the end: nothing
    run->Type(kKeyDown);
    run->Type(kKeyHome);
    run->Type(kKeyDel);          // first of two
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Shown(Text_row(*run, 0), 3), "ab ");
    EXPECT_EQ(Shown(Text_row(*run, 2), 2), "y ");
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "ab\n \ny\n");
}

TEST_F(Edit_test, Right_at_column_77_and_tab_past_it_shift_the_view) {
    std::string line;
    for (int i = 0; i < 100; ++i) line += char('0' + i % 10);
    Write_file(scratch.file("T.CDZ"), line + "\nshort\n");
    auto run = Start("T.CDZ");

    run->Type(kKeyEnd);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Column_box(*run), "78");
    EXPECT_EQ(Text_row(*run, 0), line.substr(0, 78));
    run->Type(kKeyRight);   // offset 1
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Column_box(*run), "79");
    EXPECT_EQ(Text_row(*run, 0), line.substr(1, 78));
    EXPECT_EQ(Video().cursor_col, 1 + 77);

    // From position 77 (offset 0, column 77) Tab gives 80: offset 78, column 2.
    run->Type(kKeyLeft);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Column_box(*run), "78");
    run->Type(kKeyTab);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Column_box(*run), "81");
    EXPECT_EQ(Text_row(*run, 0), line.substr(78) + std::string(56, ' '));
    EXPECT_EQ(Shown(Text_row(*run, 1), 5), "     ");   // "short" lies left of the view
    EXPECT_EQ(Video().cursor_col, 1 + 2);
    // Shift+Tab from 80 gives 72 (offset 0 again); from 10 it gives 0.
    run->Type(kKeyShiftTab);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Column_box(*run), "73");
    EXPECT_EQ(Text_row(*run, 0), line.substr(0, 78));
    run->Type(kKeyHome);
    Repeat(*run, kKeyRight, 10);
    run->Type(kKeyShiftTab);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Column_box(*run), "1");
    // Left at column 0 with offset 0 beeps; Backspace is Left and deletes nothing.
    const unsigned beeps = run->Beeps();
    run->Type(kKeyLeft);
    run->Type(kKeyBackspace);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Beeps(), beeps + 2);
    Cancel(*run);
}

TEST_F(Edit_test, Marking_closes_the_block_and_refuses_a_second_one) {
    Write_file(scratch.file("T.CDZ"), Numbered_lines(9));
    auto run = Start("T.CDZ");
    Repeat(*run, kKeyDown, 4);
    run->Type({kShiftDown, kShiftDown});   // marks 5 and 6; the cursor on 7
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "7");
    EXPECT_EQ(Text_attr(*run, 3), 0x9F);
    EXPECT_EQ(Text_attr(*run, 4), 0xF9);
    EXPECT_EQ(Text_attr(*run, 5), 0xF9);
    EXPECT_EQ(Text_attr(*run, 6), 0x9F);

    run->Type(kKeyDown);   // closes the block; the cursor on 8
    run->Type(kShiftDown);
    EXPECT_EQ(Message(*run), "Multiple blocks may not be marked.");
    EXPECT_EQ(run->Attr_at(23, 1), 0x4E);
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "8");
    EXPECT_EQ(Text_attr(*run, 7), 0x9F);

    // A marked line still unmarks.
    Repeat(*run, kKeyUp, 2);
    run->Type(kShiftUp);   // unmarks 6, on 5
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "5");
    EXPECT_EQ(Text_attr(*run, 4), 0xF9);
    EXPECT_EQ(Text_attr(*run, 5), 0x9F);
    // Shift+Up on the beginning marker and Shift+Down on the end marker beep.
    const unsigned beeps = run->Beeps();
    run->Type({kShiftHome, kShiftUp, kShiftEnd, kShiftDown});
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Beeps(), beeps + 2);
    Cancel(*run);
}

TEST_F(Edit_test, A_jump_away_while_marking_does_not_start_a_second_block) {
    Write_file(scratch.file("T.CDZ"), Numbered_lines(40));
    struct Case {
        const char* name;
        std::vector<uint16_t> away;   // from line 7, marking 5 and 6 still going on
        const char* line;             // where the refused Shift+Down leaves the cursor
    };
    const Case cases[] = {
        {"Shift+Home", {kShiftHome, kShiftDown}, "1"},   // over the beginning marker to line 1
        {"PgDn", {kKeyPgDn}, "15"},
    };
    for (const Case& c : cases) {
        auto run = Start("T.CDZ");
        Repeat(*run, kKeyDown, 4);
        run->Type({kShiftDown, kShiftDown});
        for (uint16_t key : c.away) run->Type(key);
        run->Type(kShiftDown);
        EXPECT_EQ(Message(*run), "Multiple blocks may not be marked.") << c.name;
        run->Type(kKeyEnter);
        ASSERT_TRUE(run->Wait_idle());
        EXPECT_EQ(Line_box(*run), c.line) << c.name;
        EXPECT_NE(Text_attr(*run, Video().cursor_row - 8), 0xF9) << c.name;
        Cancel(*run);
    }
    // Taken back beside the block (Find puts line 4 on the top row), marking goes on.
    auto run = Start("T.CDZ");
    Repeat(*run, kKeyDown, 4);
    run->Type({kShiftDown, kShiftDown, kShiftEnd});
    Command(*run, "f");
    Answer(*run, "line 4");
    run->Type(kShiftDown);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "5");
    for (int row = 0; row < 3; ++row) EXPECT_EQ(Text_attr(*run, row), 0xF9) << row;
    EXPECT_EQ(Text_attr(*run, 3), 0x9F);
    Cancel(*run);
}

TEST_F(Edit_test, Turning_back_while_marking_leaves_the_turning_line_marked) {
    Write_file(scratch.file("T.CDZ"), Numbered_lines(6));
    auto run = Start("T.CDZ");
    run->Type({kShiftDown, kShiftDown, kShiftUp});   // 1 and 2 marked, then 3; on 2
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "2");
    EXPECT_EQ(Text_attr(*run, 0), 0xF9);
    EXPECT_EQ(Text_attr(*run, 1), 0xF9);
    EXPECT_EQ(Text_attr(*run, 2), 0xF9);
    Cancel(*run);
}

TEST_F(Edit_test, Marker_jumps_keep_the_cursor_row) {
    Write_file(scratch.file("T.CDZ"), Numbered_lines(30));
    auto run = Start("T.CDZ");
    Repeat(*run, kKeyDown, 5);
    Repeat(*run, kKeyRight, 3);
    run->Type(kShiftHome);
    ASSERT_TRUE(run->Wait_idle());
    for (int row = 0; row < 5; ++row) EXPECT_EQ(Trimmed(Text_row(*run, row)), "") << row;
    EXPECT_EQ(Text_row(*run, 5), kBeginBanner);
    EXPECT_EQ(Trimmed(Text_row(*run, 6)), "line 1");
    EXPECT_EQ(Trimmed(Text_row(*run, 13)), "line 8");
    EXPECT_EQ(Line_box(*run), "");
    EXPECT_EQ(Video().cursor_row, 8 + 5);
    EXPECT_EQ(Video().cursor_col, 1 + 3);

    run->Type(kShiftEnd);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "line 26");
    EXPECT_EQ(Text_row(*run, 5), kEndBanner);
    EXPECT_EQ(Trimmed(Text_row(*run, 6)), "");
    Cancel(*run);
}

TEST_F(Edit_test, Scrolling_and_paging) {
    Write_file(scratch.file("T.CDZ"), Numbered_lines(40));
    auto run = Start("T.CDZ");
    Repeat(*run, kKeyDown, 14);   // past row 13: the window scrolls up one row
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "line 2");
    EXPECT_EQ(Trimmed(Text_row(*run, 13)), "line 15");
    EXPECT_EQ(Line_box(*run), "15");

    run->Type(kKeyPgDn);   // from the top line 2 forward 14: line 16 at row 0
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "line 16");
    EXPECT_EQ(Line_box(*run), "16");
    run->Type(kKeyPgDn);
    run->Type(kKeyPgDn);   // only 11 lines to the end marker: a beep, the end marker on top
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Text_row(*run, 0), kEndBanner);
    const unsigned beeps = run->Beeps();
    run->Type(kKeyPgDn);   // on the end marker
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Beeps(), beeps + 1);

    run->Type(kKeyPgUp);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "line 27");
    Repeat(*run, kKeyUp, 1);   // at row 0 the window scrolls down
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "line 26");
    EXPECT_EQ(Trimmed(Text_row(*run, 1)), "line 27");
    run->Type(kKeyPgUp);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "line 12");
    run->Type(kKeyEnter);   // column 0 and a line down; nothing split
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "13");
    Cancel(*run);
}

TEST_F(Edit_test, Insert_and_delete_line) {
    Write_file(scratch.file("T.CDZ"), Numbered_lines(20));
    auto run = Start("T.CDZ");
    Repeat(*run, kKeyDown, 2);
    Repeat(*run, kKeyRight, 4);
    run->Type(kShiftIns);   // after line 3, the rows above scroll up
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(Text_row(*run, 0)), "line 2");
    EXPECT_EQ(Trimmed(Text_row(*run, 1)), "line 3");
    EXPECT_EQ(Trimmed(Text_row(*run, 2)), "");
    EXPECT_EQ(Trimmed(Text_row(*run, 3)), "line 4");
    EXPECT_EQ(Line_box(*run), "4");
    EXPECT_EQ(Column_box(*run), "1");
    run->Type_text("new");
    run->Type(kKeyDown);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Line_box(*run), "5");   // renumbered after the new line

    run->Type(kShiftDel);   // line 4 of the file ("line 4") goes; the rows below move up
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(Trimmed(Text_row(*run, 3)), "line 5");
    EXPECT_EQ(Line_box(*run), "5");
    EXPECT_EQ(Trimmed(Text_row(*run, 13)), "line 15");

    run->Type(kShiftHome);
    run->Type(kShiftDel);
    EXPECT_EQ(Message(*run), "It is invalid to delete this line.");
    EXPECT_EQ(run->Attr_at(23, 1), 0x4E);
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    run->Type(kShiftEnd);
    run->Type(kShiftDel);
    EXPECT_EQ(Message(*run), "It is invalid to delete this line.");
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    run->Type(kShiftIns);
    EXPECT_EQ(Message(*run), "It is invalid to insert a record here.");
    run->Type(kKeyEnter);
    ASSERT_TRUE(run->Wait_idle());
    Exit(*run);
    std::string expected = "line 1\nline 2\nline 3\nnew\n";
    for (int i = 5; i <= 20; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(Scratch_file("T.CDZ"), expected);
}

TEST_F(Edit_test, Keys_without_a_character_beep_and_never_reach_the_text) {
    Write_file(scratch.file("T.CDZ"), "abc\n");
    auto run = Start("T.CDZ");
    const std::vector<uint16_t> keys = {
        0x3F00,   // F5
        0x1E00,   // Alt+A
        0x1E01,   // Ctrl+A
        0x7400,   // Ctrl+Right
        0x1C0A,   // Ctrl+Enter
        0x0E7F,   // Ctrl+Backspace
        0x5400,   // Shift+F1
    };
    const unsigned beeps = run->Beeps();
    for (uint16_t key : keys) run->Type(key);
    ASSERT_TRUE(run->Wait_idle());
    EXPECT_EQ(run->Beeps(), beeps + keys.size());
    EXPECT_EQ(Column_box(*run), "1");
    EXPECT_EQ(Shown(Text_row(*run, 0), 4), "abc ");
    Exit(*run);
    EXPECT_EQ(Scratch_file("T.CDZ"), "abc\n");
}

}  // namespace
