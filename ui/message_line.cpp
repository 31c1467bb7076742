// message_line.cpp: the message line, the one way errors and notices reach the user: the
// borderless row-23 form and the voice editor's bordered form on rows 13 to 15, and the
// row-23 form that stays up without a key wait.
#include <cstring>

#include "platform/video.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

constexpr uint8_t kVoiceNoticeBorder = 0x1F, kVoiceNoticeText = 0xF1;

// What the wait is for, said where the message leaves room: in the bordered form's bottom
// border, in the row-23 form at the row's right end when the centred text ends at least three
// columns before it (or is not shown at all).
constexpr const char* kPressKey = "press a key";
constexpr int kPressKeyLength = 11;
constexpr int kLineCols = 78;   // inner columns of the row-23 form

void Say_press_a_key(int box, uint8_t border_attr, uint8_t text_attr, const char* text) {
    if (box != kBoxNone) {
        Write_title(" press a key ", Border::bottom, Align::right, border_attr);
        return;
    }
    const int length = int(std::strlen(text));
    const int hint_col = kLineCols - kPressKeyLength - 1;
    const bool shown = length <= kLineCols;
    if (shown && (kLineCols - length) / 2 + length > hint_col - 3) return;
    Write_at(0, hint_col, text_attr, kPressKey);
}

// Shows `text` centred in the window's one inner row, beeps, drops the keys typed before and
// waits for the next key, which it returns; "press a key" where room allows, unless the text
// is a question that names its keys. A text too wide for the window is refused by the
// kit and so not shown; a window that cannot be opened is not shown either; the beep and the
// wait stay.
uint16_t Show_message(int top, int bottom, int box, uint8_t border_attr, uint8_t text_attr,
                      const char* text, bool say_press_a_key = true) {
    // The cursor would sit blinking in the message's window: it is hidden while the message
    // waits and comes back, in its shape and place, when the message is gone.
    const bool cursor_shown = Video().cursor_visible != 0;
    if (cursor_shown) Hide_cursor();
    int handle = Open_window(top, 1, bottom, 78, box, border_attr, text_attr);
    if (handle) {
        Write_centred(0, text_attr, text);
        if (say_press_a_key) Say_press_a_key(box, border_attr, text_attr, text);
    }
    Beep();
    Discard_keys();
    const uint16_t key = Read_key();
    // A hot key's action (help) may have left another window in front while the key was read.
    if (handle && Activate_window(handle) == 0) Close_window();
    if (cursor_shown) Show_cursor();
    return key;
}

}  // namespace

void Message_line(const char* text, uint8_t attr) { Show_message(23, 23, kBoxNone, attr, attr, text); }

int Message_line_show(const char* text, uint8_t attr) {
    int handle = Open_window(23, 1, 23, 78, kBoxNone, attr, attr);
    if (handle) Write_centred(0, attr, text);
    Beep();
    return handle;
}

void Message_line_remove(int handle) {
    // Other windows may have opened over it since; only this one goes.
    const int active = Active_window();
    if (!handle || Activate_window(handle) != 0) return;
    Close_window();
    if (active != handle) Activate_window(active);
}

uint16_t Message_line_answer(const char* text, uint8_t attr) {
    return Show_message(23, 23, kBoxNone, attr, attr, text, false);
}

void Error_message_line(const char* text) { Show_message(13, 15, kBoxSingle, kErrorAttr, kErrorAttr, text); }

void Notice_message_line(const char* text) {
    Show_message(13, 15, kBoxSingle, kVoiceNoticeBorder, kVoiceNoticeText, text);
}
