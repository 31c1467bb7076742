// screens.cpp: the launcher's start and exit (Esc flag, blink switch, cursor, help) and its
// title screen: the red title band with the logo, the blue main area with its rules.
#include <cstring>

#include "launcher/launcher.h"
#include "platform/bios.h"
#include "platform/handoff.h"
#include "platform/ports.h"
#include "platform/video.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

Launcher_state launcher;

constexpr uint8_t kMainAttr = 0x1F;    // bright white on blue
constexpr uint8_t kBandAttr = 0x4F;    // bright white on red: the title band
constexpr uint8_t kBandBoxAttr = 0x4E; // yellow on red: its box and texts

// CP437 line characters.
constexpr uint8_t kHorizontal = 0xC4, kVertical = 0xB3, kTopLeft = 0xDA, kTopRight = 0xBF,
                  kBottomLeft = 0xC0, kBottomRight = 0xD9, kTeeRight = 0xC3, kTeeLeft = 0xB4;

// The product name in double lines, three rows of six letters three cells wide:
// C A D E N Z.
constexpr const char* kLogo[3] = {
    "\xC9\xCD\xCD \xC9\xCD\xBB \xCB\xCD\xBB \xC9\xCD\xCD \xC9\xBB\xC9 \xCD\xCD\xBB",
    "\xBA   \xCC\xCD\xB9 \xBA \xBA \xCC\xCD  \xBA\xBA\xBA \xC9\xCD\xBC",
    "\xC8\xCD\xCD \xCA \xCA \xCA\xCD\xBC \xC8\xCD\xCD \xBC\xC8\xBC \xC8\xCD\xCD",
};
constexpr int kLogoRow = 1, kLogoCol = 9;
constexpr const char* kVersion = "Cadenz Version 2.1a";
constexpr const char* kNotice[2] = {"Music composition for the synthesizer",
                                    "Write it, edit it, hear it."};

// Video BIOS interrupt 10h, AX = 1003h: BL = 0 bright backgrounds, BL = 1 blinking.
constexpr uint8_t kBiosIntensity = 0, kBiosBlink = 1;
constexpr uint8_t kModeBlinkBit = 0x20;   // mode-control register: bit 5 enables blinking

// Lines are drawn in the active full-screen window, whose inner cells are the screen's.
void Fill_rows(int first, int last, uint8_t attr) {
    for (int row = first; row <= last; ++row)
        for (int col = 0; col < kScreenCols; ++col) Write_char_at(row, col, attr, ' ');
}

void Draw_box(int top, int bottom, uint8_t attr) {
    const int right = kScreenCols - 1;
    for (int col = 1; col < right; ++col) {
        Write_char_at(top, col, attr, kHorizontal);
        Write_char_at(bottom, col, attr, kHorizontal);
    }
    for (int row = top + 1; row < bottom; ++row) {
        Write_char_at(row, 0, attr, kVertical);
        Write_char_at(row, right, attr, kVertical);
    }
    Write_char_at(top, 0, attr, kTopLeft);
    Write_char_at(top, right, attr, kTopRight);
    Write_char_at(bottom, 0, attr, kBottomLeft);
    Write_char_at(bottom, right, attr, kBottomRight);
}

// A rule across the whole width, joined to the box sides it crosses.
void Draw_rule(int row, uint8_t attr) {
    Write_char_at(row, 0, attr, kTeeRight);
    for (int col = 1; col < kScreenCols - 1; ++col) Write_char_at(row, col, attr, kHorizontal);
    Write_char_at(row, kScreenCols - 1, attr, kTeeLeft);
}

}  // namespace

Launcher_state& Launcher() { return launcher; }

void Launcher_reset() {
    launcher = Launcher_state{};
    std::strcpy(launcher.editor_prompt, "*.CDZ");
    std::strcpy(launcher.play_prompt, "*.CDZ");
}

void Set_blink(bool on) {
    switch (Kit_adapter()) {
    case Adapter::mda:
    case Adapter::cga: {
        Bios_data& bios = Bios();
        uint8_t mode = on ? uint8_t(bios.mode_select | kModeBlinkBit)
                          : uint8_t(bios.mode_select & ~kModeBlinkBit);
        outp(uint16_t(bios.video_port_base + 4), mode);
        bios.mode_select = mode;
        break;
    }
    case Adapter::ega:
    case Adapter::vga:
        Video_bios_toggle_blink(on ? kBiosBlink : kBiosIntensity);
        break;
    }
}

void Title_screen() {
    Open_window(0, 0, kScreenRows - 1, kScreenCols - 1, kBoxNone, kMainAttr, kMainAttr);
    Fill_rows(0, 4, kBandAttr);
    Draw_box(0, 4, kBandBoxAttr);
    Draw_box(5, 24, kMainAttr);
    Draw_rule(7, kMainAttr);
    Draw_rule(22, kMainAttr);
    Write_centred(23, kMainAttr, "Press the F1 key for help");
    for (int i = 0; i < 3; ++i) Write_at(kLogoRow + i, kLogoCol, kBandAttr, kLogo[i]);
    Write_at(1, 46, kBandBoxAttr, kVersion);
    Write_at(2, 37, kBandBoxAttr, kNotice[0]);
    Write_at(3, 46, kBandBoxAttr, kNotice[1]);
}

void Launcher_start() {
    Set_esc_flag(false);
    Kit_init();
    Set_blink(false);
    launcher.saved_cursor_row = Video().cursor_row;
    launcher.saved_cursor_col = Video().cursor_col;
    if (Kit_adapter() == Adapter::cga) Kit_set_snow_check(true);
    Hide_cursor();
    // No child runs yet, so a signature now is left over from a session that ended in the
    // middle of a play from the editor; the compiler/player would start from its position.
    if (Handoff_pending()) Handoff_clear();
    // The sound notices are told once in each run of the launcher, whatever runs told before.
    std::memset(Bios().notices_told, 0, sizeof Bios().notices_told);
    Title_screen();
    if (!Help_setup_suite()) Message_line("CADNZ.HLP file not found.", kErrorAttr);
}

int Launcher_exit() {
    Close_all_windows();
    Discard_keys();
    Video_memory& video = Video();
    video.cursor_start = 6;   // the usual underline: scan lines 6 to 7
    video.cursor_end = 7;
    video.cursor_row = uint8_t(launcher.saved_cursor_row);
    video.cursor_col = uint8_t(launcher.saved_cursor_col);
    video.cursor_visible = 1;
    Video_changed();
    Set_blink(true);
    return 0;
}
