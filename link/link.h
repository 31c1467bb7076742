// link.h: the synthesizer link settings, read from the environment by the compiler/player and
// the voice editor, and the active link: MFC_init or MPU_init installs one pair of byte
// operations; every byte for the synthesizer goes through Put_byte, every answer through
// Get_byte. Waits count status polls, never time. A step that fails returns its text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/music_hardware.h"
#include "sound/sound.h"

extern Link_settings Link;

// Reads MIDI-SYNTHESIZER, MIDI-INTERFACE, MIDI-PORT (and, without FB-01 messages,
// DEFAULT-MAP and DEFAULT-VOICES) into Link. On an invalid value returns false and sets
// `message` to the text to show ("Specified MIDI-INTERFACE invalid.", "Default Channel map
// invalid.", "Default voice invalid."). `with_maps` is false for the voice editor, which reads
// only the first three.
bool Read_link_settings(const char** message, bool with_maps = true);

// ---- The active link ----
// One pair of byte operations is installed by MFC_init or MPU_init (Link_init chooses by
// Link.interface). Every wait is a count of status polls, at most kPollLimit: Get_byte gives
// up and sets the time-out flag, Put_byte gives up on an interface that never accepts a byte,
// and the set-up waits give up too, so no program hangs on missing hardware. Every step that
// can fail returns its failure text ("Reboot(): MFC not responding.", ...) or null, and a
// sequence stops at its first failure; the link itself never shows or raises anything. The
// compiler/player raises the text as a fatal error (at the compiler's position, 1/0 during
// set-up); the voice editor shows it on its error message line. Before any set-up the link is
// unconnected: bytes go nowhere and every Get_byte times out at once.
constexpr uint32_t kPollLimit = 65536;

struct Link_state {
    uint8_t (*get)() = nullptr;       // the installed pair
    const char* (*put)(uint16_t word) = nullptr;
    bool timed_out = false;           // set by the last Get_byte that gave up
    uint32_t polls = 0;               // status polls so far (wraps), for waits of many bytes
    bool command_mode = false;        // MPU-401: Put_byte writes to the command port
    uint16_t mpu_port = 0x330;        // MPU-401 data port of the installed pair
};
extern Link_state Active_link;

// A card command word: the high byte (0x10 for the card's own commands, 0x00 for bytes meant
// for the synthesizer) goes to port 0x2A28, the low byte to 0x2A21. On the MPU-401 only the
// low byte is sent.
[[nodiscard]] const char* Put_byte(uint16_t word);
uint8_t Get_byte();                // clears, and after kPollLimit polls sets, the time-out flag
// Drops other bytes until `value`; false at the first time-out, and false (the time-out flag
// set) once the whole wait has taken kExpectPollLimit polls, so that a synthesizer sending
// other bytes without end (Active Sensing, MIDI clock) cannot hold it open.
bool Expect_byte(uint8_t value);
constexpr uint32_t kExpectPollLimit = 16 * kPollLimit;

// How often Reboot waits for the card's answer: the compiler/player gives a card that is still
// starting a second wait, the voice editor waits once.
constexpr int kPlayerRebootWaits = 2;
constexpr int kVoiceEditorRebootWaits = 1;

// Music Feature Card (platform/music_hardware.h): the interface words, the card pair, then
// the path set-up.
[[nodiscard]] const char* MFC_init(int reboot_waits = kPlayerRebootWaits);
[[nodiscard]] const char* Reboot(int waits = kPlayerRebootWaits);
[[nodiscard]] const char* Set_System_to_SP_path();
[[nodiscard]] const char* Set_System_to_MIDI_out_path();

// MPU-401 in UART mode at Link.mpu_port (status and command port at + 1).
[[nodiscard]] const char* MPU_init();

// MPU_init or MFC_init, as Link.interface says: step 9 of the compiler/player, and the voice
// editor's start.
[[nodiscard]] const char* Link_init(int reboot_waits = kPlayerRebootWaits);
// Writes the card's mode word once more when the interface is the card (every way out).
void Link_leave();

// Packets: length high, length low (7 bits each), the data, a 7-bit checksum. A byte packet
// sends the bytes as they are; a nibble packet sends each byte as its low then its high 4 bits
// and counts nibbles. 160 bytes start 01 20; 32 bytes as nibbles 00 40; 64 bytes 01 00.
[[nodiscard]] const char* Put_byte_packet(const uint8_t* data, std::size_t size);
[[nodiscard]] const char* Put_nibble_packet(const uint8_t* data, std::size_t size);

enum class Packet_result { ok, checksum_invalid, timed_out };
// Receives a nibble packet into `data`: bytes beyond `size` (a packet announcing more than
// 2 x size nibbles) are read and summed but not stored; an odd count reads its last nibble
// alone. Nibbles are combined as low | high << 4 without masking. Stops at the first time-out.
Packet_result Get_nibble_packet(uint8_t* data, std::size_t size);

// FB-01 system-exclusive messages: F0 43 75 ... F7.
// F0 43 75 00 00 02 n, the 160 bytes as a byte packet, F7; then 0x60, 0x02, 0xF7.
[[nodiscard]] const char* Put_configuration(uint8_t n, const uint8_t data[160]);
// F0 43 75 00 00 00 00, the header and each voice as nibble packets, F7; then 0x60, 0x02, 0xF7.
[[nodiscard]] const char* Put_bank(const uint8_t bank[kBankSize]);
// F0 43 75 00 10 22 n F7; no answer.
[[nodiscard]] const char* Select_configuration(uint8_t n);
// The message of Put_configuration without its waits (the voice editor waits for F7 only).
[[nodiscard]] const char* Send_configuration(uint8_t n, const uint8_t data[160]);
