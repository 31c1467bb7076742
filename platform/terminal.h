// terminal.h: presents video memory and reads input. The terminal backend (ncursesw) draws the
// cells with the PC colours (the VGA palette in true colour where the terminal has it, the 16
// basic colours otherwise; attribute bit 7 blinking or a bright background as video memory's
// blink switch says), CP437 as Unicode (in the C.UTF-8 character type when the locale's is not
// UTF-8; without one, boxes in the terminal's line-drawing characters), sending only changed
// cells; it decodes the terminal's
// keys into the keyboard ring (asking the terminal for xterm's modifyOtherKeys, so that
// Ctrl+Enter comes apart from Enter), reads the real shift state on the Linux console, and restores
// the terminal on every way out (normal end, fatal error, SIGINT, SIGTERM, SIGHUP). A terminal
// smaller than 80 x 25 is asked once to grow to it (the xterm window operation) and shows a
// message that says how until it is resized. The headless backend has no
// terminal: the screen is only video memory, keys come from the harness. CADNZ_HEADLESS=1, or
// standard input not being a terminal, selects it.
#pragma once
#include "platform/keyboard.h"

// Starts the backend for a program with a screen; idempotent. The terminal backend runs one
// platform thread that presents changes and reads keys.
void Terminal_start();
// Restores the terminal (normal mode, cursor, colours) and stops the thread; idempotent and
// safe from a signal's exit path. Registered with atexit by Terminal_start.
void Terminal_stop();
// Around running another program on the same terminal: hand over, and take back with a full
// redraw of video memory.
void Terminal_suspend();
void Terminal_resume();
bool Terminal_headless();
// True on the Linux console with a keymap that has a left and a right shift key: only there
// both shift keys held can be seen. A terminal emulator sends no key for a shift key.
bool Terminal_reads_both_shift();

// Writes BEL to the terminal (the beep); the headless backend counts it in Bios_data::beeps.
void Terminal_beep();
unsigned Terminal_beep_count();

// Registers a routine that runs before the process ends on a signal (after the terminal is
// restored): the player ends sounding notes there. At most 8.
void Terminal_at_signal(void (*routine)());

// What the terminal thread does with each decoded event: mouse movement counted from the
// previous report, Esc or Ctrl+C taken as a stop request (Bios_data::stop_latch) while no
// program is asleep in Kbd_wait, then into the ring; an event that finds the ring full (a
// paste) waits, in order after any waiting before it, for room. Callable directly by tests.
void Terminal_deliver(Input_event ev);
// Moves the waiting events into the ring while it has room; every round of the terminal
// thread does it.
void Terminal_deliver_held();
