// kit_fixture.h: a headless screen for kit tests, filled with a pattern so that restored
// cells are told apart from blanks, and readers of its cells.
#pragma once
#include <array>
#include <string>

#include "platform/keyboard.h"
#include "platform/video.h"
#include "tests/support/test_env.h"
#include "ui/kit.h"

using Screen = std::array<uint16_t, kScreenRows * kScreenCols>;
Screen Snapshot();   // every cell of video memory, row by row
Input_event Key_event(uint16_t key);
Input_event Mouse_event(uint8_t buttons, int dx, int dy);

class Kit_test : public Platform_test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The pattern cell at (row, col) as the screen held it before any window.
    static uint16_t Pattern(int row, int col);
    static std::string Text(int row, int col, int len);   // characters of a screen row
    static uint8_t Attr(int row, int col);
    static uint8_t Char(int row, int col);
};
