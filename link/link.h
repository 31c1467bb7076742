// link.h: the synthesizer link settings, read from the environment by the compiler/player and
// the voice editor, and the active link: MFC_init or MPU_init installs one pair of byte
// operations; every byte for the synthesizer goes through Put_byte, every answer through
// Get_byte. Waits count status polls, never time. Failures go to the program's fatal error.
#pragma once
#include <cstdint>

enum class Interface { mpu401, music_card };

struct Link_settings {
    bool fb01_messages = false;      // the synthesizer understands the FB-01 messages
    bool card_synthesizer = false;   // the synthesizer is the card's own sound processor
    Interface interface = Interface::mpu401;
    uint16_t mpu_port = 0x330;       // data port; status/command port is base + 1
    uint8_t channel_map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t voice_map[26] = {};      // MIDI program per voice letter A..Z
};
extern Link_settings Link;

// Reads MIDI-SYNTHESIZER, MIDI-INTERFACE, MIDI-PORT (and, without FB-01 messages,
// DEFAULT-MAP and DEFAULT-VOICES) into Link. On an invalid value returns false and sets
// `message` to the text to show ("Specified MIDI-INTERFACE invalid.", "Default Channel map
// invalid.", "Default voice invalid."). `with_maps` is false for the voice editor, which reads
// only the first three.
bool Read_link_settings(const char** message, bool with_maps = true);
