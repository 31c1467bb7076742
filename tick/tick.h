// tick.h: the fast timer shared by the compiler/player and the voice editor while they run the
// PC timer at divisor 1405 (about 849.2 ticks a second). Its interrupt handler counts the
// countdowns down and passes every 46th tick on to the handler it replaced (which
// acknowledges), else acknowledges itself. The main flow writes a countdown only while it is
// 0, as one 16-bit word; the handler changes only those that are not 0. The MIDI clock runs
// from the start of the fast timer to its stop. On the virtual clock a Halt passes in one
// step over the ticks on which no countdown ends, with the same countdowns and chain calls as
// tick by tick.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/cpu.h"
#include "platform/timer.h"

constexpr uint8_t kTimerControl = 0x36;     // channel 0, low then high byte, mode 3, binary
constexpr uint16_t kTimerDivisor = kTick_divisor;   // 849.2 ticks a second
constexpr uint16_t kChainTicks = 46;
// Countdowns 0 to 7 are the instruments'; the ninth is the player's own while it plays ahead
// (ticks until its next display of what sounds), so that a wait on the virtual clock ends on
// that tick too.
constexpr int kCountdowns = 9;
constexpr int kSounding_countdown = 8;
struct Fast_timer_state {
    std::atomic<uint16_t> countdown[kCountdowns] = {};
    uint16_t chain_divider = kChainTicks;     // handler only
    Interrupt_handler saved_vector = nullptr;  // written before the handler is installed
};
extern Fast_timer_state Fast_timer;
void Tick_handler();

// With interrupts disabled: the vector saved, the timer at divisor 1405 and Tick_handler
// installed, the MIDI clock started at tick 0; and the way back to the BIOS rate (divisor 0)
// and the saved vector.
void Start_fast_timer();
void Stop_fast_timer();
