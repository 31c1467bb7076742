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
// A program with files to keep (recordings) ends in order on SIGINT, SIGTERM and SIGHUP:
// the first of them runs `request` in the handler, which only asks the work in progress to
// stop (async-signal-safe), and the handler returns. The program then ends itself with
// Terminal_end_with_signal once its files are put in place; should it be waiting for a key
// meanwhile, `finish` runs there, on the program's thread, to put them in place, and the
// program ends with the signal after it. A second ending signal ends the program at once as
// above, and so does any before this is called.
void Terminal_at_ending_signal(void (*request)(int sig), void (*finish)(int sig));
// The ending signal taken as a request, 0 while none came.
int Terminal_ending_signal();
// Restores the terminal, removes the staged files not put in place and ends the process
// with `sig`'s own status.
[[noreturn]] void Terminal_end_with_signal(int sig);

// What the terminal thread does with each decoded event: mouse movement counted from the
// previous report, Esc or Ctrl+C taken as a stop request (Bios_data::stop_latch) while no
// program is asleep in Kbd_wait, then into the ring; an event that finds the ring full (a
// paste) waits, in order after any waiting before it, for room. Callable directly by tests.
void Terminal_deliver(Input_event ev);
// Moves the waiting events into the ring while it has room; every round of the terminal
// thread does it.
void Terminal_deliver_held();
