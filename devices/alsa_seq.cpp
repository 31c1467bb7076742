// alsa_seq.cpp: the ALSA sequencer output of alsa_seq.h: the messages made into events and
// scheduled on the queue in the order sent, the notes each event leaves sounding kept so that
// a stop at once can end them, and libasound's few calls behind the table of alsa_seq.h.
#include "devices/alsa_seq.h"


#include <algorithm>
#include <cerrno>
#include <vector>

#include "devices/models.h"
#include "devices/outputs.h"
#include "platform/dynload.h"
#include "platform/timer.h"

namespace {

// ---- The event of a message ----

// How a message's data bytes go into the event.
enum class Fill { none, note, control, value, position, bend, sysex };
struct Event_form {
    int type;   // snd_seq_event_type_t, -1 for a status without an event
    Fill fill;
};
// Channel messages by the status's high nibble, 8 to E.
constexpr Event_form kChannel_forms[7] = {
    {SND_SEQ_EVENT_NOTEOFF, Fill::note},          // 8n key velocity
    {SND_SEQ_EVENT_NOTEON, Fill::note},           // 9n key velocity
    {SND_SEQ_EVENT_KEYPRESS, Fill::note},         // An key pressure
    {SND_SEQ_EVENT_CONTROLLER, Fill::control},    // Bn controller value
    {SND_SEQ_EVENT_PGMCHANGE, Fill::value},       // Cn program
    {SND_SEQ_EVENT_CHANPRESS, Fill::value},       // Dn pressure
    {SND_SEQ_EVENT_PITCHBEND, Fill::bend},        // En low high, 0x2000 the centre
};
// System messages by status, F0 to FF.
constexpr Event_form kSystem_forms[16] = {
    {SND_SEQ_EVENT_SYSEX, Fill::sysex},           // F0 ... F7
    {SND_SEQ_EVENT_QFRAME, Fill::value},          // F1 time code quarter frame
    {SND_SEQ_EVENT_SONGPOS, Fill::position},      // F2 low high
    {SND_SEQ_EVENT_SONGSEL, Fill::value},         // F3 song
    {-1, Fill::none},                             // F4 undefined
    {-1, Fill::none},                             // F5 undefined
    {SND_SEQ_EVENT_TUNE_REQUEST, Fill::none},     // F6
    {-1, Fill::none},                             // F7 without its F0
    {SND_SEQ_EVENT_CLOCK, Fill::none},            // F8
    {-1, Fill::none},                             // F9 undefined
    {SND_SEQ_EVENT_START, Fill::none},            // FA
    {SND_SEQ_EVENT_CONTINUE, Fill::none},         // FB
    {SND_SEQ_EVENT_STOP, Fill::none},             // FC
    {-1, Fill::none},                             // FD undefined
    {SND_SEQ_EVENT_SENSING, Fill::none},          // FE active sensing
    {SND_SEQ_EVENT_RESET, Fill::none},            // FF
};

}  // namespace

bool Alsa_event_of(const uint8_t* data, std::size_t size, snd_seq_event_t* ev) {
    snd_seq_ev_clear(ev);
    if (size == 0 || data[0] < 0x80) return false;
    const uint8_t status = data[0];
    const Event_form form = status >= 0xF0 ? kSystem_forms[status - 0xF0] : kChannel_forms[(status >> 4) - 8];
    if (form.type < 0) return false;
    if (form.fill == Fill::sysex) {
        if (size < 2 || data[size - 1] != 0xF7) return false;
    } else if (size != std::size_t(1 + Midi_data_bytes(status))) {
        return false;
    }
    ev->type = snd_seq_event_type_t(form.type);
    const uint8_t channel = status < 0xF0 ? status & 0x0F : 0;
    switch (form.fill) {
    case Fill::none: break;
    case Fill::note:
        ev->data.note.channel = channel;
        ev->data.note.note = data[1];
        ev->data.note.velocity = data[2];
        break;
    case Fill::control:
        ev->data.control.channel = channel;
        ev->data.control.param = data[1];
        ev->data.control.value = data[2];
        break;
    case Fill::value:
        ev->data.control.channel = channel;
        ev->data.control.value = data[1];
        break;
    case Fill::position: ev->data.control.value = data[1] | data[2] << 7; break;
    case Fill::bend:
        ev->data.control.channel = channel;
        ev->data.control.value = (data[1] | data[2] << 7) - 0x2000;
        break;
    case Fill::sysex:
        snd_seq_ev_set_variable(ev, unsigned(size), const_cast<uint8_t*>(data));
        break;
    }
    return true;
}

std::string Alsa_port_label(const char* client, const char* port, int client_id, int port_id) {
    return std::string(client) + ":" + port + " " + std::to_string(client_id) + ":" + std::to_string(port_id);
}

namespace {

// ---- libasound's calls ----

struct Asound_library {
    decltype(&snd_seq_open) open = nullptr;
    decltype(&snd_seq_close) close = nullptr;
    decltype(&snd_seq_set_client_name) set_client_name = nullptr;
    decltype(&snd_seq_create_simple_port) create_simple_port = nullptr;
    decltype(&snd_seq_client_id) client_id = nullptr;
    decltype(&snd_seq_client_info_malloc) client_info_malloc = nullptr;
    decltype(&snd_seq_client_info_free) client_info_free = nullptr;
    decltype(&snd_seq_client_info_set_client) client_info_set_client = nullptr;
    decltype(&snd_seq_client_info_get_client) client_info_get_client = nullptr;
    decltype(&snd_seq_client_info_get_name) client_info_get_name = nullptr;
    decltype(&snd_seq_port_info_malloc) port_info_malloc = nullptr;
    decltype(&snd_seq_port_info_free) port_info_free = nullptr;
    decltype(&snd_seq_port_info_set_client) port_info_set_client = nullptr;
    decltype(&snd_seq_port_info_set_port) port_info_set_port = nullptr;
    decltype(&snd_seq_port_info_get_port) port_info_get_port = nullptr;
    decltype(&snd_seq_port_info_get_name) port_info_get_name = nullptr;
    decltype(&snd_seq_port_info_get_capability) port_info_get_capability = nullptr;
    decltype(&snd_seq_port_info_get_type) port_info_get_type = nullptr;
    decltype(&snd_seq_query_next_client) query_next_client = nullptr;
    decltype(&snd_seq_query_next_port) query_next_port = nullptr;
    decltype(&snd_seq_connect_to) connect_to = nullptr;
    decltype(&snd_seq_alloc_named_queue) alloc_named_queue = nullptr;
    decltype(&snd_seq_control_queue) control_queue = nullptr;
    decltype(&snd_seq_drain_output) drain_output = nullptr;
    decltype(&snd_seq_queue_status_malloc) queue_status_malloc = nullptr;
    decltype(&snd_seq_queue_status_free) queue_status_free = nullptr;
    decltype(&snd_seq_get_queue_status) get_queue_status = nullptr;
    decltype(&snd_seq_queue_status_get_real_time) queue_status_get_real_time = nullptr;
    decltype(&snd_seq_queue_status_get_events) queue_status_get_events = nullptr;
    decltype(&snd_seq_event_output_direct) event_output_direct = nullptr;
    decltype(&snd_seq_drop_output) drop_output = nullptr;
};

// Loaded and bound once; null when libasound is missing.
const Asound_library* Asound() {
    static Asound_library lib;
    static const bool bound = [] {
        void* h = Dyn_open({"libasound.so.2"}, nullptr);
        return h && Dyn_bind(h, "snd_seq_open", &lib.open, nullptr) &&
               Dyn_bind(h, "snd_seq_close", &lib.close, nullptr) &&
               Dyn_bind(h, "snd_seq_set_client_name", &lib.set_client_name, nullptr) &&
               Dyn_bind(h, "snd_seq_create_simple_port", &lib.create_simple_port, nullptr) &&
               Dyn_bind(h, "snd_seq_client_id", &lib.client_id, nullptr) &&
               Dyn_bind(h, "snd_seq_client_info_malloc", &lib.client_info_malloc, nullptr) &&
               Dyn_bind(h, "snd_seq_client_info_free", &lib.client_info_free, nullptr) &&
               Dyn_bind(h, "snd_seq_client_info_set_client", &lib.client_info_set_client, nullptr) &&
               Dyn_bind(h, "snd_seq_client_info_get_client", &lib.client_info_get_client, nullptr) &&
               Dyn_bind(h, "snd_seq_client_info_get_name", &lib.client_info_get_name, nullptr) &&
               Dyn_bind(h, "snd_seq_port_info_malloc", &lib.port_info_malloc, nullptr) &&
               Dyn_bind(h, "snd_seq_port_info_free", &lib.port_info_free, nullptr) &&
               Dyn_bind(h, "snd_seq_port_info_set_client", &lib.port_info_set_client, nullptr) &&
               Dyn_bind(h, "snd_seq_port_info_set_port", &lib.port_info_set_port, nullptr) &&
               Dyn_bind(h, "snd_seq_port_info_get_port", &lib.port_info_get_port, nullptr) &&
               Dyn_bind(h, "snd_seq_port_info_get_name", &lib.port_info_get_name, nullptr) &&
               Dyn_bind(h, "snd_seq_port_info_get_capability", &lib.port_info_get_capability, nullptr) &&
               Dyn_bind(h, "snd_seq_port_info_get_type", &lib.port_info_get_type, nullptr) &&
               Dyn_bind(h, "snd_seq_query_next_client", &lib.query_next_client, nullptr) &&
               Dyn_bind(h, "snd_seq_query_next_port", &lib.query_next_port, nullptr) &&
               Dyn_bind(h, "snd_seq_connect_to", &lib.connect_to, nullptr) &&
               Dyn_bind(h, "snd_seq_alloc_named_queue", &lib.alloc_named_queue, nullptr) &&
               Dyn_bind(h, "snd_seq_control_queue", &lib.control_queue, nullptr) &&
               Dyn_bind(h, "snd_seq_drain_output", &lib.drain_output, nullptr) &&
               Dyn_bind(h, "snd_seq_queue_status_malloc", &lib.queue_status_malloc, nullptr) &&
               Dyn_bind(h, "snd_seq_queue_status_free", &lib.queue_status_free, nullptr) &&
               Dyn_bind(h, "snd_seq_get_queue_status", &lib.get_queue_status, nullptr) &&
               Dyn_bind(h, "snd_seq_queue_status_get_real_time", &lib.queue_status_get_real_time, nullptr) &&
               Dyn_bind(h, "snd_seq_queue_status_get_events", &lib.queue_status_get_events, nullptr) &&
               Dyn_bind(h, "snd_seq_event_output_direct", &lib.event_output_direct, nullptr) &&
               Dyn_bind(h, "snd_seq_drop_output", &lib.drop_output, nullptr);
    }();
    return bound ? &lib : nullptr;
}

// The one client open on the sequencer.
struct Seq_client {
    const Asound_library* lib = nullptr;
    snd_seq_t* seq = nullptr;
    int port = -1;
    int queue = -1;
    snd_seq_queue_status_t* status = nullptr;
};
Seq_client Client;

constexpr const char* kName = "Cadenz";

bool Seq_open(void* ctx) {
    auto& c = *static_cast<Seq_client*>(ctx);
    c = Seq_client{};
    c.lib = Asound();
    // Non-blocking: a full event pool is an error to wait on, not a sleep in the kernel.
    if (!c.lib || c.lib->open(&c.seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) return false;
    c.lib->set_client_name(c.seq, kName);
    c.port = c.lib->create_simple_port(c.seq, kName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (c.port < 0) {
        c.lib->close(c.seq);
        c.seq = nullptr;
        return false;
    }
    return true;
}

// A port another client offers for writing to it.
struct Port_found {
    std::string label;
    int client, port;
};

// Every other client's MIDI port that takes writes and subscriptions, in the sequencer's order;
// false when the records for the query cannot be had.
bool Seq_ports(const Seq_client& c, std::vector<Port_found>* found) {
    const Asound_library& lib = *c.lib;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    if (lib.client_info_malloc(&client) < 0) return false;
    if (lib.port_info_malloc(&port) < 0) {
        lib.client_info_free(client);
        return false;
    }
    constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    constexpr unsigned kMidi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH |
                               SND_SEQ_PORT_TYPE_APPLICATION;
    const int own = lib.client_id(c.seq);
    lib.client_info_set_client(client, -1);
    while (lib.query_next_client(c.seq, client) >= 0) {
        const int id = lib.client_info_get_client(client);
        if (id == own) continue;
        lib.port_info_set_client(port, id);
        lib.port_info_set_port(port, -1);
        while (lib.query_next_port(c.seq, port) >= 0) {
            const unsigned caps = lib.port_info_get_capability(port);
            if ((caps & kWritable) != kWritable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) ||
                !(lib.port_info_get_type(port) & kMidi))
                continue;
            const int number = lib.port_info_get_port(port);
            found->push_back({Alsa_port_label(lib.client_info_get_name(client), lib.port_info_get_name(port), id, number),
                              id, number});
        }
    }
    lib.port_info_free(port);
    lib.client_info_free(client);
    return true;
}

int Seq_connect(void* ctx, const std::string& part) {
    auto& c = *static_cast<Seq_client*>(ctx);
    std::vector<Port_found> ports;
    if (!Seq_ports(c, &ports)) return -1;
    for (const Port_found& p : ports)
        if (Midi_port_matches(p.label, part)) return c.lib->connect_to(c.seq, c.port, p.client, p.port) < 0 ? -1 : 0;
    return 1;
}

bool Seq_list(void* ctx, std::vector<std::string>* labels) {
    std::vector<Port_found> ports;
    if (!Seq_ports(*static_cast<Seq_client*>(ctx), &ports)) return false;
    for (const Port_found& p : ports) labels->push_back(p.label);
    return true;
}

bool Seq_make_queue(void* ctx, int* queue) {
    auto& c = *static_cast<Seq_client*>(ctx);
    c.queue = c.lib->alloc_named_queue(c.seq, kName);
    if (c.queue < 0 || c.lib->queue_status_malloc(&c.status) < 0) return false;
    *queue = c.queue;
    return true;
}

bool Seq_start_queue(void* ctx) {
    auto& c = *static_cast<Seq_client*>(ctx);
    // The start is an event to the system timer, put in libasound's buffer: drained at once.
    return c.lib->control_queue(c.seq, c.queue, SND_SEQ_EVENT_START, 0, nullptr) >= 0 &&
           c.lib->drain_output(c.seq) >= 0;
}

bool Seq_queue_status(void* ctx, uint64_t* time_ns, int* events) {
    auto& c = *static_cast<Seq_client*>(ctx);
    if (c.lib->get_queue_status(c.seq, c.queue, c.status) < 0) return false;
    const snd_seq_real_time_t* t = c.lib->queue_status_get_real_time(c.status);
    *time_ns = uint64_t(t->tv_sec) * 1000000000u + t->tv_nsec;
    *events = c.lib->queue_status_get_events(c.status);
    return true;
}

int Seq_output(void* ctx, snd_seq_event_t* ev) {
    auto& c = *static_cast<Seq_client*>(ctx);
    snd_seq_ev_set_source(ev, c.port);
    const int r = c.lib->event_output_direct(c.seq, ev);
    return r < 0 ? r : 0;
}

void Seq_drop(void* ctx) {
    auto& c = *static_cast<Seq_client*>(ctx);
    c.lib->drop_output(c.seq);
}

void Seq_close(void* ctx) {
    auto& c = *static_cast<Seq_client*>(ctx);
    if (c.status) c.lib->queue_status_free(c.status);
    if (c.seq) c.lib->close(c.seq);
    c = Seq_client{};
}

constexpr Alsa_seq_calls kSystem_calls = {Seq_open,   Seq_connect,      Seq_list,   Seq_make_queue,
                                          Seq_start_queue, Seq_queue_status, Seq_output, Seq_drop,
                                          Seq_close,  Monotonic_ns,     Pause_ms};
const Alsa_seq_calls* Calls = &kSystem_calls;
void* Calls_ctx = &Client;

constexpr uint64_t kSounding = ~uint64_t(0);   // a note's end time while it is on
constexpr int kPool_wait_ms = 1000;
constexpr int kDrain_wait_ms = 2000;

}  // namespace

void Alsa_seq_use(const Alsa_seq_calls* calls, void* ctx) {
    Calls = calls ? calls : &kSystem_calls;
    Calls_ctx = calls ? ctx : &Client;
}

struct Alsa_seq {
    const Alsa_seq_calls* calls = nullptr;
    void* ctx = nullptr;
    int queue = 0;
    bool synced = false;        // origin_ns read, at the first message for later
    bool dropped = false;       // stopped at once: what comes after goes direct
    uint64_t origin_ns = 0;     // CLOCK_MONOTONIC at the queue's time 0
    uint64_t last_ns = 0;       // queue time of the last event scheduled
    uint16_t used = 0;          // bit c: channel c carried a channel message
    // Queue time at which each note's last event sent ends it (kSounding while it is on).
    uint64_t ends[16][128] = {};
};

namespace {

uint64_t Queue_time(const Alsa_seq* a, uint64_t monotonic_ns) {
    return monotonic_ns > a->origin_ns ? monotonic_ns - a->origin_ns : 0;
}

// The queue's time 0 in CLOCK_MONOTONIC: the queue's reading between two of ours. Read when
// the play starts, so that the two clocks have no time to drift apart; the time of the
// queue's start stands in when the queue cannot be read.
void Sync(Alsa_seq* a) {
    const uint64_t before = a->calls->now_ns();
    uint64_t queue_ns = 0;
    int events = 0;
    const bool read = a->calls->queue_status(a->ctx, &queue_ns, &events);
    const uint64_t after = a->calls->now_ns();
    const uint64_t middle = before + (after - before) / 2;
    if (read && queue_ns < middle) a->origin_ns = middle - queue_ns;
    a->synced = true;
}

// Out, waiting a bounded time while the pool is full; false when the event is lost.
bool Put(Alsa_seq* a, snd_seq_event_t* ev) {
    for (int waited = 0;; ++waited) {
        const int r = a->calls->output(a->ctx, ev);
        if (r != -EAGAIN) return r == 0;
        if (waited == kPool_wait_ms) return false;
        a->calls->pause_ms(1);
    }
}

// The notes a channel message sent at queue time `at` starts and ends.
void Track(Alsa_seq* a, const uint8_t* data, std::size_t size, uint64_t at) {
    const uint8_t status = data[0];
    if (status >= 0xF0) return;
    const uint8_t c = status & 0x0F;
    a->used = uint16_t(a->used | 1u << c);
    if (size < 3) return;
    const uint8_t kind = status & 0xF0;
    if (kind == 0x90 && data[2] != 0)
        a->ends[c][data[1] & 0x7F] = kSounding;
    else if (kind == 0x80 || kind == 0x90)
        a->ends[c][data[1] & 0x7F] = at;
    else if (kind == 0xB0 && (data[1] == 0x7B || data[1] == 0x78))
        for (uint64_t& end : a->ends[c]) end = std::min(end, at);
}

void Put_direct(Alsa_seq* a, uint8_t status, uint8_t d1, uint8_t d2) {
    const uint8_t message[3] = {status, d1, d2};
    snd_seq_event_t ev;
    if (!Alsa_event_of(message, 3, &ev)) return;
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    Put(a, &ev);
}

}  // namespace

Alsa_seq* Alsa_seq_open(const std::string& name_part, Alsa_seq_opened* opened) {
    const Alsa_seq_calls* calls = Calls;
    void* ctx = Calls_ctx;
    if (!calls->open(ctx)) {
        *opened = Alsa_seq_opened::no_sequencer;
        return nullptr;
    }
    const int connected = name_part.empty() ? 0 : calls->connect(ctx, name_part);
    int queue = 0;
    if (connected == 1) {
        *opened = Alsa_seq_opened::not_found;
    } else if (connected < 0 || !calls->make_queue(ctx, &queue) || !calls->start_queue(ctx)) {
        *opened = Alsa_seq_opened::no_queue;
    } else {
        auto* a = new Alsa_seq;
        a->calls = calls;
        a->ctx = ctx;
        a->queue = queue;
        a->origin_ns = calls->now_ns();
        *opened = Alsa_seq_opened::timed;
        return a;
    }
    calls->close(ctx);
    return nullptr;
}

bool Alsa_seq_ports(std::vector<std::string>* labels) {
    const Alsa_seq_calls* calls = Calls;
    void* ctx = Calls_ctx;
    if (!calls->open(ctx)) return false;
    const bool listed = calls->list(ctx, labels);
    calls->close(ctx);
    return listed;
}

void Alsa_seq_send(Alsa_seq* a, const uint8_t* data, std::size_t size, uint64_t due_ns) {
    snd_seq_event_t ev;
    if (!Alsa_event_of(data, size, &ev)) return;
    snd_seq_ev_set_subs(&ev);
    if (!a->synced && due_ns != 0) Sync(a);
    const uint64_t now_q = Queue_time(a, a->calls->now_ns());
    uint64_t at = std::max(due_ns ? Queue_time(a, due_ns) : now_q, a->last_ns);
    // Scheduled while it lies ahead of the queue's time; else nothing of ours waits before it
    // and it goes direct.
    const bool scheduled = at > now_q && !a->dropped;
    if (scheduled) {
        const snd_seq_real_time_t time{unsigned(at / 1000000000u), unsigned(at % 1000000000u)};
        snd_seq_ev_schedule_real(&ev, a->queue, 0, &time);
        a->last_ns = at;
    } else {
        snd_seq_ev_set_direct(&ev);
        at = now_q;
    }
    if (Put(a, &ev)) Track(a, data, size, at);
}

void Alsa_seq_drop(Alsa_seq* a) {
    if (!a) return;
    a->calls->drop(a->ctx);
    const uint64_t now_q = Queue_time(a, a->calls->now_ns());
    for (uint8_t c = 0; c < 16; ++c) {
        if (!(a->used >> c & 1)) continue;
        for (uint8_t n = 0; n < 128; ++n)
            if (a->ends[c][n] > now_q) Put_direct(a, uint8_t(0x90 | c), n, 0);
        Put_direct(a, uint8_t(0xB0 | c), 0x7B, 0);
        for (uint64_t& end : a->ends[c]) end = 0;
    }
    a->used = 0;
    a->last_ns = now_q;
    a->dropped = true;
}

void Alsa_seq_close(Alsa_seq* a, bool at_once) {
    if (!a) return;
    if (at_once) {
        Alsa_seq_drop(a);
    } else {
        // Closing the client would take its queue and the events on it along.
        uint64_t time_ns = 0;
        int events = 0;
        for (int waited = 0; waited < kDrain_wait_ms; ++waited) {
            if (!a->calls->queue_status(a->ctx, &time_ns, &events) || events <= 0) break;
            a->calls->pause_ms(1);
        }
    }
    a->calls->close(a->ctx);
    delete a;
}
