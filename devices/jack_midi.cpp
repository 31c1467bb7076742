// jack_midi.cpp: the JACK MIDI output of jack_midi.h: libjack bound through dynload with the
// few routines it needs declared here, a single-producer single-consumer byte ring of timed
// messages, and the process callback that writes each message at its frame.
//
// Time: JACK counts microseconds on its own clock (jack_get_time); the difference to
// CLOCK_MONOTONIC is read once, side by side, when the client opens. In each cycle
// jack_get_cycle_times gives the frame at the cycle's start and the microseconds of this
// cycle's start and the next's; a message due at t goes to frame
// (t - start) * frames / (next - start) of the cycle when that is below the period's frames.
#include "devices/jack_midi.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "devices/outputs.h"
#include "platform/dynload.h"
#include "platform/timer.h"

namespace {

// ---- The libjack routines, as its C interface declares them ----
struct jack_client_t;
struct jack_port_t;
using jack_nframes_t = uint32_t;
using jack_time_t = uint64_t;
using jack_status_t = int;
using jack_options_t = int;
constexpr jack_options_t kJackNoStartServer = 0x01;
constexpr unsigned long kJackPortIsInput = 0x1, kJackPortIsOutput = 0x2;
constexpr const char* kJackMidiType = "8 bit raw midi";

struct Jack_library {
    jack_client_t* (*client_open)(const char* name, jack_options_t options, jack_status_t* status,
                                  ...) = nullptr;
    int (*client_close)(jack_client_t*) = nullptr;
    jack_port_t* (*port_register)(jack_client_t*, const char* name, const char* type,
                                  unsigned long flags, unsigned long buffer_size) = nullptr;
    const char* (*port_name)(const jack_port_t*) = nullptr;
    void* (*port_get_buffer)(jack_port_t*, jack_nframes_t) = nullptr;
    int (*set_process_callback)(jack_client_t*, int (*)(jack_nframes_t, void*), void*) = nullptr;
    void (*on_shutdown)(jack_client_t*, void (*)(void*), void*) = nullptr;
    int (*activate)(jack_client_t*) = nullptr;
    int (*deactivate)(jack_client_t*) = nullptr;
    const char** (*get_ports)(jack_client_t*, const char* name_pattern, const char* type_pattern,
                              unsigned long flags) = nullptr;
    void (*free)(void*) = nullptr;
    int (*connect)(jack_client_t*, const char* source, const char* destination) = nullptr;
    jack_time_t (*get_time)() = nullptr;
    int (*get_cycle_times)(const jack_client_t*, jack_nframes_t* frames, jack_time_t* usecs,
                           jack_time_t* next_usecs, float* period_usecs) = nullptr;
    void (*midi_clear_buffer)(void* buffer) = nullptr;
    size_t (*midi_max_event_size)(void* buffer) = nullptr;
    unsigned char* (*midi_event_reserve)(void* buffer, jack_nframes_t time, size_t size) = nullptr;
    void (*set_error_function)(void (*)(const char*)) = nullptr;
    void (*set_info_function)(void (*)(const char*)) = nullptr;
};

void Say_nothing(const char*) {}

// Loaded and bound once; null with `why` when libjack is missing.
const Jack_library* Library(std::string* why) {
    static Jack_library lib;
    static const bool bound = [] {
        std::string failure;
        void* h = Dyn_open({"libjack.so.0"}, &failure);
        return h && Dyn_bind(h, "jack_client_open", &lib.client_open, &failure) &&
               Dyn_bind(h, "jack_client_close", &lib.client_close, &failure) &&
               Dyn_bind(h, "jack_port_register", &lib.port_register, &failure) &&
               Dyn_bind(h, "jack_port_name", &lib.port_name, &failure) &&
               Dyn_bind(h, "jack_port_get_buffer", &lib.port_get_buffer, &failure) &&
               Dyn_bind(h, "jack_set_process_callback", &lib.set_process_callback, &failure) &&
               Dyn_bind(h, "jack_on_shutdown", &lib.on_shutdown, &failure) &&
               Dyn_bind(h, "jack_activate", &lib.activate, &failure) &&
               Dyn_bind(h, "jack_deactivate", &lib.deactivate, &failure) &&
               Dyn_bind(h, "jack_get_ports", &lib.get_ports, &failure) &&
               Dyn_bind(h, "jack_free", &lib.free, &failure) &&
               Dyn_bind(h, "jack_connect", &lib.connect, &failure) &&
               Dyn_bind(h, "jack_get_time", &lib.get_time, &failure) &&
               Dyn_bind(h, "jack_get_cycle_times", &lib.get_cycle_times, &failure) &&
               Dyn_bind(h, "jack_midi_clear_buffer", &lib.midi_clear_buffer, &failure) &&
               Dyn_bind(h, "jack_midi_max_event_size", &lib.midi_max_event_size, &failure) &&
               Dyn_bind(h, "jack_midi_event_reserve", &lib.midi_event_reserve, &failure) &&
               Dyn_bind(h, "jack_set_error_function", &lib.set_error_function, &failure) &&
               Dyn_bind(h, "jack_set_info_function", &lib.set_info_function, &failure);
    }();
    if (!bound) *why = "no JACK library";
    return bound ? &lib : nullptr;
}

// A queued message: its due time (ns, 0 at once) and size, then its bytes.
struct Message_head {
    uint64_t due_ns;
    uint32_t size;
    uint32_t spare = 0;   // the record's padding, named so that every byte copied is set
};
constexpr uint32_t kRing = 1u << 18;   // bytes; a power of two, room for a bank upload and more

}  // namespace

struct Jack_midi {
    const Jack_library* lib = nullptr;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    double skew_us = 0;   // JACK's microseconds less CLOCK_MONOTONIC's
    // The ring: indices run freely; each side writes only its own (release).
    uint8_t ring[kRing] = {};
    std::atomic<uint32_t> head{0}, tail{0};
    std::atomic<bool> gone{false};   // the server shut the client down
    std::atomic<uint64_t> periods{0}, late{0}, messages{0};
};

namespace {

void Ring_put(Jack_midi* j, uint32_t at, const void* from, uint32_t size) {
    const auto* p = static_cast<const uint8_t*>(from);
    for (uint32_t i = 0; i < size; ++i) j->ring[(at + i) & (kRing - 1)] = p[i];
}

void Ring_get(const Jack_midi* j, uint32_t at, void* to, uint32_t size) {
    auto* p = static_cast<uint8_t*>(to);
    for (uint32_t i = 0; i < size; ++i) p[i] = j->ring[(at + i) & (kRing - 1)];
}

// The JACK thread: the messages due in this period at their frames, in order.
int On_process(jack_nframes_t frames, void* ctx) {
    auto* j = static_cast<Jack_midi*>(ctx);
    const Jack_library& lib = *j->lib;
    void* buffer = lib.port_get_buffer(j->port, frames);
    lib.midi_clear_buffer(buffer);
    jack_nframes_t start_frame = 0;
    jack_time_t start_us = 0, next_us = 0;
    float period_us = 0;
    const bool timed = lib.get_cycle_times(j->client, &start_frame, &start_us, &next_us, &period_us) == 0 &&
                       next_us > start_us;
    jack_nframes_t last = 0;   // JACK takes a period's events in order of frame
    bool any = false;
    uint32_t head = j->head.load(std::memory_order_relaxed);
    const uint32_t tail = j->tail.load(std::memory_order_acquire);
    while (head != tail) {
        Message_head m;
        Ring_get(j, head, &m, sizeof m);
        jack_nframes_t at = last;
        if (m.due_ns != 0 && timed) {
            const double due_us = double(m.due_ns) / 1000.0 + j->skew_us;
            const double frame = (due_us - double(start_us)) * frames / double(next_us - start_us);
            const long long whole = std::llround(frame);
            if (whole >= static_cast<long long>(frames)) break;   // a later period's
            if (whole < 0)
                j->late.fetch_add(1, std::memory_order_relaxed);
            else if (jack_nframes_t(whole) > last)
                at = jack_nframes_t(whole);
        }
        if (unsigned char* data = lib.midi_event_reserve(buffer, at, m.size)) {
            Ring_get(j, head + uint32_t(sizeof m), data, m.size);
            j->messages.fetch_add(1, std::memory_order_relaxed);
            last = at;
            any = true;
        } else if (any || m.size <= lib.midi_max_event_size(buffer)) {
            break;   // the period's buffer is full: the next period takes it
        }   // else larger than any period's buffer takes: dropped
        head += uint32_t(sizeof m) + m.size;
    }
    j->head.store(head, std::memory_order_release);
    j->periods.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void On_shutdown(void* ctx) { static_cast<Jack_midi*>(ctx)->gone.store(true); }

// The first MIDI input port whose name contains `part`, case-blind; empty when none.
std::string Find_input(const Jack_midi* j, const std::string& part) {
    std::string found;
    if (const char** names = j->lib->get_ports(j->client, nullptr, kJackMidiType, kJackPortIsInput)) {
        for (int i = 0; names[i] && found.empty(); ++i)
            if (Midi_port_matches(names[i], part)) found = names[i];
        j->lib->free(names);
    }
    return found;
}

void Close_client(Jack_midi* j) {
    if (!j->gone.load()) j->lib->deactivate(j->client);
    j->lib->client_close(j->client);
}

}  // namespace

Jack_midi* Jack_midi_open(const std::string& name_part, std::string* why, bool* not_found) {
    *not_found = false;
    const Jack_library* lib = Library(why);
    if (!lib) return nullptr;
    lib->set_error_function(Say_nothing);
    lib->set_info_function(Say_nothing);
    auto j = std::make_unique<Jack_midi>();
    j->lib = lib;
    jack_status_t status = 0;
    j->client = lib->client_open("Cadenz", kJackNoStartServer, &status);
    if (!j->client) {
        *why = "no JACK server";
        return nullptr;
    }
    j->port = lib->port_register(j->client, "Cadenz", kJackMidiType, kJackPortIsOutput, 0);
    std::string target;
    if (j->port && !name_part.empty()) {
        target = Find_input(j.get(), name_part);
        if (target.empty()) {
            *not_found = true;
            lib->client_close(j->client);
            return nullptr;
        }
    }
    // JACK's clock against CLOCK_MONOTONIC: the reading of JACK's between two of ours.
    const uint64_t before = Monotonic_ns();
    const jack_time_t jack_us = lib->get_time();
    const uint64_t after = Monotonic_ns();
    j->skew_us = double(jack_us) - double(before + after) / 2000.0;
    if (!j->port || lib->set_process_callback(j->client, On_process, j.get()) != 0) {
        lib->client_close(j->client);
        *why = "no JACK server";
        return nullptr;
    }
    lib->on_shutdown(j->client, On_shutdown, j.get());
    if (lib->activate(j->client) != 0 ||
        (!target.empty() && lib->connect(j->client, lib->port_name(j->port), target.c_str()) != 0)) {
        Close_client(j.get());
        *why = "no JACK server";
        return nullptr;
    }
    return j.release();
}

void Jack_midi_send(Jack_midi* j, const uint8_t* data, std::size_t size, uint64_t due_ns) {
    const uint32_t need = uint32_t(sizeof(Message_head) + size);
    if (size == 0 || need > kRing / 2) return;
    const uint32_t tail = j->tail.load(std::memory_order_relaxed);
    for (int waited = 0; tail + need - j->head.load(std::memory_order_acquire) > kRing; ++waited) {
        if (waited == 1000 || j->gone.load(std::memory_order_relaxed)) return;
        Pause_ms(1);
    }
    const Message_head m{due_ns, uint32_t(size)};
    Ring_put(j, tail, &m, sizeof m);
    Ring_put(j, tail + uint32_t(sizeof m), data, uint32_t(size));
    j->tail.store(tail + need, std::memory_order_release);
}

void Jack_midi_close(Jack_midi* j) {
    if (!j) return;
    // Every message written, and the period that holds the last one passed on to the peers.
    for (int waited = 0; waited < 2000 && !j->gone.load(); ++waited) {
        if (j->head.load(std::memory_order_acquire) == j->tail.load(std::memory_order_relaxed)) {
            const uint64_t period = j->periods.load();
            for (int w = 0; w < 100 && j->periods.load() == period && !j->gone.load(); ++w) Pause_ms(1);
            break;
        }
        Pause_ms(1);
    }
    Close_client(j);
    delete j;
}

Jack_midi_figures Jack_midi_stats(Jack_midi* j) {
    Jack_midi_figures f;
    f.periods = j->periods.load();
    f.late = j->late.load();
    f.messages = j->messages.load();
    return f;
}
