// play.cpp: play from the editor: the checks of the cursor place, the play request left in
// the hand-off area, and the request taken back when the editor starts again.
#include <cstdlib>
#include <cstring>

#include "editor/editor.h"
#include "platform/handoff.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

bool Starts_play(char ch) { return ch == 'P' || ch == 'M' || ch == 'R'; }

// The hand-off area carries a 16-bit line: the line's place in the text (counted, since the
// records' numbers wrap there too) must fit, or the request would name another line.
constexpr unsigned kLastHandedLine = 0xFFFF;
bool Beyond_handoff(const Line* line) {
    unsigned place = 0;
    for (const Line* l = line; l->previous && place <= kLastHandedLine; l = l->previous) ++place;
    return place > kLastHandedLine;
}

}  // namespace

void Play() {
    Editor_state& e = Editor;
    const Line* line = e.current;
    auto* work = static_cast<char*>(Editor_alloc(std::size_t(line->length) + 1));
    const char* message = nullptr;
    const unsigned p = unsigned(e.offset) + unsigned(e.cursor_col);
    if (!work) {
        message = "Insufficient memory to perform score/play function.";
    } else {
        if (line->text) std::memcpy(work, line->text, std::size_t(line->length) + 1);
        if (Is_marker(line) || unsigned(line->length) < p + 1 || !Starts_play(work[p]))
            message = "Cursor not on part, measure, or repeat.";
        else if (std::memchr(work, '/', p))   // a comment begins before the cursor
            message = "Cursor found in comment.";
        else if (Beyond_handoff(line))
            message = "Play cannot start beyond line 65535.";
        std::free(work);
    }
    if (message) {
        Message_line(message, kErrorAttr);
        Queue_key(kEditKey);
        return;
    }
    Handoff_put_request(uint16_t(line->number), uint16_t(p));
    e.play_pending = true;
    Queue_key(kExitKey);   // the bar chooses EXit: the text goes to the scratch score
}

void Take_handoff() {
    Editor_state& e = Editor;
    const Handoff_area area = Handoff_read();
    if (!Handoff_signed(area)) return;
    e.handoff_line = area.line;
    e.handoff_position = area.position;
    Handoff_clear();
    e.play_pending = true;
    e.from_handoff = true;
    e.cursor_row = 0;
    e.offset = uint16_t(e.handoff_position / kTextCols * kTextCols);
    e.cursor_col = e.handoff_position - e.offset;
}
