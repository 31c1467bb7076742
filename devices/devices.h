// devices.h: the music hardware emulated on the port bus, so that the suite runs end to end
// with nothing attached. Devices_install maps the interface the link settings name: an
// MPU-401 at Link_settings::mpu_port (UART mode after its set-up) or the Music Feature Card's
// 8255 interface at 0x2A20..0x2A28. Every byte either interface sends out on its MIDI port
// goes to the MIDI output, a short list of sinks; by default the one sink is an FB-01
// compatible responder, which also stands for the card's own synthesizer on the card's SP
// path. The responder keeps the configurations and voice banks it receives and answers what
// the suite waits for; its answers, like any MIDI input, are queued on the installed
// interface for the host to read. All of it runs synchronously inside inp/outp on the
// caller's thread. State lives in one record, Devices, reset by Devices_install.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/music_hardware.h"
#include "sound/sound.h"

// ---- MIDI output and input ----
struct Midi_sink {
    void (*byte)(void* ctx, uint8_t b);
    void* ctx;
};
constexpr int kMidiSinks = 8;
struct Midi_output {
    Midi_sink sinks[kMidiSinks] = {};
    int count = 0;
};
// Adds a sink behind the MIDI output (false when the list is full); sinks see every byte in
// the order sent. Midi_out_remove takes out every sink with that context.
bool Midi_out_add(Midi_sink sink);
void Midi_out_remove(void* ctx);
void Midi_out_send(uint8_t b);
// A byte arriving at the installed interface's MIDI input (answers of the synthesizer).
void Midi_in_receive(uint8_t b);

// ---- Device models ----
struct Mpu401_model {
    uint16_t port = 0x330;
    bool uart = false;             // after 0x3F: data-port writes go out on the MIDI output
    std::deque<uint8_t> input;     // acknowledgements and MIDI input for the host
};

enum class Card_path { midi_out, sp };
struct Card_model {
    uint8_t high = 0;              // last byte written to 0x2A28
    bool input_request = false;    // bit command 0x09: status bit 3 reports a waiting byte
    bool output_request = false;   // bit command 0x05: status bit 0 reports "accepts a byte"
    Card_path path = Card_path::midi_out;
    uint8_t command = 0;           // card command whose parameter words are being received
    int parameters_left = 0;
    uint8_t parameters[5] = {};
    int parameter_count = 0;
    uint8_t last_read = 0xFF;      // what the data port holds when nothing waits
    std::deque<uint8_t> input;     // command answers and MIDI input for the host
};

// What an FB-01 compatible synthesizer keeps: configurations by number, seven voice banks
// (bank 1 from the bank upload; banks 3 to 7 hold stand-in presets until the synthesizer
// gets its sound), the voice selected for a request, and the last voice data received.
constexpr int kFb01Banks = 7;
struct Fb01_model {
    Configuration configurations[128] = {};
    bool configuration_received[128] = {};
    uint8_t current_configuration = 0;
    uint8_t banks[kFb01Banks][kBankSize] = {};
    bool presets_filled = false;   // banks 3 to 7 made (most runs never read them)
    uint8_t bank = 0;              // selected bank and voice, counted from 0
    uint8_t voice = 0;
    Voice edit_voice = {};
    std::vector<uint8_t> message;  // the system-exclusive message being received
    bool in_message = false;
};
// One MIDI byte for the synthesizer (from the MIDI output or the card's SP path).
void Fb01_receive(uint8_t b);
// The stand-in preset voice of bank b (1..7), voice v (1..48).
Voice Fb01_preset(int bank, int voice);

struct Device_state {
    Interface installed = Interface::mpu401;
    bool fb01_messages = false;    // of the settings installed: chooses the built-in sound
    bool mapped = false;
    Mpu401_model mpu;
    Card_model card;
    Fb01_model fb01;
    Midi_output midi_out;
    // An external MIDI input (a real port's) hands its queued bytes to Midi_in_receive here;
    // kept by Devices_install. `waiting`: the host has polled the status before without
    // touching the data port since, so it is waiting for a byte (not about to send one).
    void (*input_pump)(bool waiting) = nullptr;
    uint32_t idle_polls = 0;   // status polls since the host last used the data port (or
                               // wrote any port of the interface)
};
extern Device_state Devices;

// Maps the interface of `settings` (unmapping what an earlier call mapped), resets every
// model and puts the FB-01 responder behind the MIDI output as its only sink. An MPU-401 port
// below 0x100 (the system board's own ports) is not mapped: the link then reports that the
// MPU-401 does not respond.
void Devices_install(const Link_settings& settings);
void Devices_remove();
