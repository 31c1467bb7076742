// voiced.h: the voice editor cadnzved. One configuration buffer and one voice buffer live for
// the whole run; the main menu's three edit cycles fill them from a .CFG or .VCE file (or a
// new record), let the screens edit them and write them back on EXit only. Copy/MFC fetches a
// preset voice from the synthesizer, test play sends both buffers and plays notes timed by the
// fast timer's first countdown. Every failure, the synthesizer's silence included, goes to the
// voice editor's message line; no wait for the synthesizer is longer than the link's poll limit.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/cpu.h"
#include "sound/sound.h"

constexpr int kNameBuffer = 65;   // 64 characters and the NUL

// Program-wide state, reset by Voiced_reset.
struct Voiced_state {
    Configuration configuration;         // start: the new configuration record
    Voice voice;                         // start: all zero
    bool voice_loaded;                   // a voice was opened, created or received
    char configuration_name[kNameBuffer];   // the last name of each cycle's prompt
    char voice_name[kNameBuffer];           // shared by Voice/"J" and Voice/MIDI
    // Test play settings.
    int instrument, octave, duration, loudness;
};
extern Voiced_state Voiced;
void Voiced_reset();

// The program: `cadnzved` token. Returns the exit status.
int Voiced_main(int argc, char** argv);



// The screens: each edits its buffer in a form and stores every field when the form closes.
void Configuration_screen();
void Voice_screen();
void Partials_screen();

// Field texts: a signed byte right-justified in `width` characters, and the decimal value of a
// field text (blanks skipped, optional sign, digits up to the first other character; blank 0).
void Format_field(char* buffer, int width, int value);
int Field_value(const char* text);
// The partials screen's store: bytes 2-6 from the nine digits, then the partials rule.
void Build_J_voice(Voice& v, const uint8_t amplitude[8], unsigned level_factor);

// The exchange with the synthesizer. Every wait is bounded by the link's poll limit; a
// synthesizer that does not answer gives false with `message` set to the text for the
// message line ("Get_voice(1): Synth not responding.", ...), and the buffers stay as they were;
// an interface that never takes a byte gives the link's own text instead.
// Get_voice takes the voice into Voiced.voice only when the whole reply arrived;
// `checksum_ok` then tells whether the packet's checksum held.
[[nodiscard]] const char* Select_bank(int bank);   // bank 1..7; the link's failure or null
bool Get_voice(int voice, bool* checksum_ok, const char** message);   // voice 1..48
bool Send_buffers(const char** message);   // voice and configuration for test play
void Copy_from_synthesizer();   // the Copy/MFC action

void Test_play();               // the Test action of the three sub-menus
