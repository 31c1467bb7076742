// link.h: the synthesizer link settings, read from the environment by the compiler/player and
// the voice editor, and the active link: MFC_init or MPU_init installs one pair of byte
// operations; every byte for the synthesizer goes through Put_byte, every answer through
// Get_byte. Waits count status polls, never time. Failures go to the program's fatal error.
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
// Link.interface). Every wait is a count of status polls, at most kPoll_limit: Get_byte gives
// up and sets the time-out flag, Put_byte gives up on an interface that never accepts a byte,
// and the set-up waits give up too, so no program hangs on missing hardware. In the
// compiler/player every failure is a Fatal_error ("Reboot(): MFC not responding.", ...), shown
// at the compiler's position (1/0 during set-up). The voice editor's variants run the same
// sequences but never raise: a failure leaves its text in Active_link.failure for the editor's
// error message line, and Put_byte drops bytes until Link_take_failure collects it. Before
// any set-up the link is unconnected: bytes go nowhere and every Get_byte times out at once.

constexpr uint32_t kPoll_limit = 65536;

enum class Link_mode { player, voice_editor };

struct Link_state {
    uint8_t (*get)() = nullptr;       // the installed pair
    void (*put)(uint16_t word) = nullptr;
    bool timed_out = false;           // set by the last Get_byte that gave up
    bool command_mode = false;        // MPU-401: Put_byte writes to the command port
    uint16_t mpu_port = 0x330;        // MPU-401 data port of the installed pair
    Link_mode mode = Link_mode::player;
    const char* failure = nullptr;    // voice editor: the first failure not yet collected
};
extern Link_state Active_link;

// A card command word: the high byte (0x10 for the card's own commands, 0x00 for bytes meant
// for the synthesizer) goes to port 0x2A28, the low byte to 0x2A21. On the MPU-401 only the
// low byte is sent.
void Put_byte(uint16_t word);
uint8_t Get_byte();                // clears, and after kPoll_limit polls sets, the time-out flag
bool Expect_byte(uint8_t value);   // drops other bytes; false at the first time-out

// Music Feature Card (platform/music_hardware.h).
void MFC_init();                    // interface words, the card pair, then the path set-up
void Reboot();
void Set_System_to_SP_path();
void Set_System_to_MIDI_out_path();

// MPU-401 in UART mode at Link.mpu_port (status and command port at + 1).
void MPU_init();

// MPU_init or MFC_init, as Link.interface says: step 9 of the compiler/player.
void Link_init();
// Writes the card's mode word once more when the interface is the card (every way out).
void Link_leave();

// The voice editor's set-up: as MFC_init / MPU_init / Link_init, but Reboot waits for its
// answer once and nothing raises. True when every wait was answered; otherwise
// Active_link.failure holds the text to show.
bool Voice_editor_MFC_init();
bool Voice_editor_MPU_init();
bool Voice_editor_link_init();
// The failure text left by the voice editor's link (null when none), cleared by the call.
const char* Link_take_failure();

// Packets: length high, length low (7 bits each), the data, a 7-bit checksum. A byte packet
// sends the bytes as they are; a nibble packet sends each byte as its low then its high 4 bits
// and counts nibbles. 160 bytes start 01 20; 32 bytes as nibbles 00 40; 64 bytes 01 00.
void Put_byte_packet(const uint8_t* data, std::size_t size);
void Put_nibble_packet(const uint8_t* data, std::size_t size);

enum class Packet_result { ok, checksum_invalid, timed_out };
// Receives a nibble packet into `data`: bytes beyond `size` (a packet announcing more than
// 2 x size nibbles) are read and summed but not stored; an odd count reads its last nibble
// alone. Nibbles are combined as low | high << 4 without masking. Stops at the first time-out.
Packet_result Get_nibble_packet(uint8_t* data, std::size_t size);

// FB-01 system-exclusive messages: F0 43 75 ... F7.
// F0 43 75 00 00 02 n, the 160 bytes as a byte packet, F7; then 0x60, 0x02, 0xF7.
void Put_configuration(uint8_t n, const uint8_t data[160]);
// F0 43 75 00 00 00 00, the header and each voice as nibble packets, F7; then 0x60, 0x02, 0xF7.
void Put_bank(const uint8_t bank[kBank_size]);
// F0 43 75 00 10 22 n F7; no answer.
void Select_configuration(uint8_t n);
// The message of Put_configuration without its waits (the voice editor waits for F7 only).
void Send_configuration(uint8_t n, const uint8_t data[160]);
