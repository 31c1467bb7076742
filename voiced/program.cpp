// program.cpp: the voice editor's start and end, the fast timer, the main menu and the three
// edit cycles (configuration, Voice/"J", Voice/MIDI) with their prompts, Copy/File and the
// write on EXit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/ports.h"
#include "platform/terminal.h"
#include "platform/handoff.h"
#include "tick/tick.h"
#include "ui/dialogs.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"
#include "voiced/voiced.h"

Voiced_state Voiced;

void Voiced_reset() {
    Voiced.configuration = New_configuration();
    Voiced.voice = Voice{};
    Voiced.voice_loaded = false;
    std::strcpy(Voiced.configuration_name, "*.CFG");
    std::strcpy(Voiced.voice_name, "*.VCE");
    Voiced.instrument = 1;
    Voiced.octave = 6;
    Voiced.duration = 50;
    Voiced.loudness = 8;
    for (auto& c : Fast_timer.countdown) c.store(0);
}

namespace {

constexpr uint8_t kMainAttr = 0x1F, kHotAttr = 0x1E, kBarAttr = 0xF1;
constexpr uint16_t kKeyE = 0x1265;   // a lower-case e: the sub-menus start with " Edit "
constexpr int kCancelResult = 1, kExitResult = 2;

// ---- The edit cycles, as their table gives them.
struct Cycle {
    char* name;                 // the cycle's file name, kept for its next prompt
    uint16_t prompt_help;
    const char* extension;
    const char* new_file;       // notice when the file does not exist
    uint8_t* buffer;
    std::size_t size;
    void (*new_record)();
    const char* write_failed;
};

void New_configuration_record() { Voiced.configuration = New_configuration(); }
void New_J_voice_record() { Voiced.voice = New_J_voice(); }
void New_MIDI_voice_record() { Voiced.voice = New_voice(); }

struct Sub_item {
    const char* text;
    char hot_key;
    uint16_t help;
    void (*action)();
    int result;
};

// The name in `name` trimmed, with the extension appended when it has none; the extended
// name goes back into the buffer when it fits, so the next prompt shows it.
std::string File_name(char* name, const char* extension) {
    Trim(name);
    std::string path = With_default_extension(name, extension);
    if (path.size() < std::size_t(kNameBuffer)) std::snprintf(name, kNameBuffer, "%s", path.c_str());
    return path;
}

// Copy/File: a fresh wildcard name, never the cycle's own; the record read into the buffer
// only when the file opens. Afterwards the sub-menu goes straight back to " Edit ".
void Copy_file(const char* pattern, uint16_t help, const char* extension, uint8_t* buffer,
               std::size_t size, const char* not_found, bool voice) {
    char name[kNameBuffer];
    std::snprintf(name, sizeof name, "%s", pattern);
    if (File_prompt(Prompt_form::voice_editor, name, help)) {
        const std::string path = File_name(name, extension);
        std::vector<uint8_t> copy(buffer, buffer + size);
        if (Read_record(path, copy.data(), size) < 0) {
            Error_message_line(not_found);
        } else {
            std::memcpy(buffer, copy.data(), size);
            if (voice) Voiced.voice_loaded = true;
        }
    }
    Queue_key(kKeyE);
}

void Copy_configuration_file() {
    Copy_file("*.CFG", 74, ".CFG", Voiced.configuration.bytes, kConfigurationSize,
              "Error: Configuration file not found.", false);
}

void Copy_voice_file() {
    Copy_file("*.VCE", 75, ".VCE", Voiced.voice.bytes, kVoiceSize, "Error: Voice file not found.",
              true);
}

const Sub_item kConfigurationItems[] = {
    {" Edit ", 'E', 20, Configuration_screen, 0},
    {" Copy/File ", 'F', 22, Copy_configuration_file, 0},
    {" Test ", 'T', 23, Test_play, 0},
    {" Cancel ", 'C', 24, nullptr, kCancelResult},
    {" EXit ", 'X', 25, nullptr, kExitResult},
};
const Sub_item kJItems[] = {
    {" Edit ", 'E', 27, Partials_screen, 0},
    {" Test ", 'T', 31, Test_play, 0},
    {" Cancel ", 'C', 32, nullptr, kCancelResult},
    {" EXit ", 'X', 33, nullptr, kExitResult},
};
const Sub_item kMIDIItems[] = {
    {" Edit ", 'E', 27, Voice_screen, 0},
    {" Copy/MFC ", 'M', 29, Copy_from_synthesizer, 0},
    {" Copy/File ", 'F', 30, Copy_voice_file, 0},
    {" Test ", 'T', 31, Test_play, 0},
    {" Cancel ", 'C', 32, nullptr, kCancelResult},
    {" EXit ", 'X', 33, nullptr, kExitResult},
};

// A one-row bar on screen row 6, columns 1 to 78, the items two columns apart.
template <std::size_t N>
void Build_bar(Menu& menu, const Sub_item (&items)[N]) {
    Menu_begin(menu, 6, 1, 6, 78, kBoxNone, kMainAttr, kMainAttr, nullptr);
    int col = 1;
    for (const Sub_item& item : items) {
        Menu_item_add(menu, 0, col, item.text, item.hot_key, item.result, 0, item.action, 0,
                      item.help);
        col += int(std::strlen(item.text)) + 2;
    }
    Menu_end(menu, 0, kMenuHorizontal, kMainAttr, kHotAttr, kBarAttr);
}

// The cycle's "not written" error with the file's name and the reason, as the score editor
// tells a failed save; without the name when both do not fit the message line.
std::string Write_failure(const Cycle& cycle, const std::string& path, const std::string& why) {
    constexpr std::size_t kMessageWidth = 76;   // inside the message line's box
    const std::string text = cycle.write_failed;
    const std::size_t at = text.rfind(" not written.");
    const std::string reason = ": " + why + ".";
    const std::string kind = text.substr(0, at);   // "Error: Voice file"
    std::string message = kind + " " + Dos_base_name(path.c_str()) + " not written" + reason;
    if (message.size() > kMessageWidth) message = kind + " not written" + reason;
    return message;
}

// The sub-menu until Cancel, Esc, or an EXit whose file was written. A file that cannot be
// written is reported and the sub-menu comes back, so the edited record is not lost.
template <std::size_t N>
void Run_sub_menu(const Cycle& cycle, const std::string& path, const Sub_item (&items)[N]) {
    Menu menu;
    Build_bar(menu, items);
    Queue_key(kKeyE);
    while (Menu_run(menu) == kExitResult) {
        std::string why;
        if (Write_record(path, cycle.buffer, cycle.size, &why)) return;
        Error_message_line(Write_failure(cycle, path, why).c_str());
    }
}

// Steps 1 to 3 of every cycle: the prompt, the name, the record or the new one. False when
// the prompt gave no name.
bool Open_cycle_file(const Cycle& cycle, std::string* path) {
    if (!File_prompt(Prompt_form::voice_editor, cycle.name, cycle.prompt_help)) return false;
    *path = File_name(cycle.name, cycle.extension);
    if (Read_record(*path, cycle.buffer, cycle.size) < 0) {
        Notice_message_line(cycle.new_file);
        cycle.new_record();
    }
    return true;
}

const Cycle kConfigurationCycle = {
    Voiced.configuration_name, 19, ".CFG", "This will be a new configuration file.",
    Voiced.configuration.bytes, kConfigurationSize, New_configuration_record,
    "Error: Configuration file not written."};
const Cycle kJCycle = {Voiced.voice_name, 26, ".VCE", "This will be a new voice file.",
                        Voiced.voice.bytes, kVoiceSize, New_J_voice_record,
                        "Error: Voice file not written."};
const Cycle kMIDICycle = {Voiced.voice_name, 26, ".VCE", "This will be a new voice file.",
                           Voiced.voice.bytes, kVoiceSize, New_MIDI_voice_record,
                           "Error: Voice file not written."};

void Configuration_cycle() {
    std::string path;
    if (!Open_cycle_file(kConfigurationCycle, &path)) return;
    Run_sub_menu(kConfigurationCycle, path, kConfigurationItems);
}

void J_cycle() {
    std::string path;
    if (!Open_cycle_file(kJCycle, &path)) return;
    if (!Is_J_voice(Voiced.voice)) {
        Error_message_line("Error: Voice file not created at Voice/\"J\".");
        return;
    }
    Voiced.voice_loaded = true;
    Run_sub_menu(kJCycle, path, kJItems);
}

void MIDI_cycle() {
    std::string path;
    if (!Open_cycle_file(kMIDICycle, &path)) return;
    Voiced.voice_loaded = true;
    Run_sub_menu(kMIDICycle, path, kMIDIItems);
}

const Sub_item kMainItems[] = {
    {" Configuration ", 'C', 17, Configuration_cycle, 0},
    {" Voice/\"J\" ", 'J', 78, J_cycle, 0},
    {" Voice/MIDI ", 'M', 18, MIDI_cycle, 0},
    {" EXit ", 'X', 73, nullptr, kExitResult},
};

// The refusal, and below it the setting that lifts it: two rows more than the refusal's
// own text takes, so that the user learns what to set.
void Unsupported_synthesizer() {
    constexpr uint8_t kAttr = 0x70;   // black on white
    Open_window(12, 10, 21, 66, kBoxSingle, kAttr, kAttr);
    Write_title("[ Error ]", Border::top, Align::centre, kAttr);
    Write_at(0, 0, kAttr, "You have indicated that you are not using either an");
    Write_at(1, 0, kAttr, "IBM Music Feature Card or a Yamaha FB-01 Synthesizer.");
    Write_at(3, 0, kAttr, "The Cadenz Voice Editor produces configuration and");
    Write_at(4, 0, kAttr, "voice files only for the above.  It may not be used");
    Write_at(5, 0, kAttr, "for other types of synthesizers.");
    Write_at(7, 0, kAttr, "Set MIDI-SYNTHESIZER to FB-01 or MFC to use it.");
    Beep();
    Discard_keys();
    Read_key();
    Close_window();
}

// The sound's notices (no sound device, no SoundFont, the device lost, the synthesizer's
// memory not saved) end nothing, so they hold nothing up: one line above the main window,
// with the reason as far as its 78 columns allow, shown without a key wait and left there
// while the editor runs; a newer one takes its place. Each is told once a run.
struct Notice_state {
    int handle = 0;                  // the notice's window, 0 when none shows
    std::vector<std::string> told;   // the lines shown so far
};
Notice_state Notice;

void Show_notice(const char* line) {
    for (const std::string& told : Notice.told)
        if (told == line) return;
    Notice.told.emplace_back(line);
    if (Notice.handle) Message_line_remove(Notice.handle);
    Notice.handle = Notice_line_show(Midi_notice_fit(line, 78).c_str());
}

// The outputs CADNZ_MIDI_OUT names behind the emulated interface, then the link's set-up.
// A synthesizer that does not answer is reported; the editor still runs for its files.
bool Start_link() {
    // The outputs' errors, like their notices, are lines for standard error: the box shows as
    // much of them as its 76 columns allow.
    std::vector<Output_choice> outputs;
    std::string why;
    if (!Parse_midi_out(std::getenv("CADNZ_MIDI_OUT"), &outputs, &why)) {
        Error_message_line(Midi_notice_fit(why, 76).c_str());
        return false;
    }
    Devices_install(Link);
    Midi_outputs_on_notice(Show_notice);
    if (!Midi_outputs_open(outputs, &why)) {
        Error_message_line(Midi_notice_fit(why, 76).c_str());
        Midi_outputs_close();
        return false;
    }
    Terminal_at_signal(Midi_outputs_emergency);
    if (const char* failure = Link_init(kVoiceEditorRebootWaits)) Error_message_line(failure);
    return true;
}

// The end of a run, on EXit or on an ending signal: the timer and the card as they were,
// the notes ended and the recordings (smf: and events: files) put in place.
void Leave() {
    Stop_fast_timer();
    Link_leave();
    Midi_outputs_close();
    Close_all_windows();
}

// SIGTERM, SIGHUP or SIGINT while the editor runs: it ends at its next key wait (a note of
// test play ends first), by the way EXit takes, and then with the signal.
void Request_end(int) { Midi_outputs_interrupted(); }
void Finish_end(int) { Leave(); }

}  // namespace

int Voiced_main(int argc, char** argv) {
    // Started by hand or with a wrong token: nothing is shown and nothing touched.
    if (!Launch_check(argc, argv, 2)) return 1;
    Voiced_reset();

    Kit_init();   // the Esc flag stays on: Esc leaves menus and prompts, and the screens
                  // with their values
    if (Kit_adapter() == Adapter::cga) Kit_set_snow_check(true);
    Hide_cursor();
    Help_setup_suite();   // without the help file F1 is no help key

    Open_window(5, 0, 24, 79, kBoxSingle, kMainAttr, kMainAttr);
    Draw_hline(1, 0, Window_cols(), kBoxSingle, kMainAttr);

    const char* message = nullptr;
    if (!Read_link_settings(&message, false)) {
        Error_message_line(message);
        Close_all_windows();
        return 1;
    }
    if (!Link.fb01_messages) {
        Unsupported_synthesizer();
        Close_all_windows();
        return 1;
    }
    Write_border_at(" Press the F1 key for help ", Border::bottom, 25, kMainAttr);

    if (!Start_link()) {
        Close_all_windows();
        return 1;
    }
    Start_fast_timer();
    Terminal_at_ending_signal(Request_end, Finish_end);
    Voiced.configuration = New_configuration();

    Menu menu;
    Build_bar(menu, kMainItems);
    Menu_run(menu);   // the cycles run as the items' actions; EXit or Esc ends it

    Leave();
    if (const int sig = Terminal_ending_signal()) Terminal_end_with_signal(sig);
    return 0;
}
