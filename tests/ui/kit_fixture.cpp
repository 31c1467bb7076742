// kit_fixture.cpp: the patterned headless screen of the kit tests.
#include "tests/ui/kit_fixture.h"

#include <cstring>

#include "platform/keyboard.h"

// Gives the kit tests a screen whose every cell is known beforehand, and made-up input events.
// SetUp starts the kit and then paints the pattern; tests can compare a Snapshot or single cells
// with what Pattern computes for the same place.
Screen Snapshot() {
    Screen s;
    std::memcpy(s.data(), Video().cells, sizeof Video().cells);
    return s;
}

Input_event Key_event(uint16_t key) {
    Input_event ev{};
    ev.kind = Input_event::Kind::key;
    ev.key = key;
    return ev;
}

Input_event Mouse_event(uint8_t buttons, int dx, int dy) {
    Input_event ev{};
    ev.kind = Input_event::Kind::mouse;
    ev.buttons = buttons;
    // Movement must fit -128 to 127, or the cast changes it.
    ev.dx = int8_t(dx);
    ev.dy = int8_t(dy);
    return ev;
}

void Kit_test::SetUp() {
    Platform_test::SetUp();
    Kit_init();
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) Video().cells[r][c] = Pattern(r, c);
}

void Kit_test::TearDown() {
    // The kit's state lives for the process: leave it as a new program finds it.
    Close_all_windows();
    while (Key_waiting()) Read_key();
    Platform_test::TearDown();
}

uint16_t Kit_test::Pattern(int row, int col) {
    // Neighbouring cells differ in letter and attribute: row 0, column 27 holds 'b' with attribute
    // 0x2B.
    return Video_cell(uint8_t('a' + (row * kScreenCols + col) % 26), uint8_t(0x10 + row + col));
}

std::string Kit_test::Text(int row, int col, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += char(Char(row, col + i));
    return s;
}

// The attribute is the cell's high byte, the character its low one.
uint8_t Kit_test::Attr(int row, int col) { return uint8_t(Video().cells[row][col] >> 8); }
uint8_t Kit_test::Char(int row, int col) { return uint8_t(Video().cells[row][col]); }
