// keyboard.h: the BIOS keyboard. Keys are 16-bit BIOS key words (scan code in the high byte,
// character in the low byte, exactly as the PC BIOS reports them for plain, Shift, Ctrl and
// Alt keys); mouse reports travel beside them. Events wait in a shared ring of the runtime
// directory, filled by the terminal backend (decoded from the terminal's bytes) or by the test
// harness; a program that waits for a key sleeps without using the processor. The ring also
// counts waiting readers, so that a harness knows when a program has taken every key and is
// idle.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Input_event {
    enum class Kind : uint8_t { key = 0, mouse = 1 } kind;   // Input_event::Kind::key, ::mouse
    uint8_t buttons;   // mouse: bit 0 left, bit 1 right, bit 2 middle held
    int8_t dx, dy;     // mouse: movement in cells since the last report
    uint16_t key;      // key: the BIOS key word
    uint8_t row, col;  // mouse: the cell under the pointer, from 0 (the decoder's report; the
                       // terminal backend derives dx, dy from consecutive reports)
};

inline Input_event Key_press(uint16_t key) {
    Input_event ev{};
    ev.kind = Input_event::Kind::key;
    ev.key = key;
    return ev;
}

// Key words the programs name.
constexpr uint16_t kKeyEsc = 0x011B, kKeyEnter = 0x1C0D, kKeyCtrlEnter = 0x1C0A,
                   kKeyF1 = 0x3B00, kKeyPgUp = 0x4900, kKeyPgDn = 0x5100, kKeyUp = 0x4800,
                   kKeyDown = 0x5000, kKeyLeft = 0x4B00, kKeyRight = 0x4D00, kKeyHome = 0x4700,
                   kKeyEnd = 0x4F00, kKeyIns = 0x5200, kKeyDel = 0x5300, kKeyTab = 0x0F09,
                   kKeyShiftTab = 0x0F00, kKeyBackspace = 0x0E08, kKeyCtrlC = 0x2E03;

bool Kbd_hit();                  // an event is waiting (BIOS int 16h function 1)
bool Kbd_poll(Input_event* ev);   // takes the next event if there is one
Input_event Kbd_wait();           // sleeps until an event arrives and takes it
void Kbd_flush();                // discards every waiting event
void Kbd_push(const Input_event& ev);   // a full ring drops the event, as the BIOS does (and beeps)
bool Kbd_try_push(const Input_event& ev);   // false, nothing stored nor counted, when full

// For the harness: true when every pushed event has been taken and a program is asleep in
// Kbd_wait. Waits up to `timeout_ms` for that state; false on time-out.
bool Kbd_wait_idle(int timeout_ms);

// Programs asleep in Kbd_wait now (the terminal backend's stop latch asks: nobody reading keys
// means the program is compiling or playing), and the ring's counters for failure messages.
int Kbd_readers_asleep();
struct Kbd_counts {
    uint32_t pushed, taken, dropped;
};
Kbd_counts Kbd_counters();

// Terminal input decoding: turns the bytes a terminal sends (xterm, Linux console, tmux;
// CSI and SS3 sequences with modifiers, UTF-8 characters mapped to CP437, SGR mouse reports)
// into events. Returns the number of bytes used; an incomplete sequence at the end is left
// for the next call unless `final` (no more bytes came within the Esc delay), when a lone Esc
// is the Esc key. Unknown sequences are consumed and ignored.
std::size_t Decode_terminal_input(const uint8_t* bytes, std::size_t count, bool final,
                                  std::vector<Input_event>& out);

// The Linux console sends the same sequence for a key whatever modifiers are held (and F11,
// F12 for Shift+F1, Shift+F2); with the real shift state (BIOS flag bits 0..3) the plain
// word of a key without a character becomes its Shift, Ctrl or Alt word.
uint16_t Console_key(uint16_t word, uint8_t keyboard_flags);
