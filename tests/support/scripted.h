// scripted.h: the scripted test device: a stand-in for the card's or an MPU-401's ports that
// logs every port access and answers from a script, so that a test sees every byte and every
// status poll of the link.
#pragma once
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/music_hardware.h"

struct Port_access {
    bool write;
    uint16_t port;
    uint8_t value;
};
// When the `occurrence`-th write (from 1; 0 = every one) of `value` to `port` happens,
// `bytes` are queued for the host; the first of them can be read only after `delay` status
// polls have seen nothing.
struct Script_reply {
    uint16_t port;
    uint8_t value;
    int occurrence;
    std::vector<uint8_t> bytes;
    uint32_t delay = 0;
    int seen = 0;                  // matching writes so far
};
struct Scripted_device {
    uint16_t first = 0, last = 0;  // ports mapped
    uint16_t data_port = 0, status_port = 0;
    uint8_t data_bit = 0;          // status bit that tells of a waiting byte
    bool data_bit_set = true;      // its value while a byte waits
    uint8_t accept_bit = 0;        // status bit that tells the device accepts a byte
    bool accept_bit_set = true;    // its value while it accepts
    bool accepts = true;           // false: never accepts a byte
    std::vector<Script_reply> replies;
    std::vector<Port_access> log;  // every inp and outp, in order
    struct Pending {
        uint8_t value;
        uint32_t delay;
        bool seen;                 // a status poll has reported it
    };
    std::deque<Pending> input;
};
Scripted_device Scripted_card();                 // the card's ports and status bits
Scripted_device Scripted_mpu(uint16_t port);     // an MPU-401's data and status ports
// Bytes waiting for the host from the start (MIDI input before anything was sent).
void Scripted_queue(Scripted_device& d, std::vector<uint8_t> bytes, uint32_t delay = 0);
void Scripted_install(Scripted_device& d);       // maps d's ports to d
void Scripted_remove(Scripted_device& d);
// The writes of the log, in order, as (port, value).
std::vector<std::pair<uint16_t, uint8_t>> Scripted_writes(const Scripted_device& d);
