// tick.cpp: the fast timer's interrupt handler, the eight countdowns and the chain to the
// handler it replaced.
#include "link/link.h"
#include "platform/ports.h"

Fast_timer_state Fast_timer;

namespace {
constexpr uint16_t kPic = 0x20;
constexpr uint8_t kEnd_of_interrupt = 0x20;
}  // namespace

void Tick_handler() {
    for (auto& c : Fast_timer.countdown) {
        const uint16_t v = c.load(std::memory_order_relaxed);
        if (v != 0) c.store(uint16_t(v - 1), std::memory_order_release);
    }
    if (--Fast_timer.chain_divider == 0) {
        Fast_timer.chain_divider = kChain_ticks;
        Fast_timer.saved_vector();   // acknowledges the interrupt itself
        return;
    }
    outp(kPic, kEnd_of_interrupt);
}
