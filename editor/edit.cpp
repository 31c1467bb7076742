// edit.cpp: the score editor's edit mode: the key table with cursor movement, scrolling,
// marking, inserting and deleting lines and paging, and typing in insert and overtype mode.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "platform/keyboard.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

constexpr uint8_t kTextAttr = 0x9F;
constexpr uint16_t kEditHelp = 16;
constexpr int kLastRow = kTextRows - 1, kLastCol = kTextCols - 1;
// The character position (offset + column) is a 16-bit word, as the hand-off area carries it.
constexpr unsigned kMaxPosition = 0xFFFF;
constexpr unsigned kMaxOffset = kMaxPosition - kLastCol;

Editor_state& e = Editor;

unsigned Position() { return unsigned(e.offset) + unsigned(e.cursor_col); }

// Puts the cursor on character position p: the offset the largest multiple of 78 not above p.
void Go_to_position(unsigned p) {
    const uint16_t offset = uint16_t(p / kTextCols * kTextCols);
    e.cursor_col = int(p - offset);
    if (offset != e.offset) {
        e.offset = offset;
        Redraw();
    }
}

void Cursor_left() {
    if (e.cursor_col > 0) {
        --e.cursor_col;
    } else if (e.offset > 0) {
        --e.offset;
        Redraw();
    } else {
        Beep();
    }
}

void Cursor_right() {
    if (e.cursor_col < kLastCol) {
        ++e.cursor_col;
    } else if (e.offset < kMaxOffset) {
        ++e.offset;
        Redraw();
    } else {
        Beep();
    }
}

// A plain Up or Down (not Shift+Up, Shift+Down) ends the marking and closes the block.
void End_marking(bool plain) {
    if (plain && e.marking_active) {
        e.marking_active = false;
        e.block_closed = true;
    }
}

void Line_up(bool plain) {
    if (e.current == e.begin) {
        Beep();
        return;
    }
    End_marking(plain);
    Draw_line(e.cursor_row, e.current);   // shows a changed mark
    e.current = e.current->previous;
    if (e.cursor_row == 0) {
        Scroll_region(0, kLastRow, false, kTextAttr);
        Draw_line(0, e.current);
    } else {
        --e.cursor_row;
    }
}

void Line_down(bool plain) {
    if (e.current == e.end) {
        Beep();
        return;
    }
    End_marking(plain);
    Draw_line(e.cursor_row, e.current);
    e.current = e.current->next;
    if (e.cursor_row == kLastRow) {
        Scroll_region(0, kLastRow, true, kTextAttr);
        Draw_line(kLastRow, e.current);
    } else {
        ++e.cursor_row;
    }
}

bool Is_marked(const Line* line) { return line && (line->flags & kLineMarked); }

// Inverts the mark of the current line; false (mark put back) when it would open a second
// block: once the block is closed, or, while marking goes on, on a line that does not touch
// the marked lines (the cursor was taken away from them by a page move or a jump, and the
// lines between would otherwise be taken into the block). A marker line is never marked and
// the move goes ahead.
bool Toggle_mark() {
    Line* line = e.current;
    if (Is_marker(line)) return true;
    line->flags ^= kLineMarked;
    const bool marked = line->flags & kLineMarked;
    const bool apart = e.marked_count > 0 && !Is_marked(line->previous) && !Is_marked(line->next);
    if (marked && (e.block_closed || apart)) {
        line->flags ^= kLineMarked;
        Message_line("Multiple blocks may not be marked.", kErrorAttr);
        return false;
    }
    if (marked) {
        e.marking_active = true;
        ++e.marked_count;
    } else {
        e.marking_active = false;
        --e.marked_count;
        e.block_closed = e.marked_count > 0;
    }
    return true;
}

void Key_up() { Line_up(true); }
void Key_down() { Line_down(true); }

void Key_enter() {
    e.cursor_col = 0;
    Line_down(true);
}

void Key_del() {
    if (Read_only_refused()) return;
    Line* line = e.current;
    const unsigned p = Position();
    if (Is_marker(line) || p >= unsigned(line->length)) return;
    Undo_line_edit_begin();
    // The length stays: a blank takes the last place and goes when the file is saved.
    std::memmove(line->text + p, line->text + p + 1, std::size_t(line->length) - p - 1);
    line->text[line->length - 1] = ' ';
    Undo_line_edit_end();
    Draw_line(e.cursor_row, line);
}

void Key_ins() {
    e.insert_mode = !e.insert_mode;
    if (e.insert_mode) Insert_cursor();
    else Overtype_cursor();
}

void Key_shift_up() {
    if (e.current == e.begin) Beep();
    else if (Toggle_mark()) Line_up(false);
}

void Key_shift_down() {
    if (e.current == e.end) Beep();
    else if (Toggle_mark()) Line_down(false);
}

void Key_insert_line() {
    if (Read_only_refused()) return;
    if (e.current == e.end) {
        Message_line("It is invalid to insert a record here.", kErrorAttr);
        return;
    }
    Line* line = New_line("", 0, 0);
    if (!line) {
        Message_line("Insufficient memory to add new line.", kErrorAttr);
        return;
    }
    const Undo_cursor before = Undo_cursor_now();
    Link_after(e.current, line);
    e.current = line;
    Renumber(line);
    Scroll_region(0, e.cursor_row, true, kTextAttr);
    Draw_line(e.cursor_row, line);
    e.cursor_col = 0;
    Undo_line_inserted(before);
}

void Key_delete_line() {
    if (Read_only_refused()) return;
    Line* gone = e.current;
    if (Is_marker(gone)) {
        Message_line("It is invalid to delete this line.", kErrorAttr);
        return;
    }
    const Undo_cursor before = Undo_cursor_now();
    std::string text(gone->text, std::size_t(gone->length));
    e.current = gone->next;
    Unlink(gone);
    if (gone->flags & kLineMarked) {
        --e.marked_count;
        e.marking_active = false;
        e.block_closed = e.marked_count > 0;
    }
    Free_line(gone);
    Scroll_region(e.cursor_row, kLastRow, true, kTextAttr);
    if (const Line* bottom = Line_below(kLastRow - e.cursor_row)) Draw_line(kLastRow, bottom);
    Renumber(e.current);
    Undo_line_deleted(before, std::move(text));
}

// The line at the top of the window: back from the current line as many lines as the
// cursor row, not past the beginning marker.
Line* Top_line() {
    Line* line = e.current;
    for (int i = 0; i < e.cursor_row && line->previous; ++i) line = line->previous;
    return line;
}

void Show_page(Line* top) {
    e.current = top;
    e.cursor_row = 0;
    e.cursor_col = 0;
    Redraw();
}

void Key_page_up() {
    if (e.current == e.begin) {
        Beep();
        return;
    }
    Line* line = Top_line();
    for (int i = 0; i < kTextRows && line->previous; ++i) line = line->previous;
    Show_page(line);
}

void Key_page_down() {
    if (e.current == e.end) {
        Beep();
        return;
    }
    Line* line = Top_line();
    int moved = 0;
    for (; moved < kTextRows && line->next; ++moved) line = line->next;
    if (moved < kTextRows) Beep();
    Show_page(line);
}

void Key_home() { e.cursor_col = 0; }
void Key_end() { e.cursor_col = kLastCol; }

void Key_text_begin() {
    e.current = e.begin;
    Redraw();
}

void Key_text_end() {
    e.current = e.end;
    Redraw();
}

void Key_tab() {
    const unsigned p = 8 * (Position() / 8 + 1);
    if (p > kMaxPosition) Beep();
    else Go_to_position(p);
}

void Key_shift_tab() {
    const unsigned tabs = Position() / 8;
    Go_to_position(tabs > 0 ? 8 * (tabs - 1) : 0);
}

// Key table: the BIOS key word and its action. The Shift+ words are those of the keypad keys
// with Shift held and NumLock off (the digit as character).
struct Key_action {
    uint16_t key;
    void (*action)();
};
constexpr Key_action kKeyTable[] = {
    {0x4B00, Cursor_left},      // Left
    {0x4D00, Cursor_right},     // Right
    {0x4800, Key_up},           // Up
    {0x5000, Key_down},         // Down
    {0x1C0D, Key_enter},        // Enter
    {0x0E08, Cursor_left},      // Backspace: deletes nothing
    {0x5300, Key_del},          // Del
    {0x5200, Key_ins},          // Ins
    {0x4838, Key_shift_up},     // Shift+Up
    {0x5032, Key_shift_down},   // Shift+Down
    {0x5230, Key_insert_line},  // Shift+Ins
    {0x532E, Key_delete_line},  // Shift+Del
    {0x4900, Key_page_up},      // PgUp
    {0x5100, Key_page_down},    // PgDn
    {0x4700, Key_home},         // Home
    {0x4F00, Key_end},          // End
    {0x4737, Key_text_begin},   // Shift+Home
    {0x4F31, Key_text_end},     // Shift+End
    {0x0F09, Key_tab},          // Tab
    {0x0F00, Key_shift_tab},    // Shift+Tab
};

void Key_undo() { Undo(); }
void Key_redo() { Redo(); }
void Key_save() { Save_score(); }

// The editor's own keys beside the table: Ctrl+ letters, which carry a control byte and so
// never type a character.
constexpr Key_action kOwnKeys[] = {
    {0x2C1A, Key_undo},     // Ctrl+Z
    {0x1519, Key_redo},     // Ctrl+Y
    {0x1F13, Key_save},     // Ctrl+S
};

const Key_action* Key_entry(uint16_t key) {
    for (const Key_action& entry : kKeyTable)
        if (entry.key == key) return &entry;
    for (const Key_action& entry : kOwnKeys)
        if (entry.key == key) return &entry;
    return nullptr;
}

// Stores `ch` at the cursor position: inserted, or over the character there. A position
// beyond the line's end first pads the line with blanks up to it.
void Type_char(uint8_t ch) {
    Line* line = e.current;
    const int p = int(Position());
    const int length = line->length;
    const int grown = e.insert_mode ? std::max(length, p) + 1 : std::max(length, p + 1);
    if (grown > kMaxLineLength) {
        Beep();
        return;
    }
    Undo_line_edit_begin();
    if (grown > length) {
        auto* text = static_cast<char*>(Editor_alloc(std::size_t(grown) + 1));
        if (!text) {
            Undo_line_edit_end();
            Message_line("Out of memory.", kErrorAttr);
            return;
        }
        const int kept = std::min(length, p);   // characters before the cursor
        std::memcpy(text, line->text, std::size_t(kept));
        std::memset(text + kept, ' ', std::size_t(p - kept));
        text[p] = char(ch);
        if (e.insert_mode && p < length)
            std::memcpy(text + p + 1, line->text + p, std::size_t(length - p));
        text[grown] = '\0';
        Release_text(line);
        line->text = text;
        line->length = int16_t(grown);
    } else {
        line->text[p] = char(ch);
    }
    Draw_line(e.cursor_row, line);
    Cursor_right();
    Undo_line_edit_end();
}

}  // namespace

void Edit_key(uint16_t key) {
    if (const Key_action* entry = Key_entry(key)) {
        // Del goes on with the typing in its line; every other key of the tables ends it.
        if (key != kKeyDel) Undo_end_typing();
        entry->action();
        return;
    }
    // Keys without a character of their own (other function keys, Alt and Ctrl
    // combinations) carry 0 or a control byte: they never reach the text.
    const uint8_t ch = uint8_t(key & 0xFF);
    if (Is_marker(e.current) || ch < 0x20 || ch == 0x7F) {
        Beep();
        return;
    }
    if (Read_only_refused()) return;
    Type_char(ch);
}

void Edit_mode() {
    e.editing = true;
    Save_help_category();
    Set_help_category(kEditHelp);
    Activate_window(e.text_window);
    if (e.insert_mode) Insert_cursor();
    else Overtype_cursor();
    Show_cursor();
    if (e.redraw_pending) {
        Redraw();
        e.redraw_pending = false;
    }
    for (;;) {
        Status_update();
        Place_cursor(e.cursor_row, e.cursor_col);
        const uint16_t key = Read_key();
        if (key == kKeyEsc) break;
        Edit_key(key);
    }
    Undo_end_typing();
    Hide_cursor();
    Restore_help_category();
    e.editing = false;
    Mode_update();
}
