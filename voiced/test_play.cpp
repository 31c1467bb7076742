// test_play.cpp: test play: the octave picture with its PC keys, the settings menu and the
// keyboard loop that sends the buffers and plays one note a key, timed by the first tick
// countdown of the fast timer.
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "platform/cpu.h"
#include "platform/keyboard.h"
#include "tick/tick.h"
#include "ui/dialogs.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"
#include "voiced/voiced.h"

namespace {

constexpr uint16_t kKeyE = 0x1265;
constexpr uint8_t kTestAttr = 0x1F, kHotAttr = 0x1E, kBarAttr = 0xF1;
constexpr uint8_t kWhiteKey = 0x70, kBlackLetter = 0x07;
constexpr uint8_t kNoteMark = 0x0D;   // the note symbol of the screen's code page
constexpr uint8_t kBlock = 0xDB;
constexpr int kExitResult = 1;

// Key map: the key word of the lower- and the upper-case letter, the semitone above the
// octave's lowest note, the mark's place in the test window.
struct Play_key {
    uint16_t lower, upper;
    int semitone;
    int row, col;
};
constexpr Play_key kKeyMap[] = {
    {0x1E61, 0x1E41, 0, 11, 8},  {0x1177, 0x1157, 1, 6, 13},  {0x1F73, 0x1F53, 2, 11, 18},
    {0x1265, 0x1245, 3, 6, 23},  {0x2064, 0x2044, 4, 11, 28}, {0x2166, 0x2146, 5, 11, 38},
    {0x1675, 0x1655, 6, 6, 43},  {0x246A, 0x244A, 7, 11, 48}, {0x1769, 0x1749, 8, 6, 53},
    {0x256B, 0x254B, 9, 11, 58}, {0x186F, 0x184F, 10, 6, 63}, {0x266C, 0x264C, 11, 11, 68},
};

int Test_window = 0;

void Write_settings() {
    char text[24];
    std::snprintf(text, sizeof text, "Instrument: %1d", Voiced.instrument);
    Write_at(1, 3, kTestAttr, text);
    std::snprintf(text, sizeof text, "Octave: %2d", Voiced.octave);
    Write_at(1, 24, kTestAttr, text);
    std::snprintf(text, sizeof text, "Note duration: %2d", Voiced.duration);
    Write_at(1, 44, kTestAttr, text);
    std::snprintf(text, sizeof text, "L: %1X", unsigned(Voiced.loudness));
    Write_at(1, 70, kTestAttr, text);
}

void Draw_octave() {
    Fill_region(2, 4, 14, 73, ' ', kWhiteKey);
    Draw_box(2, 3, 14, 73, kBoxSingle, kWhiteKey);
    for (int col = 13; col <= 63; col += 10) {
        Write_char_at(2, col, kWhiteKey, 0xC2);
        for (int row = 3; row <= 13; ++row) Write_char_at(row, col, kWhiteKey, 0xB3);
        Write_char_at(14, col, kWhiteKey, 0xC1);
    }
    for (int left : {11, 21, 41, 51, 61}) Fill_region(3, left, 10, left + 4, kBlock, kWhiteKey);
    for (const Play_key& k : kKeyMap) {
        const bool black = k.row == 6;
        Write_char_at(black ? 7 : 12, k.col, black ? kBlackLetter : kWhiteKey, uint8_t(k.upper));
    }
}

// One setting edited in place: the field where its value is printed, filled with it.
void Edit_setting(int col, const char* picture, char mode, Field_check check, Field_bounds bounds,
                  uint16_t help, int* setting, bool hexadecimal) {
    char text[4];
    const int width = Picture_length(picture);
    if (hexadecimal)
        std::snprintf(text, sizeof text, "%X", unsigned(*setting));
    else
        std::snprintf(text, sizeof text, "%*d", width, *setting);
    Activate_window(Test_window);
    Form form;
    Form_begin(form, kTestAttr, kBarAttr);
    Form_field_add(form, 1, col, text, picture, mode, true, check, bounds, help);
    if (Form_run(form) == 0) {
        if (!hexadecimal) {
            *setting = Field_value(text);
        } else {
            unsigned digit = 0;
            if (std::sscanf(text, "%1x", &digit) == 1) *setting = int(digit);
        }
    }
    Hide_cursor();
    Write_settings();
}

void Edit_instrument() {
    Edit_setting(15, "9", kModeNumeric, Range_check, {1, 8}, 36, &Voiced.instrument, false);
}
void Edit_octave() {
    Edit_setting(32, "99", kModeNumeric, Range_check, {1, 10}, 37, &Voiced.octave, false);
}
void Edit_duration() {
    Edit_setting(59, "99", kModeNumeric, Range_check, {1, 99}, 38, &Voiced.duration, false);
}
void Edit_loudness() { Edit_setting(73, "H", kModeUpper, nullptr, {}, 77, &Voiced.loudness, true); }

// A failure of the interface is left to the next exchange, which meets the same interface
// and tells it; the note's later bytes are not sent.
void Send_note(uint8_t channel, uint8_t note, uint8_t velocity) {
    if (Put_byte(uint8_t(0x90 | channel)) || Put_byte(note)) return;
    (void)Put_byte(velocity);
}

// One note: on, the countdown of Note duration x 10 ticks run down by the timer, off.
void Play_note(int semitone) {
    const uint8_t note = uint8_t((Voiced.octave - 1) * 12 + semitone);
    const uint8_t channel = uint8_t(Voiced.instrument - 1);
    Fast_timer.countdown[0].store(uint16_t(Voiced.duration * 10), std::memory_order_release);
    Send_note(channel, note, uint8_t(8 * Voiced.loudness));
    while (Fast_timer.countdown[0].load(std::memory_order_acquire) != 0) Halt();
    Send_note(channel, note, 0);
}

void Play() {
    const char* message = nullptr;
    if (!Send_buffers(&message)) {
        Error_message_line(message);
        return;
    }
    Save_help_category();
    Set_help_category(35);
    const int bar = Open_window(6, 1, 6, 78, kBoxNone, kTestAttr, kTestAttr);
    Write_centred(0, kTestAttr, "Press the Esc key to terminate \"Play\".");
    Activate_window(Test_window);
    for (;;) {
        const uint16_t key = Read_key();
        if (key == kKeyEsc) break;
        for (const Play_key& k : kKeyMap) {
            if (key != k.lower && key != k.upper) continue;
            const bool black = k.row == 6;
            Write_char_at(k.row, k.col, black ? 0x0E : 0x72, kNoteMark);
            Play_note(k.semitone);
            Write_char_at(k.row, k.col, black ? 0x00 : 0x77, ' ');
            break;
        }
    }
    if (bar) {
        Activate_window(bar);
        Close_window();
    }
    Restore_help_category();
}

struct Test_item {
    const char* text;
    char hot_key;
    uint16_t help;
    void (*action)();
};
const Test_item kTestItems[] = {
    {" Play ", 'P', 34, Play},
    {" Instrument ", 'I', 36, Edit_instrument},
    {" Octave ", 'O', 37, Edit_octave},
    {" Note Duration ", 'D', 38, Edit_duration},
    {" \"L\" ", 'L', 77, Edit_loudness},
    {" EXit ", 'X', 39, nullptr},
};

}  // namespace

void Test_play() {
    if (!Voiced.voice_loaded) {
        Error_message_line("Error: No voice has been loaded.");
        return;
    }
    Test_window = Open_window(8, 1, 23, 78, kBoxNone, kTestAttr, kTestAttr);
    Write_settings();
    Draw_octave();

    Menu menu;
    Menu_begin(menu, 6, 1, 6, 78, kBoxNone, kTestAttr, kTestAttr, nullptr);
    int col = 1;
    for (const Test_item& item : kTestItems) {
        Menu_item_add(menu, 0, col, item.text, item.hot_key, item.action ? 0 : kExitResult, 0,
                      item.action, 0, item.help);
        col += int(std::strlen(item.text)) + 2;
    }
    Menu_end(menu, 0, kMenuHorizontal, kTestAttr, kHotAttr, kBarAttr);
    Menu_run(menu);

    if (Test_window) {
        Activate_window(Test_window);
        Close_window();
    }
    Test_window = 0;
    Queue_key(kKeyE);
}
