// undo.cpp: undo and redo of the score editor: every change of the text kept as a step (the
// run of lines it replaced and the lines that took their place), taken back and made again in
// any number, back to the text as it was loaded.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

Editor_state& e = Editor;

std::string Text_of(const Line* line) { return std::string(line->text, std::size_t(line->length)); }

// The line's place in the list: 0 for the beginning marker, 1 for the first text line. Line
// numbers wrap at 65536 lines, so the place is counted.
std::size_t Place_of(const Line* line) {
    std::size_t place = 0;
    for (const Line* l = line; l->previous; l = l->previous) ++place;
    return place;
}

// The line at `place`, or the end marker when the text is shorter.
Line* Line_at(std::size_t place) {
    Line* line = e.begin;
    for (std::size_t i = 0; i < place && line->next; ++i) line = line->next;
    return line;
}

// The cursor on the line at `place`.
Undo_cursor Cursor_on(std::size_t place) { return Undo_cursor{place, e.cursor_row, e.cursor_col, e.offset}; }

Undo_cursor Cursor_now() { return Cursor_on(Place_of(e.current)); }

void Put_cursor(const Undo_cursor& at) {
    e.current = Line_at(at.line);
    e.cursor_row = at.row;
    e.cursor_col = at.col;
    e.offset = at.offset;
}

// A new step; the steps undone before it cannot be made again.
void Push(Undo_step step) {
    Undo_state& u = e.undo;
    u.steps.resize(u.applied);
    if (u.saved > long(u.applied)) u.saved = -1;   // the saved text is no longer reachable
    u.steps.push_back(std::move(step));
    u.applied = u.steps.size();
    u.typing_line = nullptr;
}

std::vector<std::string> All_texts() {
    std::vector<std::string> texts;
    for (const Line* line = e.begin->next; line != e.end; line = line->next) texts.push_back(Text_of(line));
    return texts;
}

// From `place` on, `count` lines give way to `texts`. Every record and text is allocated
// before the list is touched: false, and the text as it was, when memory runs out. Lines
// whose count stays keep their records (and marks) and only get new texts.
bool Replace_lines(std::size_t place, std::size_t count, const std::vector<std::string>& texts) {
    Line* first = Line_at(place);
    if (count == texts.size()) {
        std::vector<char*> fresh;
        for (const std::string& text : texts) {
            auto* copy = static_cast<char*>(Editor_alloc(text.size() + 1));
            if (!copy) {
                for (char* c : fresh) std::free(c);
                return false;
            }
            std::memcpy(copy, text.data(), text.size());
            copy[text.size()] = '\0';
            fresh.push_back(copy);
        }
        Line* line = first;
        for (char* copy : fresh) {
            assert(!Is_marker(line) || !"a step's lines are in the text");
            Release_text(line);
            line->text = copy;
            line->length = int16_t(std::strlen(copy));   // texts hold no NUL
            line = line->next;
        }
        return true;
    }
    std::vector<Line*> made;
    for (const std::string& text : texts) {
        Line* line = New_line(text.data(), int(text.size()), 0);
        if (!line) {
            for (Line* l : made) Free_line(l);
            return false;
        }
        made.push_back(line);
    }
    // Lines coming back or going could split the block or leave a gap in it: it is emptied.
    Empty_block();
    Line* const before = first->previous;
    Line* after = before;
    for (std::size_t i = 0; i < count && after->next != e.end; ++i) {
        Line* gone = after->next;
        Unlink(gone);
        Free_line(gone);
    }
    for (Line* line : made) {
        Link_after(after, line);
        after = line;
    }
    Renumber(before->next);
    return true;
}

// Takes a step back (undo) or makes it again.
bool Apply(bool back) {
    Undo_state& u = e.undo;
    if (back ? u.applied == 0 : u.applied == u.steps.size()) {
        Beep();
        return false;
    }
    const Undo_step& step = u.steps[back ? u.applied - 1 : u.applied];
    const std::vector<std::string>& gone = back ? step.after : step.before;
    const std::vector<std::string>& back_in = back ? step.before : step.after;
    u.typing_line = nullptr;
    if (!Replace_lines(step.place, gone.size(), back_in)) {
        Message_line(back ? "Insufficient memory to undo." : "Insufficient memory to redo.", kErrorAttr);
        return false;
    }
    if (back) --u.applied;
    else ++u.applied;
    e.marking_active = false;
    e.block_closed = e.marked_count > 0;
    Put_cursor(back ? step.cursor_before : step.cursor_after);
    Redraw();
    return true;
}

}  // namespace

void Undo_line_edit_begin() {
    Undo_state& u = e.undo;
    if (u.typing_line == e.current) return;
    u.typing_line = nullptr;
    u.pending_text = Text_of(e.current);
    u.pending_cursor = Cursor_now();
    u.pending = true;
}

void Undo_line_edit_end() {
    Undo_state& u = e.undo;
    if (u.pending) {
        u.pending = false;
        if (Text_of(e.current) == u.pending_text) return;   // nothing changed (no memory)
        // The run stays in its line: its place is counted once, at its first key.
        const std::size_t place = u.pending_cursor.line;
        Undo_step step{place, {std::move(u.pending_text)}, {Text_of(e.current)}, u.pending_cursor,
                       Cursor_on(place)};
        Push(std::move(step));
        u.typing_line = e.current;
        return;
    }
    if (u.typing_line != e.current || u.applied == 0) return;
    Undo_step& step = u.steps[u.applied - 1];
    step.after[0] = Text_of(e.current);
    step.cursor_after = Cursor_on(step.place);
}

void Undo_end_typing() { e.undo.typing_line = nullptr; }

void Undo_line_inserted(const Undo_cursor& before) {
    Push(Undo_step{before.line + 1, {}, {Text_of(e.current)}, before, Cursor_on(before.line + 1)});
}

Undo_cursor Undo_cursor_now() { return Cursor_now(); }

void Undo_line_deleted(const Undo_cursor& before, std::string text) {
    // The line that followed takes the deleted one's place.
    Push(Undo_step{before.line, {std::move(text)}, {}, before, Cursor_on(before.line)});
}

void Undo_command_begin() {
    Undo_state& u = e.undo;
    u.typing_line = nullptr;
    u.snapshot = All_texts();
    u.pending_cursor = Cursor_now();
}

void Undo_command_end() {
    Undo_state& u = e.undo;
    std::vector<std::string> now = All_texts();
    std::vector<std::string>& was = u.snapshot;
    // The step is the run between the lines that stayed at the start and at the end.
    const std::size_t shorter = std::min(was.size(), now.size());
    std::size_t head = 0, tail = 0;
    while (head < shorter && was[head] == now[head]) ++head;
    while (tail < shorter - head && was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
    if (head == was.size() && head == now.size()) {
        was.clear();
        return;   // a refused command, or a move that left every line in its place
    }
    Undo_step step;
    step.place = head + 1;
    step.before.assign(was.begin() + std::ptrdiff_t(head), was.end() - std::ptrdiff_t(tail));
    step.after.assign(now.begin() + std::ptrdiff_t(head), now.end() - std::ptrdiff_t(tail));
    step.cursor_before = u.pending_cursor;
    step.cursor_after = Cursor_now();
    was.clear();
    was.shrink_to_fit();
    Push(std::move(step));
}

bool Undo() { return Apply(true); }
bool Redo() { return Apply(false); }

void Undo_saved() {
    e.undo.typing_line = nullptr;
    e.undo.saved = long(e.undo.applied);
}

bool Text_changed() { return e.undo.saved != long(e.undo.applied); }
