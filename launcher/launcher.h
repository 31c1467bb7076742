// launcher.h: the launcher `cadnz`. It owns the screen while the suite runs: it switches
// blinking off (attribute bit 7 selects a bright background), draws the title screen with the
// one-row main menu, and starts the score editor, the voice editor and the compiler/player as
// child programs with the launch token, waiting for each. It carries out the play-from-editor
// loop through the hand-off area, plays a score or a play list named on its own command line
// without the menu, and runs the command interpreter (the gateway). Every failure goes to the
// message line; nothing is written to standard output or standard error while the screen is
// up. Exit restores the cursor and the blink switch. The exit status is 0 after the menu and
// after a command-line play that played (or was stopped), 1 when a score of the command line
// or of the play list is missing or does not compile, the play list is missing, or standard
// input is no terminal (said on standard error, before anything is drawn).
//
// Names: every score name lives in a buffer of 64 characters and a NUL. A name longer than 64
// characters, on the command line or on a play list line, is refused with "Score name is longer
// than 64 characters." (nothing is played for it; a play list goes on with its next line); it
// is never cut, because a cut name may name another score.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ui/dialogs.h"

constexpr std::size_t kPlayListLineLength = 99;   // characters read per play list line

// The launcher's program-wide state (start values in Launcher_reset).
struct Launcher_state {
    char score_name[kNameLength + 1];       // score to play from the command line or play list
    char editor_prompt[kNameLength + 1];    // Music Editor prompt text; the chosen name after it
    char editor_pattern[kNameLength + 1];   // what was typed at the Music Editor prompt
    char play_prompt[kNameLength + 1];      // Play prompt text; the chosen name after it
    char play_pattern[kNameLength + 1];     // what was typed at the Play prompt
    int saved_cursor_row, saved_cursor_col; // hardware cursor found at start, restored at exit
    bool play_failed;                       // a score did not play (missing, did not compile)
};
Launcher_state& Launcher();
void Launcher_reset();

// The whole program: start, then the menu, one command-line play or a play list, then exit.
// --help and --version are answered on standard output before anything else. Returns the
// exit status.
int Launcher_main(int argc, char** argv);

// Start: Esc flag off, kit set up, blinking off, cursor saved and hidden, a hand-off area left
// over from an earlier session cleared, the sound notices told forgotten, title screen, help.
void Launcher_start();
void Title_screen();
void Main_menu();           // returns when EXit is chosen
int Launcher_exit();        // windows closed, keys dropped, cursor and blinking back; returns 0

// Blink switch through the mode-control register (monochrome and CGA adapters) or the video
// BIOS (EGA and VGA). Off: attribute bit 7 selects bright backgrounds.
void Set_blink(bool on);

// Menu actions.
void Music_editor();
void Voice_editor();
void Play();
void Gateway();
// Plays every line of the play list `list_name` (".PGM" appended when it holds no '.'); shows
// "Program (.PGM) file not found." when it cannot be opened.
void Play_list(const char* list_name);

// Starts a program of the suite ("CADNZMED", "CADNZVED", "CADNZMCP") with the launch token
// and `argument` (none when null), waiting for it, and returns its exit status. Shows
// "Program <name> was not found." and returns -1 when it could not be started.
int Start_child(const char* program, const char* argument);

// Starts the compiler/player on `score`; the keys pressed while it ran are dropped when it
// ends, so that neither the launcher nor the editor started next acts on them. A start that
// fails or a score that did not play sets play_failed.
void Play_score_child(const char* score);

// True while the hand-off area's first 6 bytes are the launch token.
bool Handoff_pending();

// Pure name handling, shared by the command line, the play list and the prompts.

// The play list file of an `@` argument (without the `@`): ".PGM" appended when no '.' occurs.
// `out` holds at least `size` bytes; false when the result does not fit.
bool Play_list_file_name(const char* list_name, char* out, std::size_t size);

// Reads one play list line of at most kPlayListLineLength characters (a longer line comes in
// pieces) into `line` (kPlayListLineLength + 1 bytes). False at the end of the file.
bool Read_play_list_line(std::FILE* file, char* line);

// A play list line as a score name: its line end removed (the last line of a file may have
// none: then nothing is removed), then any blanks or tabs around the name, the rest
// upper-cased. False, `name` untouched, when more than kNameLength characters remain.
bool Play_list_entry(const char* line, char* name);

// `text` upper-cased into the name buffer `name` (kNameLength + 1 bytes); false, `name`
// untouched, when `text` is longer than kNameLength characters.
bool Set_name(const char* text, char* name);

// The prompt field pads its text with blanks: the name without them, and without blanks
// typed before it, into `out` (kNameLength + 1 bytes).
void Name_without_blanks(const char* text, char* out);

bool Has_wildcard(const char* text);   // a '*' or '?' occurs
