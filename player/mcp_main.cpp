// mcp_main.cpp: cadnzmcp, the compiler/player: started by the launcher with the launch token
// and a score name; sets up the synthesizer link, compiles the score, resolves its notes,
// plays it and ends. Every error is fatal and unwinds to the one recovery point below; on
// every way out, signals included, the notes still sounding are ended on the MIDI outputs.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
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
void Report_fatal_on_screen(const char* formatted, uint32_t line, uint32_t column) {
    Message_line(formatted, kErrorAttr);
    // The compiler counts columns from 1, the editor from 0. Column 0 (an error right after a
    // newline or before the first character) is the start of the line, not offset -1.
    const uint32_t offset = column ? column - 1 : 0;
    if (Player.started_from_editor)
        Write_handoff_position(uint16_t(std::min<uint32_t>(line, 0xFFFF)),
                               uint16_t(std::min<uint32_t>(offset, 0xFFFF)));
}

// The run's display: the scoring window (rows 10 to 19, columns 6 to 72, double border),
// the score's first lines echoed into it, and its title changed for playing. It stays open
// until the program closes all windows at its end.
void Open_scoring_window(const char* title) {
    Open_window(10, 6, 19, 72, kBoxDouble, 0x1F, 0xF0);
    Write_title(title, Border::top, Align::centre, 0x1F);
}
void Echo(char c) { Window_putc(static_cast<uint8_t>(c)); }
void Retitle(const char* title) { Write_title(title, Border::top, Align::centre, 0x1F); }

void Report_stop_on_screen(const char* text) { Message_line(text, kStopAttr); }


// The sound's notices (no device, no SoundFont) go on the message line before playing; one
// that comes while playing (the device lost) waits for the end, so playing is not held up.
bool Notices_wait = false;
std::string Waiting_notice;

// The MIDI outputs' errors are lines for standard error too, some wider than the message line.
void Show_output_error(const std::string& why) {
    Message_line(Midi_notice_fit(why, 78).c_str(), kErrorAttr);
}

void Show_notice(const char* line) {
    const std::string fitted = Midi_notice_fit(line, 78);   // the message line's columns
    if (Notices_wait) {
        if (Waiting_notice.empty()) Waiting_notice = fitted;
        return;
    }
    Message_line(fitted.c_str(), kNoticeAttr);
}

}  // namespace

int main(int argc, char** argv) {
    // Started by hand or with a wrong token: nothing is shown and nothing touched.
    if (!Launch_check(argc, argv, 3)) return 1;

    Set_esc_flag(false);
    Kit_init();
    if (Kit_adapter() == Adapter::cga) Kit_set_snow_check(true);
    Hide_cursor();

    // The status window on row 23; the message line opens over it.
    Open_window(23, 1, 23, 78, kBoxNone, 0x1F, 0x1F);
    const char* message = nullptr;
    std::vector<Output_choice> outputs;
    std::string why;
    if (!Read_link_settings(&message)) {
        Message_line(message, kErrorAttr);
        Close_window();
        return 1;
    }
    if (!Parse_midi_out(std::getenv("CADNZ_MIDI_OUT"), &outputs, &why)) {
        Show_output_error(why);
        Close_window();
        return 1;
    }
    // Esc and Ctrl+C are the stop request wherever the terminal sends keys.
    Write_centred(0, 0x1F, Terminal_reads_both_shift() ? "Press and hold both shift keys to end"
                                                       : "Press Esc to end (Ctrl+C also works)");

    Help_setup_suite();
    // F1 at a scoring error or at the stop report tells about the compiler/player.
    Set_help_category(kCompilerPlayerHelp);

    // The recovery point: Fatal_error reports and throws Fatal_unwind; the score file is
    // closed by the reader and the card's mode word written by Run_score as the unwind leaves
    // them.
    Set_fatal_reporter(Report_fatal_on_screen);
    Run_display = Score_display{Open_scoring_window, Echo, Retitle};
    try {
        Read_handoff();

        // The emulated interface with the outputs behind it, then the run from MPU_init or
        // MFC_init to the end of playing.
        Devices_install(Link);
        Midi_outputs_on_notice(Show_notice);
        if (!Midi_outputs_open(outputs, &why)) {
            Show_output_error(why);
            Midi_outputs_close(false);
            Close_all_windows();
            return 1;
        }
        Terminal_at_signal(Midi_outputs_emergency);
        Notices_wait = true;
        Play_setup setup;
        setup.report_stop = Report_stop_on_screen;
        Run_score(argv[2], setup);
    } catch (const Fatal_unwind&) {
        // The files are abandoned: a file already under an output's name stays as it was.
        Midi_outputs_close(false);
        Free_measures();
        Close_all_windows();
        return 1;
    }

    Midi_outputs_close();
    if (!Waiting_notice.empty()) Message_line(Waiting_notice.c_str(), kNoticeAttr);
    Close_all_windows();
    Free_measures();
    return 0;
}
