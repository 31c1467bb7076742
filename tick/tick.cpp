// tick.cpp: the fast timer: its programming, its interrupt handler with the countdowns, and
// the chain to the handler it replaced.
#include "tick/tick.h"

#include "devices/outputs.h"
#include "platform/ports.h"
#include "platform/timer.h"

Fast_timer_state Fast_timer;

namespace {
constexpr uint16_t kTimerData = 0x40, kTimerCommand = 0x43, kPic = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;

void Program_timer(uint16_t divisor) {
    outp(kTimerCommand, kTimerControl);
    outp(kTimerData, uint8_t(divisor));
    outp(kTimerData, uint8_t(divisor >> 8));
}

// The ticks before the next one that ends a countdown: nothing a waiting program polls
// changes on them. 0 when no countdown runs.
uint64_t Quiet_ticks() {
    uint16_t least = 0;
    for (const auto& c : Fast_timer.countdown) {
        const uint16_t v = c.load(std::memory_order_relaxed);
        if (v != 0 && (least == 0 || v < least)) least = v;
    }
    return least == 0 ? 0 : least - 1u;
}

// What `ticks` calls of Tick_handler do: every countdown down by as much (not below 0), and
// the previous handler once for every 46th tick among them.
void Account_ticks(uint64_t ticks) {
    for (auto& c : Fast_timer.countdown) {
        const uint16_t v = c.load(std::memory_order_relaxed);
        if (v != 0) c.store(v > ticks ? uint16_t(v - ticks) : 0, std::memory_order_release);
    }
    while (ticks >= Fast_timer.chain_divider) {
        ticks -= Fast_timer.chain_divider;
        Fast_timer.chain_divider = kChainTicks;
        Fast_timer.saved_vector();
    }
    Fast_timer.chain_divider = uint16_t(Fast_timer.chain_divider - ticks);
}

constexpr Tick_batch kBatch{Tick_handler, Quiet_ticks, Account_ticks};
}  // namespace

void Start_fast_timer() {
    Fast_timer.saved_vector = Get_vector(8);
    Fast_timer.chain_divider = kChainTicks;
    Disable();
    Program_timer(kTimerDivisor);
    Set_vector(8, Tick_handler);
    Timer_set_batch(&kBatch);
    Midi_clock_start();
    Enable();
}

void Stop_fast_timer() {
    Disable();
    Program_timer(0);
    Set_vector(8, Fast_timer.saved_vector);
    Timer_set_batch(nullptr);
    Midi_clock_stop();
    Enable();
}

void Tick_handler() {
    for (auto& c : Fast_timer.countdown) {
        const uint16_t v = c.load(std::memory_order_relaxed);
        if (v != 0) c.store(uint16_t(v - 1), std::memory_order_release);
    }
    if (--Fast_timer.chain_divider == 0) {
        Fast_timer.chain_divider = kChainTicks;
        Fast_timer.saved_vector();   // acknowledges the interrupt itself
        return;
    }
    outp(kPic, kEndOfInterrupt);
}
