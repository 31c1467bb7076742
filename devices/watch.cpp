// watch.cpp: the MIDI clock and the note watch: which notes sound on which channel, read from
// the bytes on the MIDI output with running status followed, so that every way out can end
// them.
#include <time.h>

#include <atomic>

#include "devices/devices.h"
#include "devices/models.h"
#include "devices/outputs.h"
#include "platform/timer.h"

namespace {

// Ticks come from the platform's count of delivered timer interrupts: the clock's base is
// that count when the player programmed the timer.
struct Clock_state {
    std::atomic<bool> running{false};
    std::atomic<uint64_t> base{0};
    std::atomic<uint32_t> frozen{0};
    std::atomic<uint64_t> origin_ns{0};   // CLOCK_MONOTONIC at the last start, real clock only
    std::atomic<uint32_t> ahead{0};       // the look-ahead in effect, ticks
};
Clock_state Clock;

// The bytes of one channel message are collected until it is complete; system-exclusive
// data and real-time bytes pass by.
struct Watch_state {
    uint8_t status = 0;          // running status: 0x80..0xEF, or 0 (none)
    uint8_t data[2] = {};
    int have = 0;                // data bytes of the current message
    bool in_sysex = false;
    uint16_t used = 0;           // bit c: channel c carried a channel message
    uint64_t sounding[16][2] = {};   // bit n: note n sounds
};
Watch_state Watch;


void Set_sounding(uint8_t channel, uint8_t note, bool on) {
    uint64_t& word = Watch.sounding[channel][note >> 6];
    const uint64_t bit = uint64_t(1) << (note & 63);
    word = on ? word | bit : word & ~bit;
}

void Message_done() {
    const uint8_t channel = Watch.status & 0x0F;
    Watch.used = uint16_t(Watch.used | 1u << channel);
    switch (Watch.status & 0xF0) {
    case 0x90: Set_sounding(channel, Watch.data[0], Watch.data[1] != 0); break;
    case 0x80: Set_sounding(channel, Watch.data[0], false); break;
    case 0xB0:   // All Notes Off and All Sound Off end every note of the channel
        if (Watch.data[0] == 0x7B || Watch.data[0] == 0x78)
            Watch.sounding[channel][0] = Watch.sounding[channel][1] = 0;
        break;
    default: break;
    }
}

}  // namespace

void Midi_clock_start() {
    // The timer's grid of deadlines began when its divisor was written, just before this.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    Clock.origin_ns.store(Timer_clock() == Clock_kind::real_time
                              ? uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec)
                              : 0,
                          std::memory_order_relaxed);
    Clock.base.store(Timer_ticks_delivered(), std::memory_order_relaxed);
    Clock.running.store(true, std::memory_order_release);
}

void Midi_clock_stop() {
    Clock.frozen.store(Midi_clock(), std::memory_order_relaxed);
    Clock.running.store(false, std::memory_order_release);
}

uint64_t Midi_clock_origin_ns() { return Clock.origin_ns.load(std::memory_order_relaxed); }

uint32_t Midi_clock() {
    if (!Clock.running.load(std::memory_order_acquire))
        return Clock.frozen.load(std::memory_order_relaxed);
    return uint32_t(Timer_ticks_delivered() - Clock.base.load(std::memory_order_relaxed));
}

void Midi_play_ahead(bool on) {
    bool timed = false, as_sent = false;
    const Midi_output& out = Devices.midi_out;
    for (int i = 0; i < out.count; ++i) {
        timed = timed || out.sinks[i].delivery == Midi_delivery::at_time;
        as_sent = as_sent || out.sinks[i].delivery == Midi_delivery::as_sent;
    }
    Clock.ahead.store(on && timed && !as_sent ? kPlay_ahead_ticks : 0, std::memory_order_relaxed);
}

uint32_t Midi_ahead() { return Clock.ahead.load(std::memory_order_relaxed); }

uint32_t Midi_due_tick() { return Midi_clock() + Midi_ahead(); }

uint64_t Midi_due_ns() {
    const uint64_t origin = Midi_clock_origin_ns();
    if (origin == 0) return 0;
    // Whole seconds apart, so that the product cannot overflow in a long run.
    const uint64_t clocks = uint64_t(Midi_due_tick()) * kTick_divisor;
    return origin + clocks / kPitHz * 1000000000u + clocks % kPitHz * 1000000000u / kPitHz;
}

uint32_t Midi_sounding_clock() {
    const uint32_t now = Midi_clock(), ahead = Midi_ahead();
    return now > ahead ? now - ahead : 0;
}

void Watch_byte(uint8_t b) {
    if (b >= 0xF8) return;   // real-time bytes change nothing
    if (b >= 0x80) {
        Watch.in_sysex = b == 0xF0;
        Watch.status = b < 0xF0 ? b : 0;   // system messages cancel running status
        Watch.have = 0;
        return;
    }
    if (Watch.in_sysex || Watch.status == 0) return;
    Watch.data[Watch.have++] = b;
    if (Watch.have < Midi_data_bytes(Watch.status)) return;
    Message_done();
    Watch.have = 0;
}

bool Midi_note_sounding(uint8_t channel, uint8_t note) {
    return (Watch.sounding[channel & 15][(note >> 6) & 1] >> (note & 63)) & 1;
}

void Midi_silence(void (*send)(uint8_t b)) {
    const uint16_t used = Watch.used;
    uint64_t sounding[16][2];
    for (int c = 0; c < 16; ++c)
        for (int w = 0; w < 2; ++w) sounding[c][w] = Watch.sounding[c][w];
    for (uint8_t c = 0; c < 16; ++c) {
        if (!(used >> c & 1)) continue;
        for (uint8_t n = 0; n < 128; ++n)
            if ((sounding[c][n >> 6] >> (n & 63)) & 1) {
                send(uint8_t(0x90 | c));
                send(n);
                send(0);
            }
        send(uint8_t(0xB0 | c));
        send(0x7B);
        send(0);
    }
    Watch = Watch_state{};
}
