// rt_none.cpp: the real MIDI port where the build found no RtMidi: every attempt says so.
#include "devices/rt_port.h"

struct Rt_port {};

namespace {
constexpr const char* kNone = "No MIDI system available (built without RtMidi).";
}

Rt_port* Rt_open(const std::string&, std::string* message) {
    *message = kNone;
    return nullptr;
}
void Rt_byte(Rt_port*, uint8_t, uint64_t) {}
Midi_delivery Rt_delivery(const Rt_port*) { return Midi_delivery::as_sent; }
void Rt_drop(Rt_port*) {}
void Rt_close(Rt_port*, bool) {}
void Rt_pump(Rt_port*, bool) {}
bool Rt_list(std::FILE* out) {
    std::fprintf(out, "%s\n", kNone);
    return false;
}
