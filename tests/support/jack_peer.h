// jack_peer.h: a private JACK server on its dummy driver (48 kHz, 256 frames a period) and a
// peer client of its own that reads the frame of every MIDI event it receives, for the JACK
// MIDI test and the timing benchmark. Beside it, a sink that notes the due time of every
// whole message the MIDI output sends, so that each received event can be held against the
// time it was due at.
#pragma once
#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>
#include "tests/support/jack_files.h"

// Each event received: its frame within the period, and the period's start frame and times
// as JACK gave them in that cycle.
struct Jack_event {
    jack_nframes_t offset, start_frame, frames;
    jack_time_t start_us, next_us;
    uint8_t data[3];   // a MIDI event's first bytes (0 beyond its size)
};

struct Jack_peer {
    pid_t jackd = -1;
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    std::vector<Jack_event> events = std::vector<Jack_event>(1 << 16);   // never grown
    std::atomic<int> count{0};
    // The audio input port "audio": every sample that is not silent, as an event.
    jack_port_t* audio = nullptr;
    std::vector<Jack_event> samples = std::vector<Jack_event>(1 << 16);
    std::atomic<int> sample_count{0};
    std::atomic<int> xruns{0};   // cycles the server reported missed (its clients not run in time)
    Jack_files files;   // what the server it started leaves in /dev/shm, removed at its stop
};

// Starts the server named `server` (its output into `log`), which ends with the calling
// process however that ends, unless one of that name runs already, and the client "peer"
// with the MIDI input port "in"; false with the server's log in `why` when the server does
// not come up.
bool Jack_peer_start(Jack_peer* p, const std::string& server, const std::string& log, std::string* why);
void Jack_peer_stop(Jack_peer* p);
struct Message_due_times;
// How far each received MIDI event lies from its due time, in frames (positive: late),
// through the cycle times of the period it came in: each event against the next message sent
// with the same first bytes (so that an event the peer missed, in a cycle it was too late
// for, shifts nothing).
std::vector<double> Jack_peer_errors(const Jack_peer& p, const Message_due_times& sent);
// The same for the samples that were not silent, each `latency` frames after the due time
// nearest to it (so that strikes lost in cycles the server dropped shift nothing).
std::vector<double> Jack_peer_sample_errors(const Jack_peer& p, const std::vector<uint64_t>& due_ns,
                                            int latency);

// A MIDI sink (devices.h) that notes Midi_due_ns() and the first bytes of each message as it
// completes (running status written out).
struct Message_due_times {
    std::vector<uint64_t> ns;
    std::vector<uint32_t> heads;   // status, first and second data byte, 8 bits each
    uint8_t status = 0, data[2] = {};
    int have = 0;
    static void Byte(void* ctx, uint8_t b);
};
