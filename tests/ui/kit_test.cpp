// kit_test.cpp: windows, borders, output and the key reader of the window kit against the
// headless screen.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/keyboard.h"
#include "tests/ui/kit_fixture.h"

namespace {

// A window's outer rectangle with the cells it showed while it was on top.
struct Image {
    int top, left, bottom, right;
    Screen cells;
};

Image Take_image(int top, int left, int bottom, int right) { return {top, left, bottom, right, Snapshot()}; }

// What the screen must show: `base` with the images laid on it from the first.
Screen Compose(const Screen& base, const std::vector<const Image*>& images) {
    Screen s = base;
    for (const Image* im : images)
        for (int r = im->top; r <= im->bottom; ++r)
            for (int c = im->left; c <= im->right; ++c) s[r * kScreenCols + c] = im->cells[r * kScreenCols + c];
    return s;
}

}  // namespace

// Corners, top line, bottom line, left and right side of each box style.
TEST_F(Kit_test, BoxStylesDrawTheirCharactersAndRestoreTheScreen) {
    struct Case {
        int box;
        uint8_t tl, tr, bl, br, top, bottom, left, right;
    };
    const Case cases[] = {
        {kBoxSingle, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xC4, 0xB3, 0xB3},
        {kBoxDouble, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA},
        {kBoxDoubleVertical, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xC4, 0xBA, 0xBA},
        {kBoxDoubleHorizontal, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xCD, 0xB3, 0xB3},
        {kBoxBlock, 0xDC, 0xDC, 0xDF, 0xDF, 0xDC, 0xDF, 0xDB, 0xDB},
    };
    Screen before = Snapshot();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.box);
        ASSERT_GT(Open_window(2, 3, 5, 10, k.box, 0x1E, 0x71), 0);
        EXPECT_EQ(Window_rows(), 2);
        EXPECT_EQ(Window_cols(), 6);
        const uint8_t want[4][4] = {{2, 3, k.tl}, {2, 10, k.tr}, {5, 3, k.bl}, {5, 10, k.br}};
        for (const auto& w : want) EXPECT_EQ(Char(w[0], w[1]), w[2]);
        for (int c = 4; c <= 9; ++c) {
            EXPECT_EQ(Char(2, c), k.top);
            EXPECT_EQ(Char(5, c), k.bottom);
        }
        for (int r = 3; r <= 4; ++r) {
            EXPECT_EQ(Char(r, 3), k.left);
            EXPECT_EQ(Char(r, 10), k.right);
            EXPECT_EQ(Text(r, 4, 6), "      ");
            EXPECT_EQ(Attr(r, 4), 0x71);
            EXPECT_EQ(Attr(r, 3), 0x1E);
        }
        EXPECT_EQ(Attr(2, 3), 0x1E);
        EXPECT_EQ(Attr(5, 10), 0x1E);
        EXPECT_EQ(Close_window(), 0);
        EXPECT_EQ(Snapshot(), before);
    }

    // No border: the whole rectangle is inner area.
    ASSERT_GT(Open_window(2, 3, 5, 10, kBoxNone, 0x1E, 0x71), 0);
    EXPECT_EQ(Window_rows(), 4);
    EXPECT_EQ(Window_cols(), 8);
    EXPECT_EQ(Text(2, 3, 8), "        ");
    EXPECT_EQ(Attr(2, 3), 0x71);
    EXPECT_EQ(Attr(5, 10), 0x71);
    EXPECT_EQ(Char(2, 2), uint8_t(Pattern(2, 2)));
    EXPECT_EQ(Char(6, 11), uint8_t(Pattern(6, 11)));
    Close_window();
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(Kit_test, WindowsThatCannotOpenAreRefused) {
    EXPECT_EQ(Open_window(20, 0, 25, 10, kBoxSingle, 0x1F, 0x1F), 0);   // below the screen
    EXPECT_EQ(Open_window(0, 70, 3, 80, kBoxSingle, 0x1F, 0x1F), 0);    // right of it
    EXPECT_EQ(Open_window(5, 5, 6, 20, kBoxSingle, 0x1F, 0x1F), 0);     // border without inner row
    EXPECT_EQ(Open_window(5, 5, 9, 4, kBoxNone, 0x1F, 0x1F), 0);        // left beyond right
    EXPECT_EQ(Open_window(5, 5, 9, 9, 6, 0x1F, 0x1F), 0);               // no such box style
    int one_cell = Open_window(24, 79, 24, 79, kBoxNone, 0x1F, 0x1F);
    EXPECT_GT(one_cell, 0);
    EXPECT_EQ(Active_window(), one_cell);
    Close_all_windows();
    EXPECT_EQ(Active_window(), 0);
    EXPECT_EQ(Close_window(), -1);

    // The stack holds at least 50 windows, each with its own handle.
    std::vector<int> handles;
    for (int i = 0; i < 50; ++i) handles.push_back(Open_window(i % 20, i, i % 20 + 4, i + 20, i % 6, 0x1F, 0x17));
    for (int i = 0; i < 50; ++i) {
        ASSERT_GT(handles[i], 0) << i;
        if (i) {
            EXPECT_NE(handles[i], handles[i - 1]);
        }
    }
    EXPECT_EQ(Active_window(), handles.back());
    Close_all_windows();
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) ASSERT_EQ(Video().cells[r][c], Pattern(r, c));
}

TEST_F(Kit_test, TitlesAndHintsGoIntoTheBorder) {
    // Outer columns 10 to 29: the border line between the corners is columns 11 to 28.
    ASSERT_GT(Open_window(5, 10, 10, 29, kBoxSingle, 0x2E, 0x2F), 0);
    EXPECT_EQ(Write_title("[ Help ]", Border::top, Align::centre, 0x2E), 0);
    EXPECT_EQ(Text(5, 10, 20), "\xDA\xC4\xC4\xC4\xC4\xC4[ Help ]\xC4\xC4\xC4\xC4\xC4\xBF");
    EXPECT_EQ(Write_title("L", Border::bottom, Align::left, 0x4E), 0);
    EXPECT_EQ(Write_title("R", Border::bottom, Align::right, 0x4E), 0);
    EXPECT_EQ(Write_border_at("PgDn", Border::bottom, 12, 0x1F), 0);
    EXPECT_EQ(Text(10, 10, 20), "\xC0L\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4PgDn\xC4R\xD9");
    EXPECT_EQ(Attr(10, 11), 0x4E);
    EXPECT_EQ(Attr(10, 23), 0x1F);
    EXPECT_EQ(Attr(10, 27), 0x2E);

    // Wider than the border line, or running into the corner: refused, nothing written.
    Screen before = Snapshot();
    EXPECT_EQ(Write_title("0123456789012345678", Border::top, Align::left, 0x4E), -1);
    EXPECT_EQ(Write_border_at("PgDn", Border::bottom, 15, 0x4E), -1);
    EXPECT_EQ(Write_border_at("PgDn", Border::bottom, -1, 0x4E), -1);
    EXPECT_EQ(Snapshot(), before);

    ASSERT_GT(Open_window(12, 10, 14, 29, kBoxNone, 0x2E, 0x2F), 0);
    EXPECT_EQ(Write_title("x", Border::top, Align::left, 0x2E), -1);
}

TEST_F(Kit_test, ClosingNestedWindowsRestoresEachLayer) {
    Screen background = Snapshot();
    Video().cursor_row = 3;
    Video().cursor_col = 4;
    ASSERT_GT(Open_window(2, 2, 10, 40, kBoxDouble, 0x1F, 0x1F), 0);
    Write_at(0, 0, 0x1E, "first");
    Place_cursor(1, 1);
    Screen with_first = Snapshot();
    ASSERT_GT(Open_window(6, 20, 15, 60, kBoxSingle, 0x4E, 0x4E), 0);
    EXPECT_EQ(Video().cursor_row, 7);   // the new window's home
    EXPECT_EQ(Video().cursor_col, 21);
    Write_centred(2, 0x4F, "second");
    ASSERT_GT(Open_window(0, 0, 24, 79, kBoxNone, 0x07, 0x07), 0);
    Write_at(0, 0, 0x07, "third");

    Close_window();
    Close_window();
    EXPECT_EQ(Snapshot(), with_first);
    EXPECT_EQ(Video().cursor_row, 4);   // where the first window's cursor was
    EXPECT_EQ(Video().cursor_col, 4);
    Close_window();
    EXPECT_EQ(Snapshot(), background);
    EXPECT_EQ(Video().cursor_row, 3);
    EXPECT_EQ(Video().cursor_col, 4);
}

TEST_F(Kit_test, ActivatingACoveredWindowKeepsEveryWindowExact) {
    Screen background = Snapshot();
    int a = Open_window(2, 2, 8, 30, kBoxSingle, 0x1F, 0x1F);
    Window_puts("window A\nsecond line");
    Image image_a = Take_image(2, 2, 8, 30);
    int b = Open_window(5, 20, 12, 50, kBoxDouble, 0x4E, 0x4E);
    Write_centred(1, 0x4F, "window B");
    Image image_b = Take_image(5, 20, 12, 50);
    int c = Open_window(10, 40, 15, 70, kBoxBlock, 0x2E, 0x2F);
    Write_at(0, 0, 0x2F, "window C");
    Image image_c = Take_image(10, 40, 15, 70);

    ASSERT_EQ(Activate_window(a), 0);
    EXPECT_EQ(Active_window(), a);
    EXPECT_EQ(Snapshot(), Compose(background, {&image_b, &image_c, &image_a}));
    // Output goes to A, at its own cursor.
    Window_puts(" more");
    EXPECT_EQ(Text(4, 3, 16), "second line more");
    image_a = Take_image(2, 2, 8, 30);

    ASSERT_EQ(Activate_window(b), 0);
    EXPECT_EQ(Snapshot(), Compose(background, {&image_c, &image_a, &image_b}));
    EXPECT_EQ(Activate_window(b), 0);   // already in front: nothing moves
    EXPECT_EQ(Snapshot(), Compose(background, {&image_c, &image_a, &image_b}));
    EXPECT_EQ(Activate_window(9999), -1);

    Close_window();
    EXPECT_EQ(Active_window(), a);
    EXPECT_EQ(Snapshot(), Compose(background, {&image_c, &image_a}));
    Close_window();
    EXPECT_EQ(Active_window(), c);
    EXPECT_EQ(Snapshot(), Compose(background, {&image_c}));
    Close_window();
    EXPECT_EQ(Snapshot(), background);
}

TEST_F(Kit_test, WriteOperationsRefuseTextThatDoesNotFit) {
    EXPECT_EQ(Write_at(0, 0, 0x1F, "x"), -1);   // no window
    EXPECT_EQ(Window_puts("x"), -1);
    ASSERT_GT(Open_window(3, 5, 5, 16, kBoxSingle, 0x1F, 0x17), 0);   // 1 row of 10
    Screen before = Snapshot();
    EXPECT_EQ(Write_centred(0, 0x4E, "01234567890"), -1);
    EXPECT_EQ(Write_at(0, 8, 0x4E, "abc"), -1);
    EXPECT_EQ(Write_at(1, 0, 0x4E, "a"), -1);
    EXPECT_EQ(Write_at(0, -1, 0x4E, "a"), -1);
    EXPECT_EQ(Write_char_at(0, 10, 0x4E, 'a'), -1);
    EXPECT_EQ(Place_cursor(0, 10), -1);
    EXPECT_EQ(Snapshot(), before);

    EXPECT_EQ(Write_centred(0, 0x4E, "abcd"), 0);
    EXPECT_EQ(Text(4, 6, 10), "   abcd   ");
    EXPECT_EQ(Write_centred(0, 0x4E, "0123456789"), 0);
    EXPECT_EQ(Text(4, 6, 10), "0123456789");
    EXPECT_EQ(Write_char_at(0, 9, 0x1E, 0x10), 0);
    uint8_t attr = 0;
    EXPECT_EQ(Read_char_at(0, 9, &attr), 0x10);
    EXPECT_EQ(attr, 0x1E);
}

// Fill, box and line inside a window, in window coordinates.
TEST_F(Kit_test, RegionsBoxesAndLinesInsideTheWindow) {
    ASSERT_GT(Open_window(2, 2, 9, 21, kBoxSingle, 0x1F, 0x1F), 0);   // inner rows 3-8, cols 3-20
    EXPECT_EQ(Fill_region(0, 0, 1, 17, ' ', 0x4F), 0);
    EXPECT_EQ(Attr(3, 3), 0x4F);
    EXPECT_EQ(Attr(4, 20), 0x4F);
    EXPECT_EQ(Attr(5, 3), 0x1F);
    EXPECT_EQ(Draw_box(2, 0, 5, 17, kBoxDouble, 0x1E), 0);
    EXPECT_EQ(Text(5, 3, 18), "\xC9" + std::string(16, '\xCD') + "\xBB");
    EXPECT_EQ(Text(6, 3, 18), "\xBA" + std::string(16, ' ') + "\xBA");
    EXPECT_EQ(Text(8, 3, 18), "\xC8" + std::string(16, '\xCD') + "\xBC");
    EXPECT_EQ(Attr(8, 20), 0x1E);
    EXPECT_EQ(Draw_hline(3, 1, 16, kBoxSingle, 0x1E), 0);
    EXPECT_EQ(Text(6, 3, 18), "\xBA" + std::string(16, '\xC4') + "\xBA");

    Screen before = Snapshot();
    EXPECT_EQ(Fill_region(0, 0, 6, 17, ' ', 0x4F), -1);   // one row too many
    EXPECT_EQ(Draw_box(0, 0, 5, 18, kBoxSingle, 0x4F), -1);
    EXPECT_EQ(Draw_box(0, 0, 5, 17, kBoxNone, 0x4F), -1);
    EXPECT_EQ(Draw_hline(0, 2, 17, kBoxSingle, 0x4F), -1);
    EXPECT_EQ(Snapshot(), before);
}

// Window text output in a borderless window of 3 rows and 10 columns at rows 10-12,
// columns 20-29, text attribute 0x17.
TEST_F(Kit_test, WindowTextOutputControlCharactersAndCursorSequences) {
    struct Case {
        const char* text;
        const char* rows[3];
        int row, col;   // window cursor afterwards
    };
    const Case cases[] = {
        {"abc", {"abc", "", ""}, 0, 3},
        {"abc\rX", {"Xbc", "", ""}, 0, 1},
        {"ab\ncd", {"ab", "cd", ""}, 1, 2},
        {"abc\b\bX", {"aXc", "", ""}, 0, 2},
        {"\bX", {"X", "", ""}, 0, 1},
        {"a\n\bX", {"a        X", "", ""}, 0, 9},
        {"a\tb\tc", {"a       b", "c", ""}, 1, 1},
        {"0123456789AB", {"0123456789", "AB", ""}, 1, 2},
        {"0123456789\bX", {"012345678X", "", ""}, 0, 9},
        {"1\n2\n3\n4", {"2", "3", "4"}, 2, 1},
        {"1\n2\n3\n", {"1", "2", "3"}, 2, 0},   // no scroll until something is written below
        {"1\n2\n3\n\n\nX", {"", "", "X"}, 2, 1},
        {"\x1b" "C\x05X", {"     X", "", ""}, 0, 6},
        {"\x1b" "c\x03X", {"   X", "", ""}, 0, 4},
        {"ab\x1bR\x02X", {"ab", "", "  X"}, 2, 3},
        {"\x1b" "C\x0aX", {"X", "", ""}, 0, 1},   // outside the window: ignored
        {"\x1b" "D*\x04", {"****", "", ""}, 0, 4},
        {"\x1b" "D=\x0c", {"==========", "==", ""}, 1, 2},
        {"abcdef\x1b" "C\x02\x1b" "EL", {"ab", "", ""}, 0, 2},
        {"aaaa\nbbbb\ncccc\x1bR\x01\x1b" "C\x02\x1b" "ES", {"aaaa", "bb", ""}, 1, 2},
        {"aaaa\nbb\x1b" "EWX", {"X", "", ""}, 0, 1},
        {"\x1bQX", {"X", "", ""}, 0, 1},   // unknown sequence letter dropped
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(k.text)));
        ASSERT_GT(Open_window(10, 20, 12, 29, kBoxNone, 0x17, 0x17), 0);
        EXPECT_EQ(Window_puts(k.text), 0);
        for (int r = 0; r < 3; ++r) {
            std::string want = std::string(k.rows[r]) + std::string(10 - std::strlen(k.rows[r]), ' ');
            EXPECT_EQ(Text(10 + r, 20, 10), want) << "row " << r;
            for (int c = 0; c < 10; ++c) EXPECT_EQ(Attr(10 + r, 20 + c), 0x17);
        }
        int row = -1, col = -1;
        Window_cursor(&row, &col);
        EXPECT_EQ(row, k.row);
        EXPECT_EQ(col, k.col);
        EXPECT_EQ(Video().cursor_row, 10 + k.row);
        EXPECT_EQ(Video().cursor_col, 20 + k.col);
        Close_window();
        EXPECT_EQ(Char(11, 25), uint8_t(Pattern(11, 25)));
    }
}

// Attribute sequences from the text attribute 0x17: the attribute of the X written after them.
TEST_F(Kit_test, WindowTextOutputAttributeSequences) {
    struct Case {
        const char* text;
        uint8_t attr;
    };
    const Case cases[] = {
        {"\x1b+X", 0x18},
        {"\x1b-X", 0x16},
        {"\x1b" "A\x4eX", 0x4E},
        {"\x1b" "F\x0cX", 0x14},   // foreground from bits 0-2 only
        {"\x1b" "B\xe5X", 0x67},   // background from bits 4-6 only
        {"\x1bIX", 0x1F},
        {"\x1bLX", 0x97},
        {"\x1bXX", 0x71},
        {"\x1b" "A\x9e\x1bXX", 0xE9},   // swap keeps intensity and blink in place
        {"\x1b" "A\x1f\x1bI\x1b+X", 0x18},
        {"\x1bi\x1blX", 0x9F},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(k.text)));
        ASSERT_GT(Open_window(10, 20, 12, 29, kBoxNone, 0x17, 0x17), 0);
        Window_puts(k.text);
        EXPECT_EQ(Text(10, 20, 2), "X ");
        EXPECT_EQ(Attr(10, 20), k.attr);
        EXPECT_EQ(Text_attr(), k.attr);
        Close_window();
    }

    // A sequence cut between two calls goes on in the next; clearing uses the text attribute.
    ASSERT_GT(Open_window(10, 20, 12, 29, kBoxNone, 0x17, 0x17), 0);
    Window_puts("\x1b");
    Window_puts("A");
    Window_puts("\x4e" "X\x1b" "E");
    Window_puts("S");
    EXPECT_EQ(Attr(10, 20), 0x4E);
    EXPECT_EQ(Attr(10, 21), 0x4E);
    EXPECT_EQ(Attr(12, 29), 0x4E);
    EXPECT_EQ(Char(10, 20), 'X');

    // BEL beeps and writes nothing.
    unsigned beeps = Bios().beeps.load();
    Window_puts("\a");
    EXPECT_EQ(Bios().beeps.load(), beeps + 1);
    EXPECT_EQ(Text(10, 20, 2), "X ");
}

TEST_F(Kit_test, FormattedWriteAtTheWindowCursor) {
    ASSERT_GT(Open_window(23, 2, 23, 14, kBoxNone, 0xF9, 0xF9), 0);
    Write_at(0, 1, 0xF9, "Line:");
    Place_cursor(0, 7);
    EXPECT_EQ(Write_formatted("%5u", 123u), 0);
    EXPECT_EQ(Text(23, 2, 13), " Line:   123 ");
    Place_cursor(0, 0);
    std::string long_text(300, 'y');
    Write_formatted("%s", long_text.c_str());   // longer than the small buffer, wraps and scrolls
    EXPECT_EQ(Text(23, 2, 13), std::string(1, 'y') + std::string(12, ' '));
}

TEST_F(Kit_test, ScrollRegionMovesRowsByOne) {
    auto fill = [] {
        for (int r = 0; r < 5; ++r) Write_at(r, 0, 0x9F, std::string("row").append(1, char('0' + r)).c_str());
    };
    auto rows = [] {
        std::vector<std::string> out;
        for (int r = 0; r < 5; ++r) out.push_back(Text(8 + r, 1, 4));
        return out;
    };
    ASSERT_GT(Open_window(8, 1, 12, 78, kBoxNone, 0x9F, 0x9F), 0);
    fill();
    EXPECT_EQ(Scroll_region(1, 3, true, 0x4E), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"row0", "row2", "row3", "    ", "row4"}));
    EXPECT_EQ(Attr(11, 1), 0x4E);
    EXPECT_EQ(Attr(11, 78), 0x4E);
    EXPECT_EQ(Attr(12, 1), 0x9F);
    fill();
    EXPECT_EQ(Scroll_region(1, 3, false, 0x9F), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"row0", "    ", "row1", "row2", "row4"}));
    fill();
    EXPECT_EQ(Scroll_region(4, 4, true, 0x9F), 0);   // a region of one row is cleared
    EXPECT_EQ(rows(), (std::vector<std::string>{"row0", "row1", "row2", "row3", "    "}));
    EXPECT_EQ(Char(7, 1), uint8_t(Pattern(7, 1)));   // outside the window nothing moved
    EXPECT_EQ(Char(13, 1), uint8_t(Pattern(13, 1)));

    EXPECT_EQ(Scroll_region(3, 5, true, 0x9F), -1);
    EXPECT_EQ(Scroll_region(3, 2, true, 0x9F), -1);
    EXPECT_EQ(Scroll_region(-1, 2, true, 0x9F), -1);
}

TEST_F(Kit_test, CursorPlacementAndShapes) {
    ASSERT_GT(Open_window(8, 1, 21, 78, kBoxSingle, 0x9F, 0x9F), 0);
    EXPECT_EQ(Place_cursor(3, 10), 0);
    EXPECT_EQ(Video().cursor_row, 12);
    EXPECT_EQ(Video().cursor_col, 12);

    Insert_cursor();
    EXPECT_EQ(Video().cursor_start, 1);
    EXPECT_EQ(Video().cursor_end, 7);
    Hide_cursor();
    EXPECT_EQ(Video().cursor_visible, 0);
    Show_cursor();
    EXPECT_EQ(Video().cursor_visible, 1);
    EXPECT_EQ(Video().cursor_start, 1);
    EXPECT_EQ(Video().cursor_end, 7);
    Hide_cursor();
    Overtype_cursor();   // chosen while hidden: shown when the cursor comes back
    Show_cursor();
    EXPECT_EQ(Video().cursor_start, 6);
    EXPECT_EQ(Video().cursor_end, 7);
    EXPECT_EQ(Video().cursor_visible, 1);
}

TEST_F(Kit_test, MonochromeAdapterMapsAttributes) {
    setenv("CADNZ_ADAPTER", "mda", 1);
    Kit_init();
    unsetenv("CADNZ_ADAPTER");
    EXPECT_EQ(Kit_adapter(), Adapter::mda);
    const uint8_t cases[][2] = {
        {0x1F, 0x0F}, {0x1E, 0x0F}, {0x4E, 0x0F}, {0x9F, 0x0F}, {0x17, 0x07}, {0x07, 0x07},
        {0xF1, 0x70}, {0xF0, 0x70}, {0xF9, 0x70}, {0x70, 0x70}, {0x01, 0x01}, {0x09, 0x09},
        {0x00, 0x00},
    };
    ASSERT_GT(Open_window(0, 0, 0, 79, kBoxNone, 0x1F, 0x1F), 0);
    for (const auto& k : cases) {
        Write_char_at(0, 0, k[0], 'x');
        EXPECT_EQ(Attr(0, 0), k[1]) << std::hex << int(k[0]);
    }
    Close_window();

    Bios().video_port_base = 0x3B4;   // the BIOS says monochrome
    Kit_init();
    EXPECT_EQ(Kit_adapter(), Adapter::mda);
    Bios().video_port_base = 0x3D4;
    Kit_init();
    EXPECT_EQ(Kit_adapter(), Adapter::vga);
    EXPECT_EQ(Kit_map_attr(0xF1), 0xF1);
    setenv("CADNZ_ADAPTER", "cga", 1);
    Kit_init();
    unsetenv("CADNZ_ADAPTER");
    EXPECT_EQ(Kit_adapter(), Adapter::cga);
    Kit_set_snow_check(true);
    EXPECT_TRUE(Kit_snow_check());
    Kit_set_snow_check(false);
    Bios().video_port_base = 0x3D4;
    Kit_init();
}

namespace {
int hot_runs = 0;
uint16_t key_seen_by_hot_action = 0;
void Count_hot() { ++hot_runs; }
// A hot key whose action reads a key itself, as the help window does.
void Read_inside_hot() { key_seen_by_hot_action = Read_key(); }
}  // namespace

TEST_F(Kit_test, KeyReaderQueueFirstThenTypedKeys) {
    Kbd_push(Key_event(0x1265));   // 'e' typed
    Queue_key(0x2D78);
    Queue_key(kKeyF1);
    EXPECT_TRUE(Key_waiting());
    EXPECT_EQ(Read_key(), 0x2D78);
    EXPECT_EQ(Read_key(), kKeyF1);
    EXPECT_EQ(Read_key(), 0x1265);
    EXPECT_FALSE(Key_waiting());

    // Discarding drops typed keys and waiting mouse keys, never the queue.
    Kbd_push(Key_event(0x1265));
    Kbd_push(Mouse_event(0, 3, 0));
    Queue_key(kKeyEnter);
    EXPECT_TRUE(Key_waiting());   // may already have turned the mouse report into keys
    Discard_keys();
    EXPECT_EQ(Read_key(), kKeyEnter);
    EXPECT_FALSE(Key_waiting());
}

TEST_F(Kit_test, HotKeysRunTheirActionAndAreNotReturned) {
    hot_runs = 0;
    ASSERT_EQ(Set_hot_key(0x3C00, Count_hot), 0);   // F2
    Kbd_push(Key_event(0x3C00));
    Kbd_push(Key_event(0x1265));
    EXPECT_EQ(Read_key(), 0x1265);
    EXPECT_EQ(hot_runs, 1);

    Queue_key(0x3C00);   // a queued hot key runs too
    EXPECT_FALSE(Key_waiting());   // run here: Read_key would have to wait
    EXPECT_EQ(hot_runs, 2);

    // An action that reads a key takes the next one; the reader then waits for another.
    ASSERT_EQ(Set_hot_key(0x3C00, Read_inside_hot), 0);
    Kbd_push(Key_event(0x3C00));
    Kbd_push(Key_event(0x011B));
    Kbd_push(Key_event(0x1C0D));
    EXPECT_EQ(Read_key(), 0x1C0D);
    EXPECT_EQ(key_seen_by_hot_action, 0x011B);

    EXPECT_EQ(Remove_hot_key(0x3C00), 0);
    EXPECT_EQ(Remove_hot_key(0x3C00), -1);
    Kbd_push(Key_event(0x3C00));
    EXPECT_EQ(Read_key(), 0x3C00);

    // 32 hot keys at once; a 33rd is refused, changing the action of one set is not.
    for (uint16_t k = 0x6800; k < 0x6820; ++k) ASSERT_EQ(Set_hot_key(k, Count_hot), 0) << k;
    EXPECT_EQ(Set_hot_key(0x6900, Count_hot), -1);
    EXPECT_EQ(Set_hot_key(0x6805, Read_inside_hot), 0);
    for (uint16_t k = 0x6800; k < 0x6820; ++k) Remove_hot_key(k);
}

TEST_F(Kit_test, MouseReportsBecomeKeys) {
    const uint16_t end = 0x1F73;   // 's' after the mouse keys: nothing more came from the mouse
    Kbd_push(Mouse_event(0, 2, -1));   // two cells right, one up
    Kbd_push(Mouse_event(1, 0, 0));    // left pressed
    Kbd_push(Mouse_event(1, 0, 1));    // still held, moved down: no second Enter
    Kbd_push(Mouse_event(0, 0, 0));    // released
    Kbd_push(Mouse_event(2, -1, 0));   // right pressed after one cell left
    Kbd_push(Mouse_event(0, 0, 0));
    Kbd_push(Key_event(end));
    std::vector<uint16_t> keys;
    for (uint16_t k = 0; k != end;) keys.push_back(k = Read_key());
    EXPECT_EQ(keys, (std::vector<uint16_t>{kKeyRight, kKeyRight, kKeyUp, kKeyEnter, kKeyDown, kKeyLeft, kKeyEsc, end}));

    // Key_waiting does not count a report that makes no key.
    Kbd_push(Mouse_event(0, 0, 0));
    EXPECT_FALSE(Key_waiting());
}

TEST_F(Kit_test, EscFlagAndHelpState) {
    EXPECT_TRUE(Esc_flag());
    Set_esc_flag(false);
    EXPECT_FALSE(Esc_flag());
    Set_esc_flag(true);

    Set_help_category(7);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Save_help_category(), 0);
        Set_help_category(uint16_t(100 + i));
    }
    EXPECT_EQ(Save_help_category(), -1);   // a 21st save is refused
    EXPECT_EQ(Saved_help_category(), 118);
    for (int i = 19; i >= 0; --i) {
        ASSERT_EQ(Restore_help_category(), 0);
        EXPECT_EQ(Help_category(), i ? 100 + i - 1 : 7);
    }
    EXPECT_EQ(Restore_help_category(), -1);
    EXPECT_EQ(Help_category(), 7);
    EXPECT_EQ(Saved_help_category(), 0);

    Set_help("/tmp/Some/cadnz.hlp", 0x3B00, 0x2E, 0x2F, 0x2F, 0xF2);
    EXPECT_STREQ(Help().path, "/TMP/SOME/CADNZ.HLP");
    EXPECT_EQ(Help().key, 0x3B00);
    EXPECT_EQ(Help().select_attr, 0xF2);
    Set_help("/tmp/x.hlp", 0x3C00, 0x2E, 0x2F, 0x2F, 0xF2);   // another key: F1 is released
    EXPECT_EQ(Remove_hot_key(0x3B00), -1);
    EXPECT_EQ(Remove_hot_key(0x3C00), 0);
}
