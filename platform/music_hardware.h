// music_hardware.h: the music hardware behind the PC's ports as both the synthesizer link and
// the emulated devices address it: which synthesizer and interface are attached (the link
// settings, read from the environment), the Music Feature Card's ports and mode word, and the
// MPU-401's status bits.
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

// Music Feature Card (ports 0x2A20..0x2A28).
constexpr uint16_t kCardDataIn = 0x2A20;   // read: byte from the card
constexpr uint16_t kCardDataOut = 0x2A21;  // write: low byte of a command word
constexpr uint16_t kCardStatus = 0x2A22;    // bit 3: a byte is waiting; bit 0: accepts a byte
constexpr uint16_t kCardControl = 0x2A23;   // mode word 0xBC, bit commands 0x09, 0x05
constexpr uint16_t kCardHigh = 0x2A28;      // high byte of a command word
constexpr uint8_t kCardModeWord = 0xBC;

// MPU-401 at a configurable data port, status and command port at + 1.
constexpr uint8_t kMpuNoData = 0x80;     // status bit 7: no byte to read
constexpr uint8_t kMpuNotReady = 0x40;   // status bit 6: does not accept a byte now
