// jack_midi.h: a JACK MIDI output of the suite's own, for rt_port.cpp: client "Cadenz" with
// one MIDI output port "Cadenz", over libjack loaded on first use. Each whole message carries
// the CLOCK_MONOTONIC time it is due at and is written into the JACK period that holds that
// time, at its frame within the period; a message due at once, or whose frame has passed,
// goes at the start of the next period. Messages keep the order they were sent in. The
// playing thread hands them over through a lock-free queue; the JACK thread never allocates,
// locks or blocks. libjack's own messages never reach the terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Jack_midi;
// `name_part` empty: the port is left for others to connect (a virtual port); else it is
// connected to the first JACK MIDI input port whose name contains `name_part` (case-blind).
// Null when there is no JACK server (or no libjack), with `why` set to a short reason, or
// when no port matches, with `not_found` set.
Jack_midi* Jack_midi_open(const std::string& name_part, std::string* why, bool* not_found);
// One whole message; `due_ns` 0 sends it at the next period's start. A message that cannot be
// queued within a second (a server that stopped pulling) is dropped, as on a pulled cable.
void Jack_midi_send(Jack_midi* j, const uint8_t* data, std::size_t size, uint64_t due_ns);
// Waits (at most two seconds) until every queued message has been written, then closes.
void Jack_midi_close(Jack_midi* j);

struct Jack_midi_figures {
    uint64_t periods = 0;    // process cycles run
    uint64_t late = 0;       // messages whose frame had passed: written at a period's start
    uint64_t messages = 0;   // messages written
};
Jack_midi_figures Jack_midi_stats(Jack_midi* j);
