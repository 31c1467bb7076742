// card.cpp: the Music Feature Card's 8255 interface in mode 1. A command word arrives as its
// high byte (port 0x2A28) and then its low byte (0x2A21). High byte 0x10: a card command or
// one of its parameter words; the card answers a command with its command byte once done.
// High byte 0x00: a MIDI byte, to the MIDI output or to the card's own synthesizer as the
// last path command chose.
#include "devices/devices.h"
#include "devices/models.h"

namespace {

constexpr uint8_t kReboot = 0xE5, kSetPath = 0xE2;

void Command_done(Card_model& c) {
    if (c.command == kSetPath) {
        // The parameter word 0x101F in second place selects the MIDI output, in fourth
        // place the card's own synthesizer.
        if (c.parameters[1] == 0x1F) c.path = Card_path::midi_out;
        if (c.parameters[3] == 0x1F) c.path = Card_path::sp;
    }
    c.input.push_back(c.command);
}

void Card_word(Card_model& c, uint8_t high, uint8_t low) {
    if (high != 0x10) {
        if (c.path == Card_path::sp)
            Synth_path_send(low);
        else
            Midi_out_send(low);
        return;
    }
    if (c.parameters_left > 0) {
        c.parameters[c.parameter_count++] = low;
        if (--c.parameters_left == 0) Command_done(c);
        return;
    }
    c.command = low;
    c.parameter_count = 0;
    if (low == kSetPath) {
        c.parameters_left = 5;
    } else if (low == kReboot) {
        c.path = Card_path::midi_out;
        c.input.clear();
        Command_done(c);
    }
}

uint8_t Card_read(void*, uint16_t port) {
    Card_model& c = Devices.card;
    if (port == kCardStatus) {
        Midi_in_pump();
        uint8_t status = 0;
        if (c.input_request && !c.input.empty()) status |= 0x08;
        if (c.output_request) status |= 0x01;  // takes every byte at once
        return status;
    }
    if (port != kCardDataIn) return 0xFF;
    Devices.idle_polls = 0;   // the host reads the data port: a wait ends
    if (!c.input.empty()) {
        c.last_read = c.input.front();
        c.input.pop_front();
    }
    return c.last_read;
}

void Card_write(void*, uint16_t port, uint8_t value) {
    Card_model& c = Devices.card;
    Devices.idle_polls = 0;   // the host writes: it is not waiting for a byte
    if (port == kCardHigh) {
        c.high = value;
    } else if (port == kCardDataOut) {
        Card_word(c, c.high, value);
    } else if (port == kCardControl) {
        if (value & 0x80) {  // mode word: interrupt requests off
            c.input_request = c.output_request = false;
            return;
        }
        const int bit = (value >> 1) & 7;  // bit set/reset of port C
        if (bit == 4) c.input_request = value & 1;
        if (bit == 2) c.output_request = value & 1;
    }
}

}  // namespace

Port_device Card_device() { return Port_device{Card_read, Card_write, &Devices.card}; }
