// rt_port.h: a real MIDI port through RtMidi (ALSA sequencer or JACK), for outputs.cpp. Bytes
// are gathered into whole messages before they are sent; the input port's messages are
// queued by RtMidi's thread and handed to the interface by the pump on the polling thread.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct Rt_port;
// `name_part` empty: virtual ports "Cadenz"; else the first output port whose name contains
// it (case-blind) and the input port that matches it, if any. Null with a one-line message.
Rt_port* Rt_open(const std::string& name_part, std::string* message);
void Rt_byte(Rt_port* port, uint8_t b);
void Rt_close(Rt_port* port);
// The input's queued bytes to Midi_in_receive; with nothing queued while the host is
// `waiting` for a byte, waits a microsecond, so that 65536 status polls give a real
// synthesizer about as long to answer as a PC's port reads did. The one status poll before
// each byte sent costs nothing.
void Rt_pump(Rt_port* port, bool waiting);
bool Rt_list(std::FILE* out);
