// models.h: the port-bus callbacks of the interface models, for Devices_install.
#pragma once
#include "platform/ports.h"

PortDevice Mpu401_device();
PortDevice Card_device();

// watch.cpp: every byte on the MIDI output, before the sinks see it.
void Watch_byte(uint8_t b);
// An external MIDI input's pump, run at every status poll of the installed interface, so
// that its answers arrive on the polling thread.
void Midi_in_pump();
