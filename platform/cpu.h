// cpu.h: interrupts of the emulated PC. Vector 8 is the timer interrupt (timer.h delivers it);
// a handler runs with interrupts disabled, acknowledges with outp(0x20, 0x20) or chains to the
// handler it replaced. Disable and Enable bracket the changes of timer and vector. Halt waits
// for the next interrupt without using the processor, like the CPU's HLT.
#pragma once
#include <cstdint>

using Interrupt_handler = void (*)();

Interrupt_handler Get_vector(uint8_t number);
void Set_vector(uint8_t number, Interrupt_handler handler);

void Disable();   // no interrupt is delivered until Enable; nests like CLI/STI pairs do not: the
void Enable();    // first Enable after Disable enables again

// Waits until at least one interrupt has been delivered since the call began. On the virtual
// clock it delivers the next timer tick at once. Bounded: returns after at most one timer
// period of the current divisor even when interrupts are disabled.
void Halt();
