// dialogs_fixture.h: the screen and keys of the kit's dialogs under test: keys pushed into the
// keyboard ring before the dialog reads them, and snapshots of video memory taken while a
// dialog waits (the snapshot key is a hot key, so it never reaches the dialog).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

constexpr uint16_t kSnap = 0x4400;  // F10: takes a snapshot wherever a key is read

struct Screen {
    uint16_t cells[25][80];
    std::string text(int row, int col, int len) const;  // characters only
    uint8_t attr(int row, int col) const { return uint8_t(cells[row][col] >> 8); }
    bool has(int row, const std::string& s) const {
        return text(row, 0, 80).find(s) != std::string::npos;
    }
    int find(int row, const std::string& s) const { return int(text(row, 0, 80).find(s)); }
};

class Dialogs_test : public Platform_test {
  public:
    // Keys in the keyboard ring, in order; a string types its characters.
    static void Keys(std::initializer_list<uint16_t> keys);
    static void Type(const char* text);
    static Screen Now();
    static std::vector<Screen>& Snaps();
    static unsigned Beeps();

  protected:
    void SetUp() override;
    void TearDown() override;
};
