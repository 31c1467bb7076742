// actions.cpp: what the launcher's menu and command line do: start the score editor (with the
// play-from-editor loop through the hand-off area), the voice editor and the compiler/player,
// play a play list, and hand the terminal to the command interpreter (the gateway).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/runtime_dir.h"
#include "platform/staged_file.h"
#include "platform/terminal.h"
#include "platform/handoff.h"
#include "platform/video.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

constexpr const char* kScratchScore = "CADNZMED.CDZ";   // the score editor's play request
constexpr const char* kNameTooLong = "Score name is longer than 64 characters.";

// Help categories of the two prompts.
constexpr uint16_t kEditorPromptHelp = 6, kPlayPromptHelp = 83;

constexpr uint8_t kShellAttr = 0x0F;   // white on black: the screen the interpreter gets

// The gateway's notice asks for the command EXIT, which a POSIX shell does not know (it has
// only `exit`). While the interpreter runs, EXIT is made a command of its own: bash takes it
// as an exported function, the other POSIX shells as an alias from the start-up file that ENV
// names (only when the user has no ENV of his own). Both are withdrawn afterwards.
constexpr const char* kBashExit = "BASH_FUNC_EXIT%%";
constexpr const char* kBashExitBody = "() { exit \"$@\"; }";
constexpr const char* kShellStartup = "gateway.sh";

struct Exit_command {
    bool bash = false, env = false;
};

Exit_command Offer_exit_command() {
    Exit_command offered;
    if (!std::getenv(kBashExit)) offered.bash = setenv(kBashExit, kBashExitBody, 0) == 0;
    // Without a runtime directory the shell simply has no EXIT.
    if (!std::getenv("ENV") && Runtime_dir_ready(nullptr)) {
        const std::string startup = Runtime_dir() + "/" + kShellStartup;
        static const char kAlias[] = "alias EXIT=exit\n";
        offered.env = Write_file_staged(startup, kAlias, sizeof kAlias - 1, nullptr) &&
                      setenv("ENV", startup.c_str(), 0) == 0;
    }
    return offered;
}

void Withdraw_exit_command(const Exit_command& offered) {
    if (offered.bash) unsetenv(kBashExit);
    if (offered.env) unsetenv("ENV");
}

// The file-name prompt of the launcher. The chosen name, without the field's padding blanks,
// goes to `name`; afterwards a pattern with wildcards goes back into the prompt buffer so that
// the next prompt offers it again.
struct Prompt {
    char* buffer;
    char* pattern;
    uint16_t help;
};

bool Ask_name(const Prompt& prompt, char* name) {
    bool ready = File_prompt(Prompt_form::launcher, prompt.buffer, prompt.help, prompt.pattern);
    if (ready) Name_without_blanks(prompt.buffer, name);
    return ready;
}

void Offer_pattern_again(const Prompt& prompt) {
    char pattern[kNameLength + 1];
    Name_without_blanks(prompt.pattern, pattern);
    if (Has_wildcard(pattern)) std::strcpy(prompt.buffer, pattern);
}

}  // namespace

int Start_child(const char* program, const char* argument) {
    std::vector<std::string> args{kLaunchToken};
    if (argument) args.emplace_back(argument);
    const int status = Dos_spawn(std::string(program) + ".EXE", args);
    if (status != -1) return status;
    std::string message = std::string("Program ") + program + " was not found.";
    Message_line(message.c_str(), kErrorAttr);
    return -1;
}

// While the compiler/player plays only the stop request acts; the keys pressed meanwhile wait
// in the ring, and are dropped here. The compiler/player ends with status 0 after playing (or
// a stop), otherwise 1: a score that does not compile or is missing.
void Play_score_child(const char* score) {
    if (Start_child("CADNZMCP", score) != 0) Launcher().play_failed = true;
    Kbd_flush();
}

bool Handoff_pending() {
    return Handoff_signed(Handoff_read());
}

void Music_editor() {
    Launcher_state& state = Launcher();
    const Prompt prompt{state.editor_prompt, state.editor_pattern, kEditorPromptHelp};
    char name[kNameLength + 1];
    if (Ask_name(prompt, name)) {
        // The editor leaves the signature when the user chose Play; it clears the area when
        // it takes the position back, which ends the loop.
        do {
            if (Start_child("CADNZMED", name) == -1) break;
            if (Handoff_pending()) Play_score_child(kScratchScore);
        } while (Handoff_pending());
    }
    Offer_pattern_again(prompt);
}

void Voice_editor() { Start_child("CADNZVED", nullptr); }

void Play() {
    Launcher_state& state = Launcher();
    if (state.score_name[0] != '\0') {
        std::strcpy(state.play_prompt, state.score_name);
        Play_score_child(state.score_name);
        return;
    }
    const Prompt prompt{state.play_prompt, state.play_pattern, kPlayPromptHelp};
    char name[kNameLength + 1];
    if (Ask_name(prompt, name)) Play_score_child(name);
    Offer_pattern_again(prompt);
}

void Play_list(const char* list_name) {
    std::string file_name(std::strlen(list_name) + 5, '\0');
    Play_list_file_name(list_name, file_name.data(), file_name.size());
    std::FILE* file = Dos_fopen(file_name.c_str(), "r");
    if (!file) {
        Message_line("Program (.PGM) file not found.", kErrorAttr);
        Launcher().play_failed = true;
        return;
    }
    Launcher_state& state = Launcher();
    char line[kPlayListLineLength + 1];
    while (Read_play_list_line(file, line)) {
        if (Play_list_entry(line, state.score_name)) {
            Play();
        } else {
            Message_line(kNameTooLong, kErrorAttr);
            state.play_failed = true;
        }
    }
    std::fclose(file);
}

void Gateway() {
    static const char kNotice[] = "To return to Cadenz, enter the command EXIT.";
    // A full-screen window saves the whole screen and gives it back when it closes.
    Open_window(0, 0, kScreenRows - 1, kScreenCols - 1, kBoxNone, kShellAttr, kShellAttr);
    Write_at(0, 0, kShellAttr, kNotice);
    Place_cursor(2, 0);   // after the notice and two line ends
    Show_cursor();
    if (!Terminal_headless()) {
        // A terminal gives the interpreter its normal screen, not video memory: the cleared
        // screen with the notice is written there once the terminal is handed over.
        Terminal_suspend();
        std::printf("\x1b[H\x1b[2J%s\r\n\r\n", kNotice);
        std::fflush(stdout);
    }
    const Exit_command exit_command = Offer_exit_command();
    Dos_shell();
    Withdraw_exit_command(exit_command);
    Terminal_resume();   // also when the interpreter could not be started
    Set_blink(false);
    Close_window();
    Hide_cursor();
}

namespace {

constexpr const char* kUsage = "usage: cadnz [SCORE | @LIST]\n"
                               "       cadnz --help | --version\n";
constexpr const char* kHelp =
    "The Cadenz launcher: the title screen and the main menu (Music Editor, Voice Editor,\n"
    "Play, Gateway, EXit).\n"
    "  cadnz SCORE   play the score (.CDZ added to a name without '.') and end\n"
    "  cadnz @LIST   play every score of the play list LIST (.PGM added to a name without\n"
    "                '.'), one name a line, and end\n"
    "It needs a terminal of at least 80 x 25; CADNZ_HEADLESS=1 runs it without one, with\n"
    "the screen in memory only.\n"
    "Status: 0 played or stopped (always after the menu), 1 a score or play list that is\n"
    "missing or does not compile, or no terminal.\n";

bool Option(const char* argument, const char* long_name, const char* short_name = nullptr) {
    return std::strcmp(argument, long_name) == 0 ||
           (short_name && std::strcmp(argument, short_name) == 0);
}

// Without a terminal the screen would be drawn nowhere and every message would wait for a key
// that never comes: the launcher says so and ends, unless the screen is asked to live in
// memory (CADNZ_HEADLESS=1).
bool Terminal_at_hand() {
    const char* headless = std::getenv("CADNZ_HEADLESS");
    return isatty(0) || (headless && std::strcmp(headless, "1") == 0);
}

}  // namespace

int Launcher_main(int argc, char** argv) {
    const char* argument = argc > 1 ? argv[1] : nullptr;
    if (argument && Option(argument, "--help", "-h")) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argument && Option(argument, "--version")) {
        std::puts("cadnz (Cadenz) " CADNZ_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!Terminal_at_hand()) {
        std::fputs("cadnz: needs a terminal, and standard input is not one (run it in a "
                   "terminal; CADNZ_HEADLESS=1 runs it without a screen).\n",
                   stderr);
        return 1;
    }
    Launcher_reset();
    Launcher_start();
    Launcher_state& state = Launcher();
    if (!argument) {
        Main_menu();
    } else if (argument[0] == '@') {
        Play_list(argument + 1);
    } else if (Set_name(argument, state.score_name)) {
        Play();
    } else {
        Message_line(kNameTooLong, kErrorAttr);
        state.play_failed = true;
    }
    const int status = Launcher_exit();
    // The menu always ends well; a play from the command line tells how it went.
    return argument && state.play_failed ? 1 : status;
}
