// lines.cpp: the score editor's line store: line records and their texts, linking,
// renumbering, reading a score into the list, and the load and the safe save of the score.
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "platform/dos.h"
#include "platform/staged_file.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

constexpr const char* kNoMemoryEdit = "Insufficient memory to edit file.";
constexpr uint8_t kWritingAttr = 0x1F;
constexpr std::size_t kOutputBuffer = 10000;   // bytes of the save's output buffer

constexpr int kRecordsPerBlock = 4096;

// The load's work buffer: one line of at most kMaxLineLength characters and the NUL.
char work_buffer[kMaxLineLength + 1];

// Reads one line into the work buffer: the line end dropped, a NUL byte taken as a blank.
// A line that fills the buffer ends there; when its line end follows at once, the line end is
// taken with it, so that a line of exactly kMaxLineLength characters stays one line. False at
// the end of the file with nothing read.
bool Read_line(std::FILE* file, int* length) {
    int n = 0, c = 0;
    while (n < kMaxLineLength && (c = getc_unlocked(file)) != EOF && c != '\n')
        work_buffer[n++] = c ? char(c) : ' ';
    if (n == kMaxLineLength) {
        c = getc_unlocked(file);
        if (c != '\n' && c != EOF) ungetc(c, file);
        c = 0;
    }
    *length = n;
    return n > 0 || c == '\n';
}

// The line's length without its trailing blanks; a line of blanks keeps one.
int Saved_length(const Line* line) {
    int n = line->length;
    while (n > 1 && line->text[n - 1] == ' ') --n;
    return n;
}

// Writes the text through the staged writer, so the file on disk is replaced only after a
// complete write. False with the reason in `why`.
bool Write_replacing(const std::string& path, std::string* why) {
    Staged_file out;
    if (!Staged_open(out, path, why)) return false;
    setvbuf(out.file, nullptr, _IOFBF, kOutputBuffer);
    errno = 0;
    if (!Write_lines(out.file)) {
        *why = std::strerror(errno ? errno : EIO);
        return false;   // the temporary file goes with `out`
    }
    return Staged_commit(out, why);
}


}  // namespace

struct Record_block {
    Record_block* next;
    Line records[kRecordsPerBlock];
};

namespace {

// Spends one allocation of the test budget; false when none is left.
bool Allocation_allowed() {
    Editor_state& e = Editor;
    if (e.allocation_budget == 0) return false;
    if (e.allocation_budget > 0) --e.allocation_budget;
    return true;
}

Line* Take_record() {
    Editor_state& e = Editor;
    if (!Allocation_allowed()) return nullptr;
    if (!e.free_records) {
        auto* block = static_cast<Record_block*>(std::malloc(sizeof(Record_block)));
        if (!block) return nullptr;
        block->next = e.record_blocks;
        e.record_blocks = block;
        // Handed out from the first record on: the free list runs in address order.
        for (int i = kRecordsPerBlock - 1; i >= 0; --i) {
            block->records[i].next = e.free_records;
            e.free_records = &block->records[i];
        }
    }
    Line* line = e.free_records;
    e.free_records = line->next;
    return line;
}

void Give_back_record(Line* line) {
    line->next = Editor.free_records;
    Editor.free_records = line;
}

}  // namespace

void* Editor_alloc(std::size_t bytes) { return Allocation_allowed() ? std::malloc(bytes) : nullptr; }

// The text of a line that got a record but no text of its own (a copy left without room for
// its text): empty, shared by all such lines, never written and never freed.
namespace {
char no_text[1] = "";
}

void Release_text(Line* line) {
    if (line->text != no_text) std::free(line->text);
    line->text = nullptr;
}

Line* New_record() {
    Line* line = Take_record();
    if (line) *line = Line{nullptr, nullptr, no_text, 0, 0, 0};
    return line;
}

Line* New_line(const char* text, int length, uint8_t flags) {
    Line* line = Take_record();
    if (!line) return nullptr;
    *line = Line{nullptr, nullptr, nullptr, 0, int16_t(length), flags};
    if (flags & (kLineBegin | kLineEnd)) return line;
    line->text = static_cast<char*>(Editor_alloc(std::size_t(length) + 1));
    if (!line->text) {
        Give_back_record(line);
        return nullptr;
    }
    if (length) std::memcpy(line->text, text, std::size_t(length));
    line->text[length] = '\0';
    return line;
}

void Link_after(Line* where, Line* line) {
    assert(where->next || !(where->flags & kLineEnd) || !"nothing follows the end marker");
    line->previous = where;
    line->next = where->next;
    if (where->next) where->next->previous = line;
    where->next = line;
}

void Unlink(Line* line) {
    assert(!Is_marker(line));
    line->previous->next = line->next;
    line->next->previous = line->previous;
    line->previous = line->next = nullptr;
}

void Free_line(Line* line) {
    Editor_state& e = Editor;
    // A remembered line that is gone: the next Find or Replace starts at the top.
    if (e.find_line == line) {
        e.find_line = nullptr;
        e.last_found[0] = '\0';
    }
    if (e.replace_line == line) {
        e.replace_line = nullptr;
        e.last_replaced[0] = '\0';
    }
    Release_text(line);
    Give_back_record(line);
}

void Free_text() {
    Editor_state& e = Editor;
    for (Line* line = e.begin; line; line = line->next) Release_text(line);
    while (Record_block* block = e.record_blocks) {
        e.record_blocks = block->next;
        std::free(block);
    }
    e.begin = e.end = e.current = e.free_records = nullptr;
    e.find_line = e.replace_line = nullptr;
}

void Empty_block() {
    Editor_state& e = Editor;
    for (Line* line = e.begin->next; line != e.end; line = line->next) line->flags &= ~kLineMarked;
    e.marked_count = 0;
    e.marking_active = false;
    e.block_closed = false;
}

void Renumber(Line* from) {
    uint16_t number = from->previous ? from->previous->number : 0;
    for (Line* line = from; line; line = line->next) line->number = ++number;
}

void Renumber_all() { Renumber(Editor.begin->next); }

bool Set_line_text(Line* line, const char* text, int length) {
    auto* fresh = static_cast<char*>(Editor_alloc(std::size_t(length) + 1));
    if (!fresh) return false;
    std::memcpy(fresh, text, std::size_t(length));
    fresh[length] = '\0';
    Release_text(line);
    line->text = fresh;
    line->length = int16_t(length);
    return true;
}

std::FILE* Open_score(const char* name) {
    struct stat info {};
    const std::string path = Dos_resolve(name);
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return nullptr;
    return Dos_fopen(path, "r");
}

bool Read_lines(std::FILE* file, Line* after, Line** last) {
    uint16_t number = after->number;
    int length = 0;
    *last = after;
    while (Read_line(file, &length)) {
        Line* line = New_line(work_buffer, length, 0);
        if (!line) return false;
        line->number = ++number;
        Link_after(*last, line);
        *last = line;
    }
    return true;
}

bool Write_lines(std::FILE* out) {
    const Editor_state& e = Editor;
    for (const Line* line = e.begin->next; line != e.end; line = line->next) {
        const int n = Saved_length(line);
        std::fwrite(line->text, 1, std::size_t(n), out);
        // A text that ends in CR is followed by CR LF: the load takes CR LF as the line end
        // and keeps the text's CR, where a bare LF would make the two one line end.
        if (n > 0 && line->text[n - 1] == '\r') std::putc('\r', out);
        std::putc('\n', out);
    }
    return !std::ferror(out);
}

bool Load(const char* name) {
    Editor_state& e = Editor;
    e.begin = New_line(nullptr, 0, kLineBegin);
    if (!e.begin) {
        Message_line(kNoMemoryEdit, kErrorAttr);
        return false;
    }
    e.current = e.begin;
    Line* last = e.begin;
    std::FILE* file = Open_score(name);
    if (!file) {
        Message_line("File not found. This will be a new file.", kNoticeAttr);
    } else {
        const bool complete = Read_lines(file, e.begin, &last);
        std::fclose(file);
        if (!complete) {
            Message_line(kNoMemoryEdit, kErrorAttr);
            return false;
        }
    }
    Line* end = New_line(nullptr, 0, kLineEnd);
    if (!end) {
        Message_line(kNoMemoryEdit, kErrorAttr);
        return false;
    }
    end->number = uint16_t(last->number + 1);
    Link_after(last, end);
    e.end = end;

    if (e.from_handoff) {
        e.current = e.begin;
        while (e.current != e.end && e.current->number != e.handoff_line) e.current = e.current->next;
        unlink(Dos_resolve(kScratchScore).c_str());   // a file only, never a directory
        e.play_pending = false;
    } else {
        e.current = file ? e.begin->next : e.begin;
    }

    Open_status_boxes();
    Activate_window(e.text_window);
    e.cursor_row = 0;
    Redraw();
    Status_update();
    Place_cursor(e.cursor_row, e.cursor_col);
    return true;
}

bool Save(const char* name, bool quiet) {
    int window = 0;
    if (!quiet) {
        window = Open_window(23, 1, 23, 78, kBoxNone, kWritingAttr, kWritingAttr);
        std::string text = std::string("Writing file: ") + Dos_shown(name);
        Write_centred(0, kWritingAttr, text.c_str());
    }
    std::string why;
    const bool written = Write_replacing(Dos_resolve(name), &why);
    if (window && Activate_window(window) == 0) Close_window();
    if (written) return true;

    // The reason and the file (control bytes and invalid UTF-8 as \xNN); the reason alone
    // when both do not fit the message line.
    std::string message = std::string("Unable to write ") + Dos_shown(Dos_base_name(name)) + ": " + why +
                          ". The text is kept.";
    if (message.size() > std::size_t(kTextCols))
        message = "Unable to write the file: " + why + ".";
    Message_line(message.c_str(), kErrorAttr);
    return false;
}
