// pc_internal.h: how the pieces of the emulated PC reach one another; not for programs.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

// The PC's own devices, which the port bus maps itself before its first use.
void Map_timer_ports();   // timer.cpp: interrupt controller 0x20, timer channel 0 at 0x40, 0x43
void Map_video_ports();   // video.cpp: mode-control 0x3D8/0x3B8, status 0x3DA/0x3BA

// The interrupt flag is a lock held by whoever has interrupts disabled: the program between
// Disable and Enable, or the clock while a handler runs (cpu.cpp).
bool Interrupts_disabled_here();
// The clock's Disable: waits for the flag, giving up (false) once `stop` is set.
bool Disable_unless(const std::atomic<bool>& stop);
// Halt's Disable: waits for the flag at most `ns` nanoseconds (false when it stayed held).
bool Disable_within(uint64_t ns);

// timer.cpp: vector 8 was set; on the real clock this starts the clock's thread.
void Timer_vector_set();

// realtime.cpp: called by a thread that delivers timer ticks, with whether the timer runs
// faster than the BIOS rate: raises the thread to real-time scheduling where the system
// grants it (quietly not otherwise), and back to its own policy when the timer is slow again.
void Realtime_follow(bool fast);

// From a fatal-signal handler, after its clean-up: the signal's default action, so that the
// program ends with the signal's own status (staged_file.cpp).
[[noreturn]] void End_with_signal(int sig);
// terminal.cpp: a key wait's look at an ending signal taken as a request: the program's
// finishing routine runs and the program ends with the signal; nothing when none came.
void Ending_signal_safe_point();
// keyboard.cpp: wakes the readers asleep in Kbd_wait so that they look again
// (async-signal-safe; nothing before the ring is mapped).
void Kbd_wake_readers();

// The user's login name, else the user id in digits (user_name.cpp).
std::string User_name();
