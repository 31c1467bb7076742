// cadnzdemo.cpp: a look at the window kit on the terminal: the six box styles in the suite's
// attributes with titles and hints, the notice message line, and an end on any key.
// `cadnzdemo error` shows the message line in the error form instead.
#include <cstring>

#include "platform/video.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

// One window per box style: position, style, border and inner attribute, title and its place.
struct Demo_window {
    int top, left, bottom, right, box;
    uint8_t border_attr, inner_attr;
    const char* title;
    Align align;
    const char* text;
};
constexpr Demo_window kWindows[] = {
    {2, 2, 8, 25, kBoxSingle, 0x1F, 0x1F, "Single", Align::left, "bright white on blue"},
    {2, 28, 8, 51, kBoxDouble, 0x4E, 0x4E, "Double", Align::centre, "yellow on red"},
    {2, 54, 8, 77, kBoxDoubleVertical, 0xF1, 0xF1, "Double vertical", Align::right,
     "blue on bright white"},
    {10, 2, 16, 25, kBoxDoubleHorizontal, 0x9F, 0x9F, "Double horizontal", Align::left,
     "white on bright blue"},
    {10, 28, 16, 51, kBoxBlock, 0x2E, 0x2F, "Block", Align::centre, "help colours"},
    {10, 54, 16, 77, kBoxNone, 0xF9, 0xF9, nullptr, Align::left, "no border"},
};

}  // namespace

int main(int argc, char** argv) {
    bool error_form = argc > 1 && std::strcmp(argv[1], "error") == 0;
    Kit_init();
    Video_bios_toggle_blink(0);   // bit 7 selects a bright background, as in the suite
    Open_window(0, 0, 24, 79, kBoxNone, 0x1F, 0x1F);
    Write_centred(0, 0x4F, " Cadenz window kit ");
    for (const Demo_window& w : kWindows) {
        Open_window(w.top, w.left, w.bottom, w.right, w.box, w.border_attr, w.inner_attr);
        if (w.title) {
            Write_title(w.title, Border::top, w.align, w.border_attr);
            Write_title("Esc", Border::bottom, Align::right, w.border_attr);
        }
        Write_centred(Window_rows() / 2, w.inner_attr, w.text);
    }
    if (error_form)
        Message_line("Something went wrong; press a key", kErrorAttr);
    else
        Message_line("Press any key to end the demonstration", kNoticeAttr);
    Close_all_windows();
    Video_bios_toggle_blink(1);
    return 0;
}
