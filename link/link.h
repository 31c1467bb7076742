// link.h: the synthesizer link settings, read from the environment by the compiler/player and
// the voice editor, and the active link: MFC_init or MPU_init installs one pair of byte
// operations; every byte for the synthesizer goes through Put_byte, every answer through
// Get_byte. Waits count status polls, never time. Failures go to the program's fatal error.
// Here too is the fast timer's handler that the compiler/player and the voice editor install.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/cpu.h"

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
#include <cstddef>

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

// Music Feature Card (ports 0x2A20..0x2A28).
constexpr uint16_t kCard_data_in = 0x2A20;   // read: byte from the card
constexpr uint16_t kCard_data_out = 0x2A21;  // write: low byte of a command word
constexpr uint16_t kCard_status = 0x2A22;    // bit 3: a byte is waiting; bit 0: accepts a byte
constexpr uint16_t kCard_control = 0x2A23;   // mode word 0xBC, bit commands 0x09, 0x05
constexpr uint16_t kCard_high = 0x2A28;      // high byte of a command word
constexpr uint8_t kCard_mode_word = 0xBC;

void MFC_init();                    // interface words, the card pair, then the path set-up
void Reboot();
void Set_System_to_SP_path();
void Set_System_to_MIDI_out_path();

// MPU-401 in UART mode at Link.mpu_port (status and command port at + 1).
constexpr uint8_t kMpu_no_data = 0x80;     // status bit 7: no byte to read
constexpr uint8_t kMpu_not_ready = 0x40;   // status bit 6: does not accept a byte now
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
constexpr std::size_t kBank_header_size = 32;
constexpr std::size_t kBank_size = 32 + 48 * 64;   // header and 48 voices: 3104 bytes
// F0 43 75 00 00 02 n, the 160 bytes as a byte packet, F7; then 0x60, 0x02, 0xF7.
void Put_configuration(uint8_t n, const uint8_t data[160]);
// F0 43 75 00 00 00 00, the header and each voice as nibble packets, F7; then 0x60, 0x02, 0xF7.
void Put_bank(const uint8_t bank[kBank_size]);
// F0 43 75 00 10 22 n F7; no answer.
void Select_configuration(uint8_t n);
// The message of Put_configuration without its waits (the voice editor waits for F7 only).
void Send_configuration(uint8_t n, const uint8_t data[160]);

// The fast timer's interrupt handler, shared by the compiler/player and the voice editor while
// they run the timer at divisor 1405 (about 849.2 ticks a second): it counts the eight
// countdowns down and passes every 46th tick on to the handler it replaced (which
// acknowledges), else acknowledges itself. The main flow writes a countdown only while it is 0,
// as one 16-bit word; the handler changes only those that are not 0.
// On the virtual clock a Halt passes in one step over the ticks on which no countdown ends,
// with the same countdowns and chain calls as tick by tick.
constexpr uint8_t kTimer_control = 0x36;     // channel 0, low then high byte, mode 3, binary
constexpr uint16_t kTimer_divisor = 1405;    // 1193182 / 1405 = 849.2 ticks a second
constexpr uint16_t kChain_ticks = 46;
struct Fast_timer_state {
    std::atomic<uint16_t> countdown[8] = {};
    uint16_t chain_divider = kChain_ticks;     // handler only
    Interrupt_handler saved_vector = nullptr;  // written before the handler is installed
};
extern Fast_timer_state Fast_timer;
void Tick_handler();

// With interrupts disabled: the vector saved, the timer at divisor 1405 and Tick_handler
// installed, the MIDI clock started at tick 0; and the way back to the BIOS rate (divisor 0)
// and the saved vector.
void Start_fast_timer();
void Stop_fast_timer();
