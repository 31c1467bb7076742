// models.h: the port-bus callbacks of the interface models, for Devices_install.
#pragma once
#include <cstdint>

#include "platform/ports.h"

Port_device Mpu401_device();
Port_device Card_device();

// watch.cpp: every byte on the MIDI output, before the sinks see it.
void Watch_byte(uint8_t b);
// An external MIDI input's pump, run at every status poll of the installed interface, so
// that its answers arrive on the polling thread.
void Midi_in_pump();

// Data bytes that follow a status byte: 1 for program change and channel pressure, 2 for the
// other channel messages; for system common messages as they define it (0 for the others).
inline int Midi_data_bytes(uint8_t status) {
    if (status >= 0xF0) return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// The sound module's parts (fb01_sound.cpp) that the message reader (fb01.cpp) calls.
struct Fb01_model;
void Fb01_channel_message(Fb01_model& m, uint8_t status, const uint8_t* data);
// Puts configuration n (0..127) in use: the instruments take their voices and notes anew.
void Fb01_use_configuration(Fb01_model& m, uint8_t n);
// Instrument i (0..7) parameter p (0..15 of its block) of the configuration in use.
void Fb01_instrument_parameter(Fb01_model& m, int i, int p, uint8_t value);
// Instrument i's voice changed: its sounding notes take the new values.
void Fb01_voice_changed(Fb01_model& m, int i);
