// dialogs_fixture.cpp: the dialogs' test fixture: a fresh kit state, keys and snapshots.
#include "tests/dialogs/dialogs_fixture.h"

#include <cstring>

#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/video.h"
#include "ui/kit.h"

namespace {

// Shared state between the hot key handler, which has no parameters to carry a result, and the
// tests, which read it through Snaps().
std::vector<Screen> snaps;

void Take_snapshot() {
    snaps.push_back(Dialogs_test::Now());
}

}  // namespace

std::string Screen::text(int row, int col, int len) const {
    std::string s;
    // The low byte is the character, the high byte its colour. Columns past 79 are cut, so col 75
    // with len 10 gives five characters; row is not checked.
    for (int c = col; c < col + len && c < 80; ++c) s += char(cells[row][c] & 0xFF);
    return s;
}

void Dialogs_test::SetUp() {
    Platform_test::SetUp();
    Kit_init();
    Close_all_windows();
    Remove_hot_key(kKeyF1);
    Set_hot_key(kSnap, Take_snapshot);
    Set_esc_flag(true);
    Set_help_category(0);
    // Drains categories saved by an earlier test, which could otherwise stand in when the current
    // one is 0.
    while (Restore_help_category() == 0) {}
    while (Key_waiting()) Read_key();
    for (auto& row : Video().cells)
        for (auto& cell : row) cell = Video_cell(' ', 0x07);
    snaps.clear();
}

void Dialogs_test::TearDown() {
    Close_all_windows();
    Remove_hot_key(kSnap);
    Platform_test::TearDown();
}

static void Push_key(uint16_t key) {
    Input_event ev{};
    ev.kind = Input_event::Kind::key;
    ev.key = key;
    Kbd_push(ev);
}

void Dialogs_test::Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) Push_key(k);
}

void Dialogs_test::Type(const char* text) {
    // Without the cast, a signed char such as 0xC4 would widen to 0xFFC4, a different key.
    for (const char* p = text; *p; ++p) Push_key(uint8_t(*p));
}

Screen Dialogs_test::Now() {
    Screen s;
    // A copy, so later drawing leaves the snapshot unchanged.
    std::memcpy(s.cells, Video().cells, sizeof s.cells);
    return s;
}

std::vector<Screen>& Dialogs_test::Snaps() {
    return snaps;
}

unsigned Dialogs_test::Beeps() {
    return Terminal_beep_count();
}
