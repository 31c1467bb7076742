// mcp_main.cpp: cadnzmcp, the compiler/player: started by the launcher with the launch token
// and a score name; compiles the score, resolves its notes and ends. Every error is fatal and
// unwinds to the one recovery point below.
#include <string>

#include "compiler/compiler.h"
#include "link/link.h"
#include "platform/ports.h"
#include "player/player.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace {

constexpr uint16_t kCardControlPort = 0x2A23;   // the card's interface control register
constexpr uint8_t kCardReset = 0xBC;            // re-sets the card's interface

void Reset_card_interface() {
    if (Link.interface == Interface::music_card) outp(kCardControlPort, kCardReset);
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
    if (!Read_link_settings(&message)) {
        Message_line(message, kErrorAttr);
        Close_window();
        return 1;
    }
    Write_centred(0, 0x1F, "Press and hold both shift keys to end");

    Help_setup_suite();

    // The recovery point: Fatal_error reports and throws Fatal_unwind; the score file is
    // closed by the reader as the unwind leaves it.
    Set_fatal_reporter(Report_fatal_on_screen);
    try {
        Read_handoff();

        // The synthesizer link is initialised here (MPU_init for the MPU-401, MFC_init for
        // the card) once the links exist.

        std::string path = Score_file_name(argv[2]);
        MeasureRecord* head = score_music(path.c_str(), Link.channel_map);
        if (!Stop_requested) resolve_measures(head);

        // Play_score (from the start position of the hand-off area) comes here, unless the
        // stop request is set.
        if (Stop_requested) Reset_card_interface();
    } catch (const Fatal_unwind&) {
        Reset_card_interface();
        Free_measures();
        Close_all_windows();
        return 1;
    }

    Close_all_windows();
    Free_measures();
    return 0;
}
