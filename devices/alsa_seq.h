// alsa_seq.h: an ALSA sequencer output of the suite's own, for rt_port.cpp: client "Cadenz"
// with one output port "Cadenz" and a queue of its own, over libasound loaded on first use.
// The queue runs from the open. Each whole message becomes one sequencer event; one with a
// due time (CLOCK_MONOTONIC) is scheduled on the queue at that time, mapped to the queue's
// real time by the two clocks read side by side at the first message with a due time (the
// play's start); the kernel delivers it then, to the port's subscribers (the chosen
// synthesizer's port is subscribed at open).
// Messages keep the order they were sent in: one due before the last scheduled goes at that
// one's time, and one due now while nothing of ours waits on the queue goes direct. Nothing
// waits long: the client never blocks, and a full event pool is waited on for a second at
// most, then the message is dropped, as on a pulled cable.
//
// The sequencer is reached through a table of a few plain calls (Alsa_seq_calls), libasound's
// by default; a test puts its own in their place and reads the events the output makes.
#pragma once
#include <alsa/asoundlib.h>   // for the event record's type; the library comes through dynload

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The sequencer as the output uses it, each call one or two of libasound's; `ctx` is the
// table's own. Times are in nanoseconds.
struct Alsa_seq_calls {
    // Client "Cadenz" with its output port; false when there is no sequencer.
    bool (*open)(void* ctx);
    // Subscribes to our port the first other client's port that takes writes and whose
    // label (Alsa_port_label) contains `part`, case-blind: 0, 1 when none matches, -1 when
    // the subscription fails.
    int (*connect)(void* ctx, const std::string& part);
    // The labels of those ports, in the order `connect` tries them; false when unreadable.
    bool (*list)(void* ctx, std::vector<std::string>* labels);
    // A queue of our own, for scheduled events; false when the kernel gives none.
    bool (*make_queue)(void* ctx, int* queue);
    // Starts the queue's clock; false when it does not start.
    bool (*start_queue)(void* ctx);
    // The queue's real time since its start, and how many events wait on it; false when
    // unreadable.
    bool (*queue_status)(void* ctx, uint64_t* time_ns, int* events);
    // One event out, its source set to our port: 0, -EAGAIN while the event pool is full,
    // another negative error when it is refused.
    int (*output)(void* ctx, snd_seq_event_t* ev);
    // Every event of ours still waiting, in libasound's buffer or on the queue, removed.
    void (*drop)(void* ctx);
    // The client closed (its port and queue with it; events still on the queue are lost).
    void (*close)(void* ctx);
    uint64_t (*now_ns)();   // CLOCK_MONOTONIC
    void (*pause_ms)(int ms);
};

// A test's calls in place of libasound's for every later Alsa_seq_open (null: libasound's
// again), with their context. One output is open at a time.
void Alsa_seq_use(const Alsa_seq_calls* calls, void* ctx);

// How a port shows in lists and in CADNZ_MIDI_OUT=port:NAME matching: "client:port c:p",
// the names and the numbers of the client and the port.
std::string Alsa_port_label(const char* client, const char* port, int client_id, int port_id);

// The labels of the ports port:NAME can choose, in the order it tries them; false without
// a sequencer.
bool Alsa_seq_ports(std::vector<std::string>* labels);

enum class Alsa_seq_opened { timed, no_sequencer, not_found, no_queue };
struct Alsa_seq;
// `name_part` empty: the port is left for others to subscribe to (a virtual port); else the
// first matching port is subscribed to it. Null unless `*opened` is `timed`: without a
// sequencer, without a matching port, or `no_queue` when the queue cannot be had or started
// or the subscription fails (the client then closed again, so that the caller can fall back
// on output that is not timed).
Alsa_seq* Alsa_seq_open(const std::string& name_part, Alsa_seq_opened* opened);
// One whole message; `due_ns` 0 sends it at once (after what waits on the queue).
void Alsa_seq_send(Alsa_seq* a, const uint8_t* data, std::size_t size, uint64_t due_ns);
// Stops at once: every event of ours still waiting is removed, then the notes the removed
// events leave sounding end directly (a note-off for each note on whose end had not been
// delivered, All Notes Off on every channel used). Later messages go direct: the stop may
// be the program's last act, and a client's queue ends with it.
// Async-signal-safe once the output is open: it allocates nothing.
void Alsa_seq_drop(Alsa_seq* a);
// `at_once`: Alsa_seq_drop first; otherwise waits (at most two seconds) until the queue has
// delivered every event. Then closes.
void Alsa_seq_close(Alsa_seq* a, bool at_once);

// The sequencer event of one whole message with its data set (type, channel, note, value;
// system exclusive as variable data pointing at `data`); the rest left clear. False for a
// message that has none (an undefined status, an incomplete message).
bool Alsa_event_of(const uint8_t* data, std::size_t size, snd_seq_event_t* ev);
