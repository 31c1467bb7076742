// cpu.cpp: interrupt vectors, the interrupt flag (Disable, Enable) and the BIOS timer handler.
#include "platform/cpu.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/bios.h"
#include "platform/pc_internal.h"
#include "platform/ports.h"

namespace {

void Unused_interrupt() {}

// The vector table; an empty entry holds the handler the machine starts with (the BIOS's
// timer handler for vector 8, a bare return for the others).
struct Cpu {
    std::atomic<Interrupt_handler> vectors[256];
    std::timed_mutex interrupt_flag;        // held while interrupts are disabled
    std::atomic<std::thread::id> disabler;  // the thread that holds it
};

Cpu cpu;

// Vector 8 at power-on: counts the BIOS tick at 0040:006C (18.2 a second at the standard
// rate) and acknowledges the interrupt controller.
void Bios_timer_handler() {
    Bios().tick_count.fetch_add(1, std::memory_order_relaxed);
    outp(0x20, 0x20);
}

Interrupt_handler Start_handler(uint8_t number) {
    return number == 8 ? Bios_timer_handler : Unused_interrupt;
}

}  // namespace

Interrupt_handler Get_vector(uint8_t number) {
    Interrupt_handler h = cpu.vectors[number].load(std::memory_order_acquire);
    return h ? h : Start_handler(number);
}

void Set_vector(uint8_t number, Interrupt_handler handler) {
    cpu.vectors[number].store(handler ? handler : Unused_interrupt, std::memory_order_release);
    if (number == 8) Timer_vector_set();
}

void Disable() {
    if (Interrupts_disabled_here()) return;
    cpu.interrupt_flag.lock();
    cpu.disabler.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Enable() {
    if (!Interrupts_disabled_here()) return;
    cpu.disabler.store(std::thread::id(), std::memory_order_relaxed);
    cpu.interrupt_flag.unlock();
}

bool Interrupts_disabled_here() {
    return cpu.disabler.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool Disable_within(uint64_t ns) {
    if (Interrupts_disabled_here()) return true;
    if (!cpu.interrupt_flag.try_lock() &&
        !cpu.interrupt_flag.try_lock_until(std::chrono::system_clock::now() +
                                           std::chrono::nanoseconds(ns)))
        return false;
    cpu.disabler.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

bool Disable_unless(const std::atomic<bool>& stop) {
    if (Interrupts_disabled_here()) return true;
    if (cpu.interrupt_flag.try_lock()) {   // the usual case: nobody has interrupts disabled
        cpu.disabler.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    // A program that ends with interrupts disabled must not keep the clock from stopping.
    // (The system clock's timed lock is pthread_mutex_timedlock, which every tool follows.)
    while (!cpu.interrupt_flag.try_lock_until(std::chrono::system_clock::now() +
                                              std::chrono::milliseconds(20)))
        if (stop.load(std::memory_order_acquire)) return false;
    cpu.disabler.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}
