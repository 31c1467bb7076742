// message_line.cpp: the message line, the one way errors and notices reach the user: the
// borderless row-23 form and the voice editor's bordered form on rows 13 to 15.
#include "platform/video.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

constexpr uint8_t kVoiceNoticeBorder = 0x1F, kVoiceNoticeText = 0xF1;

// Shows `text` centred in the window's one inner row, beeps, drops the keys typed before and
// waits for the next key, which it returns. A text too wide for the window is refused by the
// kit and so not shown; a window that cannot be opened is not shown either; the beep and the
// wait stay.
uint16_t Show_message(int top, int bottom, int box, uint8_t border_attr, uint8_t text_attr,
                      const char* text) {
    // The cursor would sit blinking in the message's window: it is hidden while the message
    // waits and comes back, in its shape and place, when the message is gone.
    const bool cursor_shown = Video().cursor_visible != 0;
    if (cursor_shown) Hide_cursor();
    int handle = Open_window(top, 1, bottom, 78, box, border_attr, text_attr);
    if (handle) Write_centred(0, text_attr, text);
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

uint16_t Message_line_answer(const char* text, uint8_t attr) {
    return Show_message(23, 23, kBoxNone, attr, attr, text);
}

void Error_message_line(const char* text) { Show_message(13, 15, kBoxSingle, kErrorAttr, kErrorAttr, text); }

void Notice_message_line(const char* text) {
    Show_message(13, 15, kBoxSingle, kVoiceNoticeBorder, kVoiceNoticeText, text);
}
