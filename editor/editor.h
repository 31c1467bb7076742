// editor.h: the score editor cadnzmed. The text is a doubly linked list of line records that
// always begins with the beginning marker and ends with the end marker; the editor owns every
// record and text (individually allocated) and frees them when it ends. The screen is the
// text window (rows 8 to 21), the menu bar (row 6), the title and the two status boxes
// (row 23). The edit mode moves the cursor, types, marks a block and inserts or deletes lines;
// the commands of the bar move, copy and delete the block, find, replace, merge another score
// and leave; Play leaves a play request in the hand-off area (signature, line u16 from 1,
// character position u16 from 0; little-endian) and the text in the scratch score
// CADNZMED.CDZ, and the next start takes the request back. Every failure is shown on the
// message line and leaves the text as it was (partial copies and merges excepted); a save that
// fails keeps the text and the file on disk, and the editor goes on where the user was.
//
// Every change of the text can be undone (Ctrl+Z) and made again (Ctrl+Y), back to the text
// as loaded; Ctrl+S saves without leaving. The editor holds a lock on its score while it
// runs: a second editor on the same score shows it read-only, and a save over a file that
// changed on disk since the load or the last save asks first.
//
// Every key of the edit mode costs time independent of the size of the text, except the
// renumbering after inserting or deleting a line and the count of the lines before the cursor
// that a change's first key makes for its undo step: the markers are reached through the
// state, the line number and the marked-line count are kept, never counted.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/dialogs.h"

// Line record. `text` holds `length` characters and a NUL (null in both markers); it never
// contains a NUL or is longer than kMaxLineLength. The pointers come first so that a record
// takes 32 bytes.
struct Line {
    Line* previous;    // null in the beginning marker
    Line* next;        // null in the end marker
    char* text;
    uint16_t number;   // 1 for the first text line; 0 in the beginning marker; last + 1 in the end marker
    int16_t length;
    uint8_t flags;
};
constexpr uint8_t kLineMarked = 0x01, kLineEnd = 0x40, kLineBegin = 0x80;
constexpr int kMaxLineLength = 32766;   // the load buffer's 32 767 bytes less the NUL
constexpr int kTextRows = 14, kTextCols = 78;
constexpr int kFieldLength = 20;        // find and replace texts

inline bool Is_marker(const Line* line) { return line->flags & (kLineBegin | kLineEnd); }

struct Record_block;   // a block of line records (lines.cpp)

// Undo and redo. A step is one change of the text: from `place` (the line's place in the
// list, 1 for the first text line) the lines `before` were replaced by the lines `after`,
// with the cursor where it stood before and after. Characters typed and Del in one line, one
// after the other, are one step; any other key ends it.
struct Undo_cursor {
    std::size_t line;   // place in the list, as `place`
    int row, col;
    uint16_t offset;
};
struct Undo_step {
    std::size_t place;
    std::vector<std::string> before, after;
    Undo_cursor cursor_before, cursor_after;
};
// The score file as the editor last saw it: at the start, or after its own save.
struct Score_on_disk {
    bool exists;
    uint64_t device, inode;
    int64_t size, modified_s;
    long modified_ns;
};

struct Undo_state {
    std::vector<Undo_step> steps;   // the first `applied` are in the text, the rest undone
    std::size_t applied;
    long saved;                     // `applied` when the text was loaded or saved; -1: gone
    const Line* typing_line;        // the line whose typing step is still growing
    bool pending;                   // a line edit has begun: its text as it was
    std::string pending_text;
    Undo_cursor pending_cursor;     // also the cursor before a command
    std::vector<std::string> snapshot;   // the texts before a command
};

// The editor's program-wide state (start values in Editor_reset).
struct Editor_state {
    // The line store.
    Line* begin;        // beginning marker
    Line* end;          // end marker
    Line* current;
    int cursor_row;     // 0..13 in the text window
    int cursor_col;     // 0..77
    uint16_t offset;    // the window shows characters offset .. offset + 77 of each line
    bool insert_mode;
    bool redraw_pending;
    bool marking_active;
    bool block_closed;
    int marked_count;
    bool play_pending;
    // The return from playing: the position taken from the hand-off area at start.
    bool from_handoff;
    uint16_t handoff_line, handoff_position;
    // Windows.
    int text_window, title_window, line_box, column_box, mode_box;
    // Command state kept between commands.
    char find_text[kFieldLength + 1];
    char last_found[kFieldLength + 1];
    Line* find_line;
    int find_start;
    char replace_text[kFieldLength + 1];
    char replacement[kFieldLength + 1];
    char last_replaced[kFieldLength + 1];
    Line* replace_line;
    int replace_start;   // the position after the last replacement in the replace line
    char merge_name[kNameLength + 1];
    // Allocations that still succeed before the next one fails; -1: no limit. Tests use it to
    // reach the "Insufficient memory" paths.
    long allocation_budget;
    // Line records are taken from blocks of many, so that the records of a loaded text lie
    // side by side and a walk along the list (renumbering) reads memory in order.
    Record_block* record_blocks;
    Line* free_records;   // records given back, linked through `next`
    Undo_state undo;
    // Set while the edit mode has the keys (the bar shows no selection then).
    bool editing;
    // The score is open in another editor: the text is shown but not changed or saved.
    bool read_only;
    int lock_fd;              // the descriptor holding the lock on the score; -1: none
    Score_on_disk on_disk;
    std::string score_name;   // as EXit and Ctrl+S save it: the name given, with ".CDZ" added
};
extern Editor_state Editor;
void Editor_reset();

// ---- The line store (lines.cpp)

// Allocation of records and texts; null on failure (or when the budget is spent).
void* Editor_alloc(std::size_t bytes);
// A new unlinked line record with a copy of `length` characters of `text` (none for a
// marker); null when the record or its text cannot be allocated.
Line* New_line(const char* text, int length, uint8_t flags);
// A new unlinked, unmarked empty line for which only the record is allocated (its text is a
// shared empty text); null when no record can be allocated.
Line* New_record();
// Frees the line's text (never the shared empty one); the text pointer becomes null.
void Release_text(Line* line);
void Link_after(Line* where, Line* line);
void Unlink(Line* line);
// Frees an unlinked line; the commands' remembered lines forget it.
void Free_line(Line* line);
void Free_text();   // every record and text, markers included
// Unmarks every line (also a mark left outside the block's run by turning back while
// marking): the block is empty.
void Empty_block();
// `from` gets its predecessor's number + 1 and every following line one more than the line
// before it, up to and including the end marker.
void Renumber(Line* from);
void Renumber_all();
// Gives `line` a new text of `length` characters (copied from `text`); false, line unchanged,
// when it cannot be allocated.
bool Set_line_text(Line* line, const char* text, int length);

// Opens a score (or a file to merge) as text for reading; null when it cannot be opened or
// is a directory.
std::FILE* Open_score(const char* name);
// Reads `file` line by line (a line longer than kMaxLineLength characters becomes several;
// the line end is dropped; a NUL byte becomes a blank) and links each new line after `after`
// or the line read before it; `*last` is the last line linked (or `after`). False when a
// record could not be allocated: the lines read so far stay linked.
bool Read_lines(std::FILE* file, Line* after, Line** last);

// Load and save of the score. Load builds the text (or an empty one for a missing file,
// shown as a new file), chooses the current line, opens the status boxes and draws the
// screen; false after "Insufficient memory to edit file.".
bool Load(const char* name);
// Writes every text line without its trailing blanks (a line of blanks keeps one) through a
// temporary file beside `name`, renamed over it only after a complete write. `quiet` drops
// the "Writing file: " window. False, file and text unchanged, after a failure message.
bool Save(const char* name, bool quiet);
// Saves the text to the score (Ctrl+S, and EXit when no play is pending); the saved text is
// what undo calls unchanged. False after a message, the text kept.
bool Save_score();
// The lines as Save writes them, into `out` (for tests and the benchmark).
bool Write_lines(std::FILE* out);

// ---- The screen (screen.cpp)

void Open_text_window();
void Open_title_window(const char* score_name);
void Open_status_boxes();
void Draw_line(int row, const Line* line);
void Redraw();
void Status_update();   // also the mode box
// The mode box on row 24: the edit mode and its way of typing (or read-only), or the bar; and
// "Changed" while the text differs from the file as loaded or saved.
void Mode_update();
// The line `rows` rows below the current one (null past the end marker).
Line* Line_below(int rows);

// ---- The edit mode (edit.cpp)

void Edit_mode();
// One key of the edit mode (Esc excluded), as the loop runs it.
void Edit_key(uint16_t key);

// ---- Undo and redo (undo.cpp)
// A command walks the whole text (before and after it) to find the lines it changed; a key
// of the edit mode that changes the text counts the lines up to the cursor line once.

// Around a change of the current line's text (a typed character, Del): the first of a run
// notes the line as it was; the end adds the line as it is to the run's step.
void Undo_line_edit_begin();
void Undo_line_edit_end();
void Undo_end_typing();   // the next edit of a line is a step of its own
// The cursor as a step keeps it.
Undo_cursor Undo_cursor_now();
// After a line was inserted (it is the current line) or deleted (its text given), with the
// cursor as it stood before.
void Undo_line_inserted(const Undo_cursor& before);
void Undo_line_deleted(const Undo_cursor& before, std::string text);
// Around a command of the bar: the lines it changed become one step (none when it changed
// nothing).
void Undo_command_begin();
void Undo_command_end();
// Takes back the last step, or makes the last one undone again; the cursor goes where it
// stood, the window is redrawn. A beep and false when there is none (undo past the loaded
// text), false after "Insufficient memory to undo." or "... to redo.".
bool Undo();
bool Redo();
// The text as loaded or saved: what a save leaves on disk.
void Undo_saved();
bool Text_changed();

// ---- One score, one editor (claim.cpp)

// Takes the lock on the score (a missing file or one that is no regular file needs none);
// false when another editor holds it. Released with Release_score or with the process.
bool Claim_score(const char* name);
void Release_score();
// Notes the score file as it is now; whether it differs from what was noted (another program
// wrote, replaced, created or removed it).
void Note_score_on_disk(const char* name);
bool Score_changed_on_disk(const char* name);
// In a read-only editor: "Read-only: this score is open in another editor." and true.
bool Read_only_refused();
constexpr const char* kOpenElsewhere = "This score is open in another editor: it is shown read-only.";

// ---- The commands (commands.cpp, play.cpp)

constexpr uint16_t kEditKey = 0x1265;   // E with the character e: the bar chooses Edit
constexpr uint16_t kExitKey = 0x2D78;   // X with the character x: the bar chooses EXit
constexpr int kCancelResult = 8, kExitResult = 9;

// Runs the menu bar until CaNcel or EXit; returns its result. It goes into the edit mode at
// once, or, `edit_first` false, waits on the item chosen last (after a save that failed, the
// keys go on where the user was: the bar).
int Menu_bar(bool edit_first = true);
// The bar as it was left, in view while EXit saves: a failure is told over the editor.
// Returns its window, which the caller closes.
int Show_menu_bar();
void Move_block();
void Copy_block();
void Delete_block();
void Find();
void Replace();
void Merge();
void Play();
// Takes a play request from the hand-off area into the state (all 16 bytes cleared): the
// scratch score is to be loaded, with the cursor on the line and position found there.
void Take_handoff();
constexpr const char* kScratchScore = "CADNZMED.CDZ";

// The whole program: launch check, screen, load, menu bar, save, end. Returns the exit status.
int Editor_main(int argc, char** argv);
