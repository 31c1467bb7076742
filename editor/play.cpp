// play.cpp: play from the editor: the checks of the cursor place, the play request left in
// the hand-off area, and the request taken back when the editor starts again.
#include <cstdlib>
#include <cstring>

#include "editor/editor.h"
#include "platform/bios.h"
#include "platform/token.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

// Hand-off area: signature (6 bytes), line (u16 from 1), character position (u16 from 0),
// 6 further bytes; little-endian.
constexpr int kLineAt = 6, kPositionAt = 8, kHandoffBytes = 16;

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
    uint8_t* area = Bios().handoff;
    std::memcpy(area, kLaunchToken, kLaunchTokenLength);
    area[kLineAt] = uint8_t(line->number);
    area[kLineAt + 1] = uint8_t(line->number >> 8);
    area[kPositionAt] = uint8_t(p);
    area[kPositionAt + 1] = uint8_t(p >> 8);
    e.play_pending = true;
    Queue_key(kExitKey);   // the bar chooses EXit: the text goes to the scratch score
}

void Take_handoff() {
    Editor_state& e = Editor;
    uint8_t* area = Bios().handoff;
    if (std::memcmp(area, kLaunchToken, kLaunchTokenLength) != 0) return;
    e.handoff_line = uint16_t(area[kLineAt] | area[kLineAt + 1] << 8);
    e.handoff_position = uint16_t(area[kPositionAt] | area[kPositionAt + 1] << 8);
    std::memset(area, 0, kHandoffBytes);
    e.play_pending = true;
    e.from_handoff = true;
    e.cursor_row = 0;
    e.offset = uint16_t(e.handoff_position / kTextCols * kTextCols);
    e.cursor_col = e.handoff_position - e.offset;
}
