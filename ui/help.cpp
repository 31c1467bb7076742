// help.cpp: the help window and the help set-up: categories found through the index of
// CADNZ.HLP, shown page by page with their cross references, and the search for the file.
//
// CADNZ.HLP, all numbers little-endian, lines ending in CR LF:
//   "*I" CR LF (either case), then 36-byte index records: u16 category, char name[30]
//   (NUL-terminated), u32 position of the text from the start of the file; a position of
//   0xFFFFFFFF or the end of the file ends the index. Each text is lines up to "*E" (or the
//   end of the file); "*P" ends a page. "^name^" is a cross reference, "^^" a caret.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

constexpr int kTop = 3, kLeft = 8, kBottom = 21, kRight = 71;
constexpr int kHintColumn = 52;
constexpr int kPieceBytes = 79;  // lines are read in pieces of at most this many bytes
constexpr int kIndexRecord = 36;
constexpr uint32_t kIndexEnd = 0xFFFFFFFF;
constexpr const char* kPressKey = "\nPress a key to continue.";

struct File_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, File_closer>;

// Looks a category up in the index: by number, or by name (case-blind) when `name` is given.
// Returns false when the head is wrong or no record matches; the first match counts.
bool Find_category(std::FILE* f, uint16_t number, const char* name, uint16_t* found,
                   uint32_t* position) {
    std::rewind(f);
    uint8_t head[4];
    if (std::fread(head, 1, 4, f) != 4 || head[0] != '*' || std::toupper(head[1]) != 'I' ||
        head[2] != '\r' || head[3] != '\n')
        return false;
    uint8_t r[kIndexRecord];
    while (std::fread(r, 1, kIndexRecord, f) == std::size_t(kIndexRecord)) {
        uint32_t pos =
            uint32_t(r[32]) | uint32_t(r[33]) << 8 | uint32_t(r[34]) << 16 | uint32_t(r[35]) << 24;
        if (pos == kIndexEnd) return false;
        uint16_t n = uint16_t(r[0] | r[1] << 8);
        char record_name[31] = {};
        std::memcpy(record_name, r + 2, 30);
        if (name ? strcasecmp(record_name, name) == 0 : n == number) {
            *found = n;
            *position = pos;
            return true;
        }
    }
    return false;
}

struct Xref {
    int row, col;
    std::string name;
};

enum class Page_end { page, category };  // *P, or *E / end of file

bool Is_marker(const char* piece, char letter) {
    return piece[0] == '*' && std::toupper(uint8_t(piece[1])) == letter &&
           (piece[2] == '\0' || std::strcmp(piece + 2, "\n") == 0 ||
            std::strcmp(piece + 2, "\r\n") == 0);
}

// Reads one piece of a line; `ends_line` tells whether the line ends with it (the next piece
// begins a line, where alone markers count). False at the end of the file.
bool Read_piece(std::FILE* f, char* piece, bool* ends_line) {
    if (!std::fgets(piece, kPieceBytes + 1, f)) return false;
    std::size_t n = std::strlen(piece);
    *ends_line = n > 0 && piece[n - 1] == '\n';
    return true;
}

// Writes one piece through the window text output, turning "^name^" into the name and a
// cross reference at (row, characters written so far) and "^^" into one caret.
void Write_piece(const char* text, int row, std::vector<Xref>& xrefs) {
    std::string out;
    int written = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '^') {
            out += *p;
            ++written;
            continue;
        }
        if (p[1] == '^') {
            out += '^';
            ++written;
            ++p;
            continue;
        }
        const char* end = std::strchr(p + 1, '^');
        if (!end) {  // an unclosed caret is shown as it stands
            out += p;
            break;
        }
        std::string name(p + 1, end);
        xrefs.push_back(Xref{row, written, name});
        out += name;
        written += int(name.size());
        p = end;
    }
    Window_puts(out.c_str());
}

// Shows page `page` of the category whose text starts at `position` in a cleared window and
// collects its cross references. A line end is written only before the next line, so that a
// page of as many lines as the window has rows does not scroll.
Page_end Show_page(std::FILE* f, uint32_t position, int page, std::vector<Xref>& xrefs) {
    Clear_window();
    Place_cursor(0, 0);
    xrefs.clear();
    std::fseek(f, long(position), SEEK_SET);
    char piece[kPieceBytes + 1];
    bool line_start = true, ends_line = false;
    for (int skipped = 0; skipped < page;) {
        bool at_start = line_start;
        if (!Read_piece(f, piece, &ends_line)) return Page_end::category;
        line_start = ends_line;
        if (!at_start) continue;
        if (Is_marker(piece, 'E')) return Page_end::category;
        if (Is_marker(piece, 'P')) ++skipped;
    }
    int lines = 0;
    bool pending_line_end = false;
    for (;;) {
        bool at_start = line_start;
        if (!Read_piece(f, piece, &ends_line)) return Page_end::category;
        line_start = ends_line;
        if (at_start && Is_marker(piece, 'E')) return Page_end::category;
        if (at_start && Is_marker(piece, 'P')) return Page_end::page;
        if (pending_line_end) Window_puts("\r\n");
        std::size_t n = std::strlen(piece);
        pending_line_end = ends_line;
        if (ends_line) piece[--n] = '\0';
        if (ends_line && n > 0 && piece[n - 1] == '\r') piece[--n] = '\0';
        Write_piece(piece, lines, xrefs);
        ++lines;
    }
}

void Write_hint(int page, Page_end end) {
    std::string line(5, char(0xC4));
    std::string hint = page > 0 && end == Page_end::page ? "PgUp/PgDn"
                       : end == Page_end::page           ? line + "PgDn"
                       : page > 0                        ? line + "PgUp"
                                                         : std::string(9, char(0xC4));
    Write_border_at(hint.c_str(), Border::bottom, kHintColumn, Help().window_attr);
}

void Wait_after(const char* text) {
    Window_puts(text);
    Window_puts(kPressKey);
    Read_key();
}

// The pages of one category, from its first page, with cross references followed.
void Show_category(std::FILE* f, uint32_t position) {
    const Help_setup& h = Help();
    int page = 0;
    std::vector<Xref> xrefs;
    for (;;) {
        Set_text_attr(h.text_attr);
        Page_end end = Show_page(f, position, page, xrefs);
        Write_hint(page, end);
        const bool first = page == 0, last = end == Page_end::category;
        std::erase_if(xrefs, [](const Xref& x) { return x.row >= Window_rows(); });
        for (Xref& x : xrefs) Write_at(x.row, x.col, h.xref_attr, x.name.c_str());

        uint16_t key = 0;
        if (!xrefs.empty()) {
            int bar = 0;
            for (;;) {
                Write_at(xrefs[std::size_t(bar)].row, xrefs[std::size_t(bar)].col, h.select_attr,
                         xrefs[std::size_t(bar)].name.c_str());
                key = Read_key();
                int moved = bar, count = int(xrefs.size());
                if (key == kKeyRight || key == kKeyDown || key == kKeyTab)
                    moved = (bar + 1) % count;
                else if (key == kKeyLeft || key == kKeyUp || key == kKeyShiftTab)
                    moved = (bar + count - 1) % count;
                else if (key == kKeyEnter || key == kKeyEsc || (key == kKeyPgUp && !first) ||
                         (key == kKeyPgDn && !last))
                    break;
                if (moved != bar) {
                    const Xref& x = xrefs[std::size_t(bar)];
                    Write_at(x.row, x.col, h.xref_attr, x.name.c_str());
                    bar = moved;
                }
            }
            if (key == kKeyEnter) {
                const std::string name = xrefs[std::size_t(bar)].name;
                uint16_t number = 0;
                uint32_t target = 0;
                if (Find_category(f, 0, name.c_str(), &number, &target)) {
                    position = target;
                } else {
                    Clear_window();
                    Place_cursor(0, 0);
                    Wait_after(("Help category not found:  " + name).c_str());
                }
                page = 0;
                continue;
            }
        } else {
            do key = Read_key();
            while (key != kKeyEsc && !(key == kKeyPgUp && !first) && !(key == kKeyPgDn && !last));
        }
        if (key == kKeyEsc) return;
        page += key == kKeyPgDn ? 1 : -1;
    }
}

}  // namespace

void Show_help() {
    const Help_setup h = Help();  // a copy: nothing below may change what was registered
    const uint16_t remembered = Help_category();
    Remove_hot_key(h.key);
    const int window =
        Open_window(kTop, kLeft, kBottom, kRight, kBoxSingle, h.window_attr, h.window_attr);
    if (!window) {
        Set_hot_key(h.key, Show_help);
        return;
    }
    Write_title("[ Help ]", Border::top, Align::centre, h.window_attr);
    const bool cursor_was_visible = Video().cursor_visible;
    Hide_cursor();
    Set_text_attr(h.text_attr);

    uint16_t category = remembered ? remembered : Saved_help_category();
    if (category == 0) {
        Wait_after("No help category defined.");
    } else if (File f{Dos_fopen(h.path, "rb")}; !f) {
        Wait_after((std::string("Help file not found:  ") + h.path).c_str());
    } else {
        uint16_t number = 0;
        uint32_t position = 0;
        if (Find_category(f.get(), category, nullptr, &number, &position))
            Show_category(f.get(), position);
        else
            Wait_after(("Help category not found:  " + std::to_string(category)).c_str());
    }

    if (cursor_was_visible) Show_cursor();
    Close_window();
    Set_hot_key(h.key, Show_help);
    Set_help_category(remembered);
}

bool Help_setup_suite() {
    std::string found = Dos_search_path("CADNZ.HLP");
    // Then beside the program, where the build writes it and where the programs of the suite
    // are found too (a program started by its path, not through PATH), then where it is
    // installed.
    for (const std::string& dir : {Dos_program_dir(), std::string(CADNZ_DATA_DIR)}) {
        if (!found.empty()) break;
        std::string candidate = Dos_resolve(dir + "/CADNZ.HLP");
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) found = candidate;
    }
    if (found.empty()) return false;
    std::error_code ec;
    std::string full = std::filesystem::absolute(found, ec).lexically_normal().string();
    if (ec) full = found;
    std::transform(full.begin(), full.end(), full.begin(),
                   [](char c) { return char(std::toupper(uint8_t(c))); });
    Set_help(full.c_str(), kKeyF1, 0x2E, 0x2F, 0x2F, 0xF2);
    return true;
}
