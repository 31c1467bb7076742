// jack_peer.cpp: the private JACK server and the peer client of jack_peer.h.
#include "tests/support/jack_peer.h"

#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "devices/outputs.h"
#include "platform/timer.h"

namespace {

int On_cycle(jack_nframes_t n, void* ctx) {
    auto* p = static_cast<Jack_peer*>(ctx);
    void* buffer = jack_port_get_buffer(p->in, n);
    jack_nframes_t start = 0;
    jack_time_t start_us = 0, next_us = 0;
    float period_us = 0;
    jack_get_cycle_times(p->client, &start, &start_us, &next_us, &period_us);
    const uint32_t events = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < events; ++i) {
        jack_midi_event_t e;
        const int at = p->count.load();
        if (jack_midi_event_get(&e, buffer, i) != 0 || at == int(p->events.size())) continue;
        Jack_event& kept = p->events[std::size_t(at)];
        kept = Jack_event{e.time, start, n, start_us, next_us, {}};
        for (std::size_t b = 0; b < e.size && b < 3; ++b) kept.data[b] = e.buffer[b];
        p->count.store(at + 1);
    }
    const float* x = static_cast<const float*>(jack_port_get_buffer(p->audio, n));
    for (jack_nframes_t i = 0; i < n; ++i) {
        const int at = p->sample_count.load();
        if (x[i] == 0.0f || at == int(p->samples.size())) continue;
        p->samples[std::size_t(at)] = Jack_event{i, start, n, start_us, next_us, {}};
        p->sample_count.store(at + 1);
    }
    return 0;
}

// JACK's microseconds less CLOCK_MONOTONIC's, read side by side.
double Skew_us() {
    const uint64_t before = Monotonic_ns();
    return double(jack_get_time()) - double(before + Monotonic_ns()) / 2000.0;
}

// Frames from the time `due_ns` (CLOCK_MONOTONIC) to event `e`, through its cycle's times.
double Error(const Jack_event& e, uint64_t due_ns, double skew_us) {
    const double due_us = double(due_ns) / 1000.0 + skew_us;
    return double(e.offset) - (due_us - double(e.start_us)) * e.frames / double(e.next_us - e.start_us);
}

uint32_t Head(const Jack_event& e) { return uint32_t(e.data[0]) << 16 | e.data[1] << 8 | e.data[2]; }

}  // namespace

bool Jack_peer_start(Jack_peer* p, const std::string& server, const std::string& log, std::string* why) {
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    // A server of that name already running (one started by hand, at the priority a JACK
    // set-up gives it) is used as it is.
    p->client = jack_client_open("peer", JackNoStartServer, nullptr);
    if (!p->client) {
        p->files = Jack_files_before(server);
        p->jackd = Jack_server_fork(log);
    }
    // The server takes a moment to come up; the library's complaints meanwhile kept quiet.
    for (int i = 0; i < 200 && p->jackd > 0 && !p->client; ++i) {
        p->client = jack_client_open("peer", JackNoStartServer, nullptr);
        if (!p->client) Pause_ms(25);
    }
    if (!p->client) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        *why = text.str();
        Jack_peer_stop(p);
        return false;
    }
    p->in = jack_port_register(p->client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    p->audio = jack_port_register(p->client, "audio", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(p->client, On_cycle, p);
    jack_set_xrun_callback(
        p->client, [](void* ctx) { return ++static_cast<Jack_peer*>(ctx)->xruns, 0; }, p);
    return p->in && p->audio && jack_activate(p->client) == 0;
}

void Jack_peer_stop(Jack_peer* p) {
    if (p->client) jack_client_close(p->client);
    p->client = nullptr;
    Jack_server_stop(p->jackd);
    if (p->jackd > 0) Jack_files_remove(p->files);
    p->jackd = -1;
}

std::vector<double> Jack_peer_errors(const Jack_peer& p, const Message_due_times& sent) {
    const double skew_us = Skew_us();
    std::vector<double> errors;
    std::size_t next = 0;
    for (int i = 0; i < p.count.load(); ++i) {
        const Jack_event& e = p.events[std::size_t(i)];
        std::size_t k = next;
        while (k < sent.heads.size() && sent.heads[k] != Head(e)) ++k;
        if (k == sent.heads.size()) continue;   // nothing sent like it
        errors.push_back(Error(e, sent.ns[k], skew_us));
        next = k + 1;
    }
    return errors;
}

std::vector<double> Jack_peer_sample_errors(const Jack_peer& p, const std::vector<uint64_t>& due_ns,
                                            int latency) {
    const double skew_us = Skew_us();
    // Each sample is held against the due time nearest to it. Strikes lie tens of ms apart,
    // errors well under one, so the nearest is its own strike even after the server lost
    // cycles (and the strikes in them): pairing in order would slip by one strike there and
    // stay a strike off for the rest of the run.
    std::vector<double> errors;
    if (due_ns.empty()) return errors;
    for (int i = 0; i < p.sample_count.load(); ++i) {
        const Jack_event& e = p.samples[std::size_t(i)];
        const double frame_us = double(e.next_us - e.start_us) / e.frames;
        const double heard_ns = (double(e.start_us) + (double(e.offset) - latency) * frame_us - skew_us) * 1000.0;
        auto k = std::lower_bound(due_ns.begin(), due_ns.end(), uint64_t(std::max(0.0, heard_ns)));
        double best = 0;
        bool have = false;
        for (auto c : {k, k == due_ns.begin() ? k : k - 1}) {
            if (c == due_ns.end()) continue;
            const double error = Error(e, *c, skew_us) - latency;
            if (!have || std::abs(error) < std::abs(best)) best = error, have = true;
        }
        errors.push_back(best);
    }
    return errors;
}

void Message_due_times::Byte(void* ctx, uint8_t b) {
    auto* d = static_cast<Message_due_times*>(ctx);
    if (b == 0xF7 && d->status == 0xF0) {   // a whole system-exclusive message
        d->ns.push_back(Midi_due_ns());
        d->heads.push_back(uint32_t(0xF0) << 16 | uint32_t(d->data[0]) << 8 | d->data[1]);
    }
    if (b >= 0x80) {
        d->status = b;
        d->have = 0;
        return;
    }
    if (d->status == 0xF0 && d->have < 2) d->data[d->have++] = b;
    if (d->status >= 0xF0) return;
    const int need = (d->status & 0xE0) == 0xC0 ? 1 : 2;   // Cn and Dn take one data byte
    d->data[d->have] = b;
    if (++d->have == need) {
        d->ns.push_back(Midi_due_ns());
        d->heads.push_back(uint32_t(d->status) << 16 | uint32_t(d->data[0]) << 8 | (need == 2 ? d->data[1] : 0));
        d->have = 0;
    }
}
