// screen.cpp: the score editor's screen: the text window with its lines and the two marker
// banners, the title, and the line and column boxes.
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "platform/dos.h"
#include "platform/video.h"
#include "ui/kit.h"

namespace {

constexpr uint8_t kTextAttr = 0x9F;     // bright white on bright blue
constexpr uint8_t kMarkedAttr = 0xF9;   // bright blue on bright white: marked lines, status boxes
constexpr uint8_t kTitleAttr = 0x1F;

constexpr char kBeginBanner[] =
    "**************************  [ Beginning of Text ]  ***************************";
constexpr char kEndBanner[] =
    "*****************************  [ End of Text ]  ******************************";
static_assert(sizeof kBeginBanner == kTextCols + 1 && sizeof kEndBanner == kTextCols + 1);

// The title's frame: CP437 left- and right-pointing triangles.
constexpr char kTitleLeft = '\x11', kTitleRight = '\x10';

// Column of the number in each status box.
constexpr int kLineNumberCol = 7, kColumnNumberCol = 9;

// The mode box, under the line box: where the keys go (the edit mode with its way of typing,
// or the bar), and whether the text differs from the file.
constexpr int kModeRow = 24, kModeLeft = 2, kModeRight = 38;
constexpr int kChangedCol = 29;
constexpr int kModeWidth = kModeRight - kModeLeft + 1;

}  // namespace

void Open_text_window() {
    Editor.text_window = Open_window(8, 1, 21, 78, kBoxNone, kTextAttr, kTextAttr);
}

void Open_title_window(const char* score_name) {
    const char* base = Dos_base_name(score_name);
    Editor.title_window = Open_window(23, 15, 23, 62, kBoxNone, kTitleAttr, kTitleAttr);
    // A name too long for the window (48 columns) keeps its start and ends in "...", so that
    // the title is shown and not refused whole.
    std::string name = base;
    constexpr std::size_t kNameRoom = 48 - 13;
    if (name.size() > kNameRoom) name = name.substr(0, kNameRoom - 3) + "...";
    std::string title = std::string(1, kTitleLeft) + " Editing: " + name + ' ' + kTitleRight;
    Write_centred(0, kTitleAttr, title.c_str());
}

void Open_status_boxes() {
    Editor_state& e = Editor;
    e.line_box = Open_window(23, 2, 23, 14, kBoxNone, kMarkedAttr, kMarkedAttr);
    Write_at(0, 1, kMarkedAttr, "Line:");
    e.column_box = Open_window(23, 63, 23, 77, kBoxNone, kMarkedAttr, kMarkedAttr);
    Write_at(0, 1, kMarkedAttr, "Column:");
    e.mode_box = Open_window(kModeRow, kModeLeft, kModeRow, kModeRight, kBoxNone, kMarkedAttr, kMarkedAttr);
    Mode_update();
}

void Mode_update() {
    const Editor_state& e = Editor;
    if (!e.mode_box) return;
    const int active = Active_window();
    const char* mode = !e.editing      ? " Menu bar: letter or Enter"
                       : e.read_only   ? " Edit mode: Read-only"
                       : e.insert_mode ? " Edit mode: Insert"
                                       : " Edit mode: Overtype";
    char cells[kModeWidth + 1];
    std::snprintf(cells, sizeof cells, "%-*s%-*s", kChangedCol, mode, kModeWidth - kChangedCol,
                  Text_changed() ? "Changed" : "");
    Activate_window(e.mode_box);
    Write_at(0, 0, kMarkedAttr, cells);
    if (active) Activate_window(active);
}

void Draw_line(int row, const Line* line) {
    const Editor_state& e = Editor;
    const bool visible = Video().cursor_visible;
    if (visible) Hide_cursor();
    if (line->flags & kLineBegin) {
        Write_at(row, 0, kTextAttr, kBeginBanner);
    } else if (line->flags & kLineEnd) {
        Write_at(row, 0, kTextAttr, kEndBanner);
    } else {
        char cells[kTextCols + 1];
        for (int c = 0; c < kTextCols; ++c) {
            const int position = e.offset + c;
            cells[c] = position < line->length ? line->text[position] : ' ';
        }
        cells[kTextCols] = '\0';
        Write_at(row, 0, (line->flags & kLineMarked) ? kMarkedAttr : kTextAttr, cells);
    }
    if (visible) Show_cursor();
}

void Redraw() {
    const Editor_state& e = Editor;
    Clear_window();
    const Line* line = e.current;
    int walked = 0;
    while (walked < e.cursor_row && line->previous) {
        line = line->previous;
        ++walked;
    }
    for (int row = e.cursor_row - walked; row < kTextRows && line; ++row, line = line->next)
        Draw_line(row, line);
}

void Status_update() {
    const Editor_state& e = Editor;
    char number[8];
    const bool marker = Is_marker(e.current);
    Activate_window(e.line_box);
    if (marker) std::strcpy(number, "     ");
    else std::snprintf(number, sizeof number, "%5u", unsigned(e.current->number));
    Write_at(0, kLineNumberCol, kMarkedAttr, number);
    Activate_window(e.column_box);
    if (!marker) std::snprintf(number, sizeof number, "%5u", unsigned(e.offset + e.cursor_col + 1));
    Write_at(0, kColumnNumberCol, kMarkedAttr, number);
    Activate_window(e.text_window);
    Mode_update();
}

Line* Line_below(int rows) {
    Line* line = Editor.current;
    for (int i = 0; i < rows && line; ++i) line = line->next;
    return line;
}
