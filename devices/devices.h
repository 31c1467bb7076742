// devices.h: the music hardware emulated on the port bus, so that the suite runs end to end
// with nothing attached. Devices_install maps the interface the link settings name: an
// MPU-401 at Link_settings::mpu_port (UART mode after its set-up) or the Music Feature Card's
// 8255 interface at 0x2A20..0x2A28. Every byte either interface sends out on its MIDI port
// goes to the MIDI output, a short list of sinks; by default the one sink is the FB-01
// compatible sound module, which also stands for the card's own synthesizer on the card's SP
// path. The module keeps the configurations and voice banks it receives, plays the notes on
// its FM chip and answers what the suite waits for; its answers, like any MIDI input, are
// queued on the installed interface for the host to read. All of it runs synchronously
// inside inp/outp on the caller's thread. State lives in one record, Devices, reset by
// Devices_install.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/music_hardware.h"
#include "sound/sound.h"
#include "synth/synth.h"

// ---- MIDI output and input ----
// How a sink's bytes reach the ear, which decides whether the player may play ahead
// (outputs.h: Midi_play_ahead): `recorded` sinks keep or answer what they get and sound
// nothing in real time (the responder, files, a test's collector); `at_time` sinks deliver
// each byte at its due time (Midi_due_ns, Midi_due_tick), however early it comes; `as_sent`
// sinks sound each byte as it comes (a port that takes no time stamps).
enum class Midi_delivery { recorded, at_time, as_sent };
struct Midi_sink {
    void (*byte)(void* ctx, uint8_t b);
    void* ctx;
    bool external = false;   // a real MIDI port: it never hears the card's own synthesizer
    Midi_delivery delivery = Midi_delivery::recorded;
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
// A byte on the card's path to its own synthesizer: the responder takes it, and so does every
// sink that records or sounds what the synthesizer receives (not an external port).
void Synth_path_send(uint8_t b);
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

// ---- The FB-01 compatible sound module ----
// One record holds a whole module: its memory (configurations by number, seven voice banks),
// the configuration in use with the voice of each of its eight instruments, the notes, and
// the FM chip they play on. Bytes go in through Fb01_byte, one at a time, in the order sent;
// system-exclusive answers go to the record's `answer` routine (none: dropped). The
// responder behind the MIDI output is the record Devices.fb01, which answers on the
// installed interface and keeps the writable memory in the state file; a module for an
// audio thread is a copy of it (Fb01_sound_copy) fed the same bytes, which renders and
// answers nobody. Nothing here waits, locks or allocates after the record is made.
constexpr int kFb01Banks = 7;           // banks 1 and 2 writable, 3 to 7 presets
constexpr int kFb01StoredConfigurations = 20;
constexpr int kFb01Instruments = 8;
constexpr int kFb01Notes = 8;           // the chip's channels, shared by the instruments
constexpr std::size_t kFb01LongestMessage = 8192;   // a bank upload is 6356 bytes

struct Fb01_instrument {
    Voice voice = {};              // the voice it plays (a bank voice, then any voice data)
    uint8_t first_note = 0, notes = 0;   // the chip channels allotted to it
    uint8_t volume = 127, pan = 64;      // controllers 7 and 10
    bool sustain = false;                // controller 64
    int16_t bend = 0;                    // -8192..8191
    double glide_from = -1;              // portamento: the pitch the next note starts from
};

struct Fb01_note {
    int8_t instrument = -1;        // -1: free
    uint8_t key = 0, velocity = 0; // the MIDI note received
    bool keyed = false, sustained = false;
    uint32_t age = 0;              // note-on count when struck; the oldest is stolen first
    double pitch = 0, target = 0;  // fractional MIDI notes: sounding, and where a glide goes
};

struct Fb01_model {
    // Memory.
    Configuration configurations[128] = {};
    bool configuration_received[128] = {};
    uint8_t current_configuration = 0;
    uint8_t banks[kFb01Banks][kBankSize] = {};
    Voice edit_voice = {};         // the last voice data received
    // The configuration in use (parameter changes edit it, never the memory) and its sound.
    Configuration current = {};
    Fb01_instrument instrument[kFb01Instruments];
    Fb01_note note[kFb01Notes];
    uint32_t strikes = 0;
    Fm_chip chip;
    // Receiving.
    uint8_t message[kFb01LongestMessage] = {};   // the system-exclusive message so far
    std::size_t message_size = 0;
    bool in_message = false;
    uint8_t status = 0, data[2] = {};              // a channel message, with running status
    int data_count = 0;
    void (*answer)(uint8_t b) = nullptr;
    bool keeps_state = false;      // writes the writable memory to the state file on a change
    // Writes nothing to its chip: the responder, whose sound is always a copy's
    // (Fb01_sound_copy resets the copy's chip), keeps its notes and memory only.
    bool silent = false;
};

// The factory state: configurations, banks 1 and 2 from the presets, banks 3 to 7 the
// presets; configuration 0 in use; the chip at `output_rate`. No answers, no state file.
void Fb01_reset(Fb01_model& m, double output_rate);
void Fb01_byte(Fb01_model& m, uint8_t b);
// Renders `frames` frames; portamento glides advance with them.
void Fb01_render(Fb01_model& m, float* left, float* right, int frames);
// A module for an audio thread: `from`'s memory and configuration in use, every note
// silent, the chip at `output_rate`, no answers, no state file.
void Fb01_sound_copy(Fb01_model& to, const Fb01_model& from, double output_rate);
// One MIDI byte for the responder (from the MIDI output or the card's SP path).
void Fb01_receive(uint8_t b);
// Preset voice v (1..48) of bank b (3..7): bank 3 as designed, 4 to 7 its variations.
Voice Fb01_preset(int bank, int voice);
// Bank b (1..7) of the factory state, kBankSize bytes: banks 1 and 2 copies of 3 and 4.
const uint8_t* Fb01_factory_bank(int bank);

// The writable memory (configurations 0..19, banks 1 and 2) in the state file
// $XDG_STATE_HOME/cadnz/fb01.state (else ~/.local/state/cadnz/). Loading a missing file
// keeps the factory state silently; a damaged or unreadable one, or anything but a regular
// file (opened without waiting: a FIFO never blocks), keeps it with the one line to tell
// the user as the result, else empty. A damaged file is moved aside to fb01.state.damaged
// first. Saving goes through the staged writer (never into a FIFO, a device or through a
// symbolic link); false on failure, with `why` the one line naming the file and the reason.
std::string Fb01_state_file();
std::string Fb01_load_state(Fb01_model& m);
bool Fb01_save_state(const Fb01_model& m, std::string* why = nullptr);

struct Device_state {
    Interface installed = Interface::mpu401;
    bool fb01_messages = false;    // of the settings installed: chooses the built-in sound
    std::string state_notice;      // the responder's state file was damaged: told by the outputs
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
