// midi.cpp: the MIDI output's sinks and the routing of MIDI input to the installed interface.
#include "devices/devices.h"
#include "devices/models.h"

// Outgoing bytes pass the note watch, then the sinks in the order added; incoming bytes queue on
// whichever interface is installed.
Device_state Devices;

bool Midi_out_add(Midi_sink sink) {
    Midi_output& out = Devices.midi_out;
    if (out.count == kMidiSinks) return false;
    out.sinks[out.count++] = sink;
    return true;
}

// Closes gaps in place, so the remaining sinks keep their order: contexts A, B, A without A leave
// B and a count of 1.
void Midi_out_remove(void* ctx) {
    Midi_output& out = Devices.midi_out;
    int kept = 0;
    for (int i = 0; i < out.count; ++i)
        if (out.sinks[i].ctx != ctx) out.sinks[kept++] = out.sinks[i];
    out.count = kept;
}

void Midi_out_send(uint8_t b) {
    Watch_byte(b);
    const Midi_output& out = Devices.midi_out;
    for (int i = 0; i < out.count; ++i) out.sinks[i].byte(out.sinks[i].ctx, b);
}

void Synth_path_send(uint8_t b) {
    Watch_byte(b);   // its notes too are ended on every way out
    Fb01_receive(b);
    const Midi_output& out = Devices.midi_out;
    // The responder already took the byte directly, so its own sink is passed over.
    for (int i = 0; i < out.count; ++i)
        if (!out.sinks[i].external && out.sinks[i].ctx != &Devices.fb01) out.sinks[i].byte(out.sinks[i].ctx, b);
}

void Midi_in_receive(uint8_t b) {
    if (Devices.installed == Interface::mpu401)
        Devices.mpu.input.push_back(b);
    else
        Devices.card.input.push_back(b);
}

void Midi_in_pump() {
    ++Devices.idle_polls;
    // An MPU-401 data read or write zeroes the count, so the next poll passes false and the one
    // after it true.
    if (Devices.input_pump) Devices.input_pump(Devices.idle_polls > 1);
}
