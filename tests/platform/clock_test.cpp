// clock_test.cpp: timer channel 0, vector 8 and the two clocks, with a handler that chains to
// the BIOS's as the player's does.
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "tests/support/test_env.h"

namespace {

// The player's handler: one countdown, and every 46th tick the previous handler.
struct Chain {
    std::atomic<uint16_t> countdown{0};
    std::atomic<uint32_t> calls{0};
    uint16_t divider = 46;
    bool acknowledge = true;
    Interrupt_handler previous = nullptr;
};
Chain chain;

void Chain_handler() {
    chain.calls.fetch_add(1);
    if (uint16_t c = chain.countdown.load(); c != 0) chain.countdown.store(uint16_t(c - 1));
    if (--chain.divider == 0) {
        chain.divider = 46;
        chain.previous();
        return;
    }
    if (chain.acknowledge) outp(0x20, 0x20);
}

void Program_timer(uint16_t divisor) {
    outp(0x43, 0x36);
    outp(0x40, uint8_t(divisor));
    outp(0x40, uint8_t(divisor >> 8));
}

// Installs the chain handler as the player does, and puts the machine back afterwards.
class ClockTest : public Platform_test {
protected:
    void Install(Clock_kind kind, uint16_t divisor) {
        Timer_select_clock(kind);
        chain.calls = 0;
        chain.countdown = 0;
        chain.divider = 46;
        chain.acknowledge = true;
        chain.previous = Get_vector(8);
        Disable();
        Program_timer(divisor);
        Set_vector(8, Chain_handler);
        Enable();
    }
    void TearDown() override {
        if (chain.previous) {
            Disable();
            Program_timer(0);
            Set_vector(8, chain.previous);
            Enable();
        }
        Timer_set_batch(nullptr);
        Timer_allow_batches(true);
        outp(0x20, 0x20);
        Platform_test::TearDown();
    }
};

// A batch for the chain handler: it claims `quiet` ticks and records what it was asked.
uint64_t quiet = 0;
std::vector<uint64_t> accounted;
uint64_t Chain_quiet() { return quiet; }
void Chain_account(uint64_t ticks) { accounted.push_back(ticks); }
const Tick_batch kChainBatch{Chain_handler, Chain_quiet, Chain_account};

TEST_F(ClockTest, ProgrammingChannelZero) {
    Timer_select_clock(Clock_kind::virtual_time);
    struct Case {
        uint8_t control;
        std::vector<uint8_t> data;
        uint16_t divisor;
    } cases[] = {
        {0x36, {0x7D, 0x05}, 1405},   // low then high byte, square wave
        {0x36, {0x00, 0x00}, 0},      // the standard rate, 65536
        {0x16, {0x40}, 0x0040},       // low byte only
        {0x26, {0x12}, 0x1200},       // high byte only
        {0x76, {0x34, 0x12}, 0x1200}, // channel 1 is not channel 0: unchanged
    };
    for (const Case& c : cases) {
        outp(0x43, c.control);
        for (uint8_t byte : c.data) outp(0x40, byte);
        EXPECT_EQ(c.divisor, Timer_divisor()) << int(c.control);
    }
}

TEST_F(ClockTest, CountReadsBackThroughTheLatch) {
    Timer_select_clock(Clock_kind::virtual_time);
    Program_timer(1405);
    Halt();   // virtual time moves by whole periods: the count is full again
    outp(0x43, 0x00);
    uint16_t count = uint16_t(inp(0x40) | inp(0x40) << 8);
    EXPECT_EQ(1405, count);
}

TEST_F(ClockTest, VirtualClockDeliversOneTickPerHalt) {
    Timer_select_clock(Clock_kind::virtual_time);
    Program_timer(1405);
    uint64_t ticks = Timer_ticks_delivered(), clocks = Timer_now_pit_clocks();
    for (int i = 0; i < 10; ++i) Halt();
    EXPECT_EQ(ticks + 10, Timer_ticks_delivered());
    EXPECT_EQ(clocks + 10 * 1405, Timer_now_pit_clocks());
    EXPECT_EQ(10u, Bios().tick_count.load());   // the BIOS handler is vector 8 at start
    Program_timer(0);
    Halt();
    EXPECT_EQ(clocks + 10 * 1405 + 65536, Timer_now_pit_clocks());
}

TEST_F(ClockTest, ChainedHandlerKeepsTheBiosTickCount) {
    Install(Clock_kind::virtual_time, 1405);
    chain.countdown = 150;
    for (int i = 0; i < 46 * 3; ++i) Halt();
    EXPECT_EQ(138u, chain.calls.load());
    EXPECT_EQ(12, chain.countdown.load());
    EXPECT_EQ(3u, Bios().tick_count.load());   // only through the chain, every 46th tick
    for (int i = 0; i < 45; ++i) Halt();
    EXPECT_EQ(3u, Bios().tick_count.load());
    Halt();
    EXPECT_EQ(4u, Bios().tick_count.load());
    EXPECT_EQ(0, chain.countdown.load());
}

TEST_F(ClockTest, NoTickUntilAcknowledged) {
    Install(Clock_kind::virtual_time, 1405);
    chain.acknowledge = false;
    Halt();
    Halt();   // the tick is still in service: Halt returns without a second one
    Halt();
    EXPECT_EQ(1u, chain.calls.load());
    outp(0x20, 0x20);
    Halt();
    EXPECT_EQ(2u, chain.calls.load());
}

TEST_F(ClockTest, NoTickWhileInterruptsAreDisabled) {
    Install(Clock_kind::virtual_time, 1405);
    Disable();
    Disable();   // no nesting: one Enable enables again
    Halt();
    EXPECT_EQ(0u, chain.calls.load());
    Enable();
    Halt();
    EXPECT_EQ(1u, chain.calls.load());
}

// The quiet ticks pass in the Halt's one step: time and the tick count move past them, the
// handler runs once, for the tick after them. Not when batches are off, not while the tick is
// in service (nothing would be delivered), not for another handler in vector 8.
TEST_F(ClockTest, VirtualHaltPassesTheQuietTicksOfABatch) {
    Install(Clock_kind::virtual_time, 1405);
    accounted.clear();
    quiet = 9;
    Timer_set_batch(&kChainBatch);
    const uint64_t ticks = Timer_ticks_delivered(), clocks = Timer_now_pit_clocks();
    Halt();
    EXPECT_EQ(ticks + 10, Timer_ticks_delivered());
    EXPECT_EQ(clocks + 10 * 1405, Timer_now_pit_clocks());
    EXPECT_EQ(1u, chain.calls.load());
    EXPECT_EQ(std::vector<uint64_t>{9}, accounted);

    Timer_allow_batches(false);
    Halt();
    EXPECT_EQ(ticks + 11, Timer_ticks_delivered());
    Timer_allow_batches(true);

    chain.acknowledge = false;
    Halt();   // the batch, then a tick left in service
    Halt();   // a period without a tick
    EXPECT_EQ(ticks + 21, Timer_ticks_delivered());
    EXPECT_EQ(clocks + 22 * 1405, Timer_now_pit_clocks());
    EXPECT_EQ((std::vector<uint64_t>{9, 9}), accounted);
    chain.acknowledge = true;
    outp(0x20, 0x20);

    Set_vector(8, chain.previous);
    Halt();
    EXPECT_EQ(ticks + 22, Timer_ticks_delivered());
    EXPECT_EQ(2u, accounted.size());
}

TEST_F(ClockTest, RealClockDeliversTicks) {
    Install(Clock_kind::real_time, 1193);   // about 1000 ticks a second
    while (chain.calls.load() < 100) Halt();
    EXPECT_GE(Timer_ticks_delivered(), 100u);
    EXPECT_GE(Bios().tick_count.load(), 2u);
}

// While the timer runs fast, the halting thread runs under real-time scheduling where the
// system grants it (asked of a thread of its own first), and at its own policy otherwise;
// back at the BIOS rate it has its own policy again.
TEST_F(ClockTest, RealClockHaltsAtRealTimePriorityWhileFast) {
    bool granted = false;
    std::thread([&granted] {
        sched_param param{};
        param.sched_priority = 1;
        granted = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    }).join();
    const int own = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    Install(Clock_kind::real_time, 1193);
    while (chain.calls.load() < 3) Halt();
    EXPECT_EQ(granted ? SCHED_FIFO : own, sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
    Disable();
    Program_timer(0);
    Enable();
    EXPECT_EQ(own, sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
}

TEST_F(ClockTest, RealClockHaltReturnsWithInterruptsDisabled) {
    Install(Clock_kind::real_time, 1193);
    while (chain.calls.load() < 2) Halt();
    Disable();
    uint32_t calls = chain.calls.load();
    Halt();
    Halt();
    EXPECT_EQ(calls, chain.calls.load());
    Enable();
    while (chain.calls.load() < calls + 2) Halt();
}

TEST_F(ClockTest, RealClockHoldsTicksUntilAcknowledged) {
    Install(Clock_kind::real_time, 1193);
    while (chain.calls.load() < 2) Halt();
    Disable();
    chain.acknowledge = false;
    chain.divider = 1000;
    Enable();
    uint32_t calls = chain.calls.load();
    while (chain.calls.load() == calls) Halt();
    for (int i = 0; i < 20; ++i) Halt();   // each returns after one period at most
    EXPECT_EQ(calls + 1, chain.calls.load());
    chain.acknowledge = true;
    outp(0x20, 0x20);
    while (chain.calls.load() < calls + 3) Halt();
}

}  // namespace
