// mcp_main.cpp: cadnzmcp, the compiler/player: started by the launcher with the launch token
// and a score name; sets up the synthesizer link, compiles the score, resolves its notes,
// plays it and ends. Every error is fatal and unwinds to the one recovery point below; on
// every way out, signals included, the notes still sounding are ended on the MIDI outputs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/bios.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "player/play.h"
#include "player/player.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

// The help file's topic on the compiler/player.
constexpr uint16_t kCompilerPlayerHelp = 103;

// The fatal-error reporter: the text on the message line in 0x4E with the true position and,
// when started from the editor, the position written back (column as a character offset),
// each part held at 65535 where the hand-off area's 16 bits end.
bool Run_failed = false;   // a fatal error was reported: the files are abandoned

void Report_fatal_on_screen(const char* formatted, uint32_t line, uint32_t column) {
    Run_failed = true;
    Message_line(formatted, kErrorAttr);
    // The compiler counts columns from 1, the editor from 0. Column 0 (an error right after a
    // newline or before the first character) is the start of the line, not offset -1.
    const uint32_t offset = column ? column - 1 : 0;
    if (Player.started_from_editor)
        Write_handoff_position(uint16_t(std::min<uint32_t>(line, 0xFFFF)),
                               uint16_t(std::min<uint32_t>(offset, 0xFFFF)));
}

// The run's display: the scoring window (rows 10 to 19, columns 6 to 72, double border),
// the score's first lines echoed into it, its title changed for playing, and in its bottom
// border the measure playing and where it begins in the score. It stays open until the
// program closes all windows at its end.
int Scoring_window = 0;
constexpr int kScoringCols = 65;      // inner columns of the scoring window
constexpr char kDoubleLine = '\xCD';  // the double border's horizontal line (CP437)

void Open_scoring_window(const char* title) {
    Scoring_window = Open_window(10, 6, 19, 72, kBoxDouble, 0x1F, 0xF0);
    Write_title(title, Border::top, Align::centre, 0x1F);
}
void Echo(char c) { Window_putc(static_cast<uint8_t>(c)); }
// A notice may have opened after the scoring window: the titles go to the scoring window.
void Retitle(const char* title) {
    if (Scoring_window) Activate_window(Scoring_window);
    Write_title(title, Border::top, Align::centre, 0x1F);
}

void Report_stop_on_screen(const char* text) { Message_line(text, kStopAttr); }

// The MIDI outputs' errors are lines for standard error too, some wider than the message line.
void Show_output_error(const std::string& why) {
    Message_line(Midi_notice_fit(why, 78).c_str(), kErrorAttr);
}

// The sound's notices (no sound device, no SoundFont, the device lost, the synthesizer's
// memory damaged) end nothing, so they hold nothing up: one line on the message line, shown
// without a key wait while compiling and playing go on. After kNoticeTicks of playing it
// gives way to the status line's hint. A notice too long for the line is shortened, and F1
// while it shows opens the whole text over three rows. Each notice is told once a session:
// the programs one launcher starts share the BIOS data area, where the told ones are kept.
constexpr uint32_t kNoticeTicks = 5 * 849;   // about 5 s
constexpr const char* kMoreHint = " F1: more";

struct Notice_state {
    int handle = 0;          // the notice's window, 0 when none shows
    uint32_t since = 0;      // Midi_clock() when it was shown
    bool whole = false;      // the whole text shows (after F1)
    std::string text;        // the whole notice
};
Notice_state Notice;

// FNV-1a: told notices are known by a hash of their line, never 0.
uint32_t Notice_hash(const char* line) {
    uint32_t h = 2166136261u;
    for (const char* p = line; *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
    return h ? h : 1;
}

// True when the notice was shown before in this session; otherwise it counts as told now.
bool Told_before(const char* line) {
    uint32_t (&told)[4] = Bios().notices_told;
    const uint32_t h = Notice_hash(line);
    for (uint32_t t : told)
        if (t == h) return true;
    std::size_t slot = 0;
    while (slot + 1 < std::size(told) && told[slot] != 0) ++slot;
    told[slot] = h;
    return false;
}

void Remove_notice() {
    if (Notice.handle) Message_line_remove(Notice.handle);
    Notice.handle = 0;
}

void Show_notice(const char* line) {
    if (Told_before(line)) return;
    Remove_notice();
    Notice.text = line;
    Notice.whole = false;
    std::string shown = Midi_notice_fit(Notice.text, 78);   // the message line's columns
    if (shown != Notice.text)
        shown = Midi_notice_fit(Notice.text, 78 - std::strlen(kMoreHint)) + kMoreHint;
    Notice.handle = Message_line_show(shown.c_str(), kNoticeAttr);
    Notice.since = Midi_clock();
}

// The whole notice on rows 21 to 23, broken between words.
void Show_whole_notice() {
    Remove_notice();
    Notice.whole = true;
    Notice.since = Midi_clock();
    Notice.handle = Open_window(21, 1, 23, 78, kBoxNone, kNoticeAttr, kNoticeAttr);
    if (!Notice.handle) return;
    const std::string& text = Notice.text;
    std::size_t at = 0;
    for (int row = 0; row < 3 && at < text.size(); ++row) {
        std::size_t end = std::min(text.size(), at + 78);
        if (end < text.size()) {
            const std::size_t blank = text.rfind(' ', end);
            if (blank != std::string::npos && blank > at) end = blank;
        }
        Write_at(row, 0, kNoticeAttr, text.substr(at, end - at).c_str());
        at = text.find_first_not_of(' ', end);
        if (at == std::string::npos) break;
    }
}

// Keys typed while playing are read by nobody (the launcher drops them afterwards); F1 among
// them asks for the whole notice.
void Take_notice_keys() {
    Input_event ev;
    bool f1 = false;
    while (Kbd_poll(&ev))
        if (ev.kind == Input_event::Kind::key && ev.key == kKeyF1) f1 = true;
    if (f1 && Notice.handle && !Notice.whole) Show_whole_notice();
}

// As each measure begins: its number and place in the scoring window's bottom border, and the
// notice's time kept.
void Measure_begins(const MeasureRecord* m, unsigned number, unsigned count) {
    Take_notice_keys();
    if (Notice.handle && Midi_clock() - Notice.since >= kNoticeTicks) Remove_notice();
    if (!Scoring_window || Activate_window(Scoring_window) != 0) return;
    char position[80];
    std::snprintf(position, sizeof position, "[ Measure %u of %u: line %u, column %u ]", number,
                  count, unsigned(m->line), unsigned(m->column));
    static const std::string border(kScoringCols, kDoubleLine);   // clears the last position
    Write_border_at(border.c_str(), Border::bottom, 0, 0x1F);
    Write_title(position, Border::bottom, Align::centre, 0x1F);
}

// SIGTERM, SIGHUP and SIGINT end playing at once, every note ended, and the program ends
// with the signal once the recordings (smf: and events: files) keep what was played; a
// signal while a message waits for its key ends it there. A compile in progress runs to its
// end first.
void Request_end(int) {
    Playing.abort.store(true);
    Midi_outputs_interrupted();
}
void Finish_end(int) {
    Midi_outputs_close(!Run_failed);
    Close_all_windows();
}

// The kit, the status window on row 23 (the message line opens over it) and the link settings
// with the outputs CADNZ_MIDI_OUT names; false, with the error shown, when either is wrong.
bool Start_screen(std::vector<Output_choice>* outputs) {
    Set_esc_flag(false);
    Kit_init();
    if (Kit_adapter() == Adapter::cga) Kit_set_snow_check(true);
    Hide_cursor();
    Open_window(23, 1, 23, 78, kBoxNone, 0x1F, 0x1F);
    const char* message = nullptr;
    std::string why;
    if (!Read_link_settings(&message)) {
        Message_line(message, kErrorAttr);
        Close_window();
        return false;
    }
    if (!Parse_midi_out(std::getenv("CADNZ_MIDI_OUT"), outputs, &why)) {
        Show_output_error(why);
        Close_window();
        return false;
    }
    // Esc and Ctrl+C are the stop request wherever the terminal sends keys.
    Write_centred(0, 0x1F, Terminal_reads_both_shift() ? "Press and hold both shift keys to end"
                                                       : "Press Esc to end (Ctrl+C also works)");
    Help_setup_suite();
    // F1 at a scoring error or at the stop report tells about the compiler/player.
    Set_help_category(kCompilerPlayerHelp);
    return true;
}

// The emulated interface with the outputs behind it, then the run from MPU_init or MFC_init
// to the end of playing. False when the outputs do not open (told on the screen).
bool Play_to_outputs(const char* score, const std::vector<Output_choice>& outputs) {
    Read_handoff();
    Devices_install(Link);
    Midi_outputs_on_notice(Show_notice);
    std::string why;
    if (!Midi_outputs_open(outputs, &why)) {
        Show_output_error(why);
        Midi_outputs_close(false);
        return false;
    }
    Terminal_at_signal(Midi_outputs_emergency);
    Terminal_at_ending_signal(Request_end, Finish_end);
    Play_setup setup;
    setup.report_stop = Report_stop_on_screen;
    setup.measure_begins = Measure_begins;
    Run_score(score, setup);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Started by hand or with a wrong token: nothing is shown and nothing touched.
    if (!Launch_check(argc, argv, 3)) return 1;
    std::vector<Output_choice> outputs;
    if (!Start_screen(&outputs)) return 1;

    // The recovery point: Fatal_error reports and throws Fatal_unwind; the score file is
    // closed by the reader and the card's mode word written by Run_score as the unwind leaves
    // them.
    Set_fatal_reporter(Report_fatal_on_screen);
    Run_display = Score_display{Open_scoring_window, Echo, Retitle};
    bool played = false;
    try {
        played = Play_to_outputs(argv[2], outputs);
    } catch (const Fatal_unwind&) {
        // The files are abandoned: a file already under an output's name stays as it was.
        Midi_outputs_close(false);
        Free_measures();
        Close_all_windows();
        if (const int sig = Terminal_ending_signal()) Terminal_end_with_signal(sig);
        return 1;
    }
    if (!played) {
        Close_all_windows();
        return 1;
    }
    Midi_outputs_close();
    Close_all_windows();
    Free_measures();
    if (const int sig = Terminal_ending_signal()) Terminal_end_with_signal(sig);
    return 0;
}
