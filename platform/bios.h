// bios.h: the bytes of the BIOS data area (segment 0040h) that the programs share: the
// keyboard flag byte, the video port base and mode-select value, the BIOS tick count and the
// 16-byte inter-application communication area (the hand-off area). One small shared block of
// the runtime directory, so every program of the session sees the same bytes, as on one PC.
#pragma once
#include <atomic>
#include <cstdint>

struct Bios_data {
    uint32_t magic;
    std::atomic<uint8_t> keyboard_flags;   // 0040:0017; bit 0 right shift, bit 1 left shift,
                                           // bit 2 Ctrl, bit 3 Alt
    std::atomic<uint8_t> stop_latch;       // Esc or Ctrl+C typed while no program read keys:
                                           // reads as both shift keys until a stop test saw it
    uint16_t video_port_base;              // 0040:0063: 0x3D4 colour adapter, 0x3B4 monochrome
    uint8_t mode_select;                   // 0040:0065: last value written to the mode-control register
    std::atomic<uint32_t> tick_count;      // 0040:006C: kept by the BIOS timer handler
    uint8_t handoff[16];                   // 0040:00F0: the hand-off area
    std::atomic<uint32_t> beeps;           // beeps of the headless backend, for the harness
    uint32_t notices_told[4];              // the session's sound notices already shown, each
                                           // as a hash of its line (0: none), so that every
                                           // program of one session tells each one once
};

Bios_data& Bios();   // maps on first use; a new block: colour adapter, mode 0x29 (blink on)

// The keyboard flag byte as a program reads it at 0040:0017: the real shift state where the
// system reports it, with bits 0 and 1 both set while the stop latch is set. Reading it with
// `consume_stop` clears the latch (the stop test has seen it).
uint8_t Bios_keyboard_flags(bool consume_stop = false);
