// rt_port.h: a real MIDI port through RtMidi (ALSA sequencer or JACK), for outputs.cpp. Bytes
// are gathered into whole messages before they are sent; the input port's messages are
// queued by RtMidi's thread and handed to the interface by the pump on the polling thread.
// The output is a client of the suite's own that delivers each message at its due time: on
// the ALSA sequencer through a queue (alsa_seq.h), on JACK at its frame (jack_midi.h); where
// the sequencer gives no queue, RtMidi's ALSA output sends each message as it is complete.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "devices/devices.h"

struct Rt_port;
// `name_part` empty: virtual ports "Cadenz"; else the first output port whose name contains
// it (case-blind) and the input port that matches it, if any. Null with a one-line message.
Rt_port* Rt_open(const std::string& name_part, std::string* message);
// `due_ns`: CLOCK_MONOTONIC time the byte is due at (outputs.h: Midi_due_ns), 0 at once; a
// message is due when its last byte is.
void Rt_byte(Rt_port* port, uint8_t b, uint64_t due_ns);
// How the port's bytes reach the synthesizer: at_time through the suite's own clients,
// as_sent through RtMidi's ALSA output.
Midi_delivery Rt_delivery(const Rt_port* port);
// Ends at once what the port holds for later: the messages waiting on the ALSA queue are
// dropped and the notes they leave sounding ended directly (alsa_seq.h: Alsa_seq_drop).
// Async-signal-safe; nothing on the other outputs, which hold nothing for later or keep the
// order they were sent in.
void Rt_drop(Rt_port* port);
// `at_once`: Rt_drop first; otherwise what waits is delivered (each output's wait bounded).
void Rt_close(Rt_port* port, bool at_once = false);
// The input's queued bytes to Midi_in_receive; with nothing queued while the host is
// `waiting` for a byte, waits a microsecond, so that 65536 status polls give a real
// synthesizer about as long to answer as a PC's port reads did. The one status poll before
// each byte sent costs nothing.
void Rt_pump(Rt_port* port, bool waiting);
bool Rt_list(std::FILE* out);
