// timer.h: channel 0 of the programmable interval timer (control port 0x43, data port 0x40,
// input clock 1193182 Hz, divisor 0 meaning 65536) and the interrupt controller's
// end-of-interrupt port 0x20. Ticks are delivered through vector 8 at 1193182 / divisor Hz,
// either on the real clock, on a grid of absolute deadlines (a thread in Halt sleeps to the
// next deadline and delivers the tick itself; a platform thread delivers the ticks that no
// halting thread took, catching up within 8 ms), or on a virtual clock that advances only
// when the program halts. CADNZ_CLOCK=virtual selects the
// virtual clock; the handler code is the same on both. The BIOS's own vector 8 handler counts
// BIOS ticks and acknowledges. A tick is delivered only when the previous one was acknowledged
// (end-of-interrupt, outp(0x20, 0x20)); one that comes earlier is lost, as the interrupt
// controller holds back the level in service. A new divisor starts a new period at once.
// While the divisor is not 0, the threads that deliver real-clock ticks (the clock's thread,
// a thread in Halt, the thread that wrote the divisor) ask for real-time scheduling
// (SCHED_FIFO, within RLIMIT_RTPRIO) and lock the memory in use; where the system refuses,
// they run on at normal priority without a word.
#pragma once
#include <cstdint>

#include "platform/cpu.h"

constexpr uint32_t kPitHz = 1193182;

// CLOCK_MONOTONIC in nanoseconds: the time the real clock keeps its deadlines in, and against
// which the audio stream and the JACK MIDI client place the bytes stamped with it.
uint64_t Monotonic_ns();
// Sleeps `ms` milliseconds of real time, whichever clock the timer runs on: the step of a
// bounded wait on a library or a server (a full event pool, a queue draining, a port coming).
void Pause_ms(int ms);
// The suite's tick: the timer at this divisor, 1405 / 1193182 s (about 1.1775 ms, 849.2 ticks
// a second). Every duration of a compiled score and every time stamp of its bytes counts these.
constexpr uint16_t kTick_divisor = 1405;
constexpr double kTick_seconds = double(kTick_divisor) / kPitHz;

enum class Clock_kind { real_time, virtual_time };

// Before the first tick; default from CADNZ_CLOCK. Selecting again stops a running real clock
// and clears the interrupt controller's in-service bit, so a test starts from a quiet machine.
void Timer_select_clock(Clock_kind kind);
Clock_kind Timer_clock();

uint16_t Timer_divisor();          // as last programmed through ports 0x43/0x40
uint64_t Timer_ticks_delivered();  // timer interrupts delivered since the process started
uint64_t Timer_now_pit_clocks();   // time since start in PIT input clocks (virtual or real)

// Virtual clock: a vector 8 handler that can account for a run of ticks at once. While
// `handler` is vector 8, a Halt asks `quiet()` how many of the coming ticks would end no wait
// of the program (the ticks before the next one that matters; 0 when it cannot tell), has
// `account(n)` apply the effects of those n ticks with interrupts disabled, exactly as n
// deliveries would, each acknowledged, advances virtual time and the tick count past them
// and then delivers the next tick as usual. So a program that halts until something is due
// costs one Halt per event instead of one per tick. Null uninstalls; the real clock ignores it.
struct Tick_batch {
    Interrupt_handler handler;
    uint64_t (*quiet)();
    void (*account)(uint64_t ticks);
};
void Timer_set_batch(const Tick_batch* batch);
// On by default; off, every tick is delivered alone (to compare both ways in tests).
void Timer_allow_batches(bool allow);
