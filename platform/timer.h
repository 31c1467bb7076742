// timer.h: channel 0 of the programmable interval timer (control port 0x43, data port 0x40,
// input clock 1193182 Hz, divisor 0 meaning 65536) and the interrupt controller's
// end-of-interrupt port 0x20. Ticks are delivered through vector 8 at 1193182 / divisor Hz,
// either by a platform thread that sleeps to absolute deadlines (the real clock) or by a
// virtual clock that advances only when the program halts. CADNZ_CLOCK=virtual selects the
// virtual clock; the handler code is the same on both. The BIOS's own vector 8 handler counts
// BIOS ticks and acknowledges.
#pragma once
#include <cstdint>

constexpr uint32_t kPitHz = 1193182;

enum class Clock_kind { real_time, virtual_time };

void Timer_select_clock(Clock_kind kind);   // before the first tick; default from CADNZ_CLOCK
Clock_kind Timer_clock();

uint16_t Timer_divisor();          // as last programmed through ports 0x43/0x40
uint64_t Timer_ticks_delivered();  // timer interrupts delivered since the process started
uint64_t Timer_now_pit_clocks();   // time since start in PIT input clocks (virtual or real)
