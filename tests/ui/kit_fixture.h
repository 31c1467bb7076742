// kit_fixture.h: a headless screen for kit tests, filled with a pattern so that restored
// cells are told apart from blanks, and readers of its cells.
#pragma once
#include <string>

#include "platform/video.h"
#include "tests/support/test_env.h"
#include "ui/kit.h"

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
