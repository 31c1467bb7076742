// alsa_seq_test.cpp: the ALSA sequencer output. The messages' events, their times on the
// queue, the drop that stops at once and the bounded waits are read off a stand-in sequencer
// that records every event and delivers what is not dropped by its time; a score played
// in-process through the MIDI port shows the look-ahead on, each event at its byte's due time,
// and that no way out leaves a note sounding; the real client runs where the kernel has a
// sequencer.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "devices/alsa_seq.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/timer.h"
#include "player/play.h"
#include "player/player.h"
#include "tests/support/test_env.h"

namespace {

// ---- The stand-in sequencer ----

struct Sent {
    bool direct = false;
    uint64_t at_ns = 0;     // queue time it is delivered at (a direct event: when sent)
    uint64_t sent_ns = 0;   // queue time it was sent at
    snd_seq_event_t ev{};
    std::vector<uint8_t> sysex;
    bool dropped = false;
};

struct Fake_seq {
    bool has_sequencer = true;
    int connect_result = 0;
    bool gives_queue = true;
    bool starts = true;
    bool real_clock = false;      // CLOCK_MONOTONIC itself, for a play on the real clock
    uint64_t now = 7000000000;    // the stand-in CLOCK_MONOTONIC, ns
    uint64_t lead_ns = 0;         // the queue's reading at its start: its clock ahead of ours
    uint64_t started_at = 0;
    int full_pool = 0;            // outputs refused with -EAGAIN before one is taken
    bool stuck = false;           // the queue never delivers
    std::vector<std::string> ports;   // labels of the ports there are
    std::vector<std::string> calls;
    std::vector<Sent> sent;
    std::size_t dropped_at = 0;   // sent.size() at the last drop
    uint64_t drop_ns = 0;         // queue time of the last drop

    uint64_t Now() const { return real_clock ? Monotonic_ns() : now; }
    uint64_t Queue_ns() const { return Now() - started_at + lead_ns; }
    // CLOCK_MONOTONIC at queue time 0.
    uint64_t Origin() const { return started_at - lead_ns; }
};
Fake_seq* Fake = nullptr;

bool Fake_open(void*) {
    Fake->calls.push_back("open");
    return Fake->has_sequencer;
}
int Fake_connect(void*, const std::string& part) {
    Fake->calls.push_back("connect " + part);
    return Fake->connect_result;
}
bool Fake_list(void*, std::vector<std::string>* labels) {
    Fake->calls.push_back("list");
    *labels = Fake->ports;
    return true;
}
bool Fake_make_queue(void*, int* queue) {
    Fake->calls.push_back("queue");
    *queue = 3;
    return Fake->gives_queue;
}
bool Fake_start_queue(void*) {
    Fake->calls.push_back("start");
    Fake->started_at = Fake->Now();
    return Fake->starts;
}
bool Fake_queue_status(void*, uint64_t* time_ns, int* events) {
    *time_ns = Fake->Queue_ns();
    *events = 0;
    for (const Sent& s : Fake->sent)
        *events += !s.direct && !s.dropped && (Fake->stuck || s.at_ns > *time_ns);
    return true;
}
int Fake_output(void*, snd_seq_event_t* ev) {
    if (Fake->full_pool > 0) {
        --Fake->full_pool;
        return -EAGAIN;
    }
    Sent s;
    s.ev = *ev;
    s.direct = ev->queue == SND_SEQ_QUEUE_DIRECT;
    s.sent_ns = Fake->Queue_ns();
    s.at_ns = s.direct ? s.sent_ns : uint64_t(ev->time.time.tv_sec) * 1000000000u + ev->time.time.tv_nsec;
    if (snd_seq_ev_is_variable(ev)) {
        const auto* p = static_cast<const uint8_t*>(ev->data.ext.ptr);
        s.sysex.assign(p, p + ev->data.ext.len);
    }
    Fake->sent.push_back(s);
    return 0;
}
void Fake_drop(void*) {
    Fake->calls.push_back("drop");
    Fake->drop_ns = Fake->Queue_ns();
    Fake->dropped_at = Fake->sent.size();
    for (Sent& s : Fake->sent)
        if (!s.direct && s.at_ns > Fake->drop_ns) s.dropped = true;
}
void Fake_close(void*) { Fake->calls.push_back("close"); }
uint64_t Fake_now() { return Fake->Now(); }
void Fake_pause(int ms) {
    if (!Fake->real_clock) Fake->now += uint64_t(ms) * 1000000u;
}
constexpr Alsa_seq_calls kFake_calls = {Fake_open,   Fake_connect,      Fake_list,   Fake_make_queue,
                                        Fake_start_queue, Fake_queue_status, Fake_output, Fake_drop,
                                        Fake_close,  Fake_now,          Fake_pause};

// Notes left sounding once the sequencer has delivered, by their times, what it kept up to
// queue time `until` (the client closing then, the rest is lost).
int Left_sounding(const Fake_seq& f, uint64_t until = ~uint64_t(0)) {
    std::vector<const Sent*> delivered;
    for (const Sent& s : f.sent)
        if (!s.dropped && s.at_ns <= until) delivered.push_back(&s);
    std::stable_sort(delivered.begin(), delivered.end(),
                     [](const Sent* a, const Sent* b) { return a->at_ns < b->at_ns; });
    bool on[16][128] = {};
    for (const Sent* s : delivered) {
        const snd_seq_event_t& ev = s->ev;
        if (ev.type == SND_SEQ_EVENT_NOTEON)
            on[ev.data.note.channel & 15][ev.data.note.note & 127] = ev.data.note.velocity != 0;
        else if (ev.type == SND_SEQ_EVENT_NOTEOFF)
            on[ev.data.note.channel & 15][ev.data.note.note & 127] = false;
        else if (ev.type == SND_SEQ_EVENT_CONTROLLER && ev.data.control.param == 0x7B)
            for (bool& n : on[ev.data.control.channel & 15]) n = false;
    }
    int count = 0;
    for (auto& channel : on)
        for (bool n : channel) count += n;
    return count;
}

constexpr uint64_t kMs = 1000000;

class Alsa_seq_test : public ::testing::Test {
protected:
    Fake_seq fake;
    void SetUp() override {
        Fake = &fake;
        Alsa_seq_use(&kFake_calls, nullptr);
    }
    void TearDown() override {
        Alsa_seq_use(nullptr, nullptr);
        Fake = nullptr;
    }
    Alsa_seq* Open(const std::string& name_part = "") {
        Alsa_seq_opened opened = Alsa_seq_opened::no_sequencer;
        Alsa_seq* a = Alsa_seq_open(name_part, &opened);
        EXPECT_EQ(opened, Alsa_seq_opened::timed);
        return a;
    }
    // A three-byte message due `ms` after the stand-in's now (0: at once).
    void Send(Alsa_seq* a, uint8_t status, uint8_t d1, uint8_t d2, int ms) {
        const uint8_t m[3] = {status, d1, d2};
        Alsa_seq_send(a, m, 3, ms ? uint64_t(int64_t(fake.now) + int64_t(ms) * int64_t(kMs)) : 0);
    }
};

// ---- The event of a message ----

TEST(Alsa_event, Each_message_is_its_event) {
    struct Case {
        std::vector<uint8_t> message;
        int type;
        int channel;
        unsigned first;   // note, or controller number
        int value;        // velocity or pressure of a note; the value otherwise
    };
    const Case cases[] = {
        {{0x90, 0x3C, 0x40}, SND_SEQ_EVENT_NOTEON, 0, 0x3C, 0x40},
        {{0x95, 0x3C, 0x00}, SND_SEQ_EVENT_NOTEON, 5, 0x3C, 0},   // a note-off that keeps running status
        {{0x8F, 0x7F, 0x10}, SND_SEQ_EVENT_NOTEOFF, 15, 0x7F, 0x10},
        {{0xA1, 0x3C, 0x22}, SND_SEQ_EVENT_KEYPRESS, 1, 0x3C, 0x22},
        {{0xB2, 0x07, 0x64}, SND_SEQ_EVENT_CONTROLLER, 2, 7, 100},
        {{0xC3, 0x05}, SND_SEQ_EVENT_PGMCHANGE, 3, 0, 5},
        {{0xD4, 0x20}, SND_SEQ_EVENT_CHANPRESS, 4, 0, 0x20},
        {{0xE5, 0x00, 0x40}, SND_SEQ_EVENT_PITCHBEND, 5, 0, 0},
        {{0xE5, 0x00, 0x00}, SND_SEQ_EVENT_PITCHBEND, 5, 0, -8192},
        {{0xE5, 0x7F, 0x7F}, SND_SEQ_EVENT_PITCHBEND, 5, 0, 8191},
        {{0xF1, 0x31}, SND_SEQ_EVENT_QFRAME, 0, 0, 0x31},
        {{0xF2, 0x01, 0x02}, SND_SEQ_EVENT_SONGPOS, 0, 0, 0x101},
        {{0xF3, 0x07}, SND_SEQ_EVENT_SONGSEL, 0, 0, 7},
        {{0xF6}, SND_SEQ_EVENT_TUNE_REQUEST, 0, 0, 0},
        {{0xF8}, SND_SEQ_EVENT_CLOCK, 0, 0, 0},
        {{0xFA}, SND_SEQ_EVENT_START, 0, 0, 0},
        {{0xFC}, SND_SEQ_EVENT_STOP, 0, 0, 0},
        {{0xFE}, SND_SEQ_EVENT_SENSING, 0, 0, 0},
        {{0xFF}, SND_SEQ_EVENT_RESET, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.message));
        snd_seq_event_t ev;
        ASSERT_TRUE(Alsa_event_of(c.message.data(), c.message.size(), &ev));
        EXPECT_EQ(ev.type, c.type);
        EXPECT_FALSE(snd_seq_ev_is_variable(&ev));
        if (c.type == SND_SEQ_EVENT_NOTEON || c.type == SND_SEQ_EVENT_NOTEOFF || c.type == SND_SEQ_EVENT_KEYPRESS) {
            EXPECT_EQ(ev.data.note.channel, c.channel);
            EXPECT_EQ(ev.data.note.note, c.first);
            EXPECT_EQ(ev.data.note.velocity, c.value);
        } else {
            EXPECT_EQ(ev.data.control.channel, c.channel);
            EXPECT_EQ(ev.data.control.param, c.first);
            EXPECT_EQ(ev.data.control.value, c.value);
        }
    }

    // System exclusive: the whole message, F0 to F7, as the event's data, not copied.
    const uint8_t sysex[] = {0xF0, 0x43, 0x75, 0x00, 0x10, 0x20, 0x00, 0xF7};
    snd_seq_event_t ev;
    ASSERT_TRUE(Alsa_event_of(sysex, sizeof sysex, &ev));
    EXPECT_EQ(ev.type, SND_SEQ_EVENT_SYSEX);
    EXPECT_TRUE(snd_seq_ev_is_variable(&ev));
    EXPECT_EQ(ev.data.ext.len, sizeof sysex);
    EXPECT_EQ(ev.data.ext.ptr, static_cast<const void*>(sysex));
}

TEST(Alsa_event, A_message_with_no_event_is_refused) {
    const std::vector<std::vector<uint8_t>> refused = {
        {},                       // nothing
        {0x3C, 0x40},             // data without a status
        {0x90, 0x3C},             // a note without its velocity
        {0xC0, 0x05, 0x06},       // a program change with a byte too many
        {0xF4}, {0xF5}, {0xF9}, {0xFD},   // undefined
        {0xF7},                   // an end of system exclusive alone
        {0xF0, 0x43, 0x75},       // system exclusive without its end
    };
    for (const auto& m : refused) {
        snd_seq_event_t ev;
        EXPECT_FALSE(Alsa_event_of(m.data(), m.size(), &ev)) << testing::PrintToString(m);
    }
}

// ---- The output on the stand-in ----

// What each outcome asks of the sequencer; every refusal closes the client it opened.
TEST_F(Alsa_seq_test, An_open_that_fails_says_why_and_leaves_no_client) {
    struct Case {
        const char* name;
        std::string part;
        bool has_sequencer;
        int connect_result;
        bool gives_queue, starts;
        Alsa_seq_opened opened;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"virtual", "", true, 0, true, true, Alsa_seq_opened::timed, {"open", "queue", "start"}},
        {"a port", "FB", true, 0, true, true, Alsa_seq_opened::timed, {"open", "connect FB", "queue", "start"}},
        {"no sequencer", "FB", false, 0, true, true, Alsa_seq_opened::no_sequencer, {"open"}},
        {"no such port", "FB", true, 1, true, true, Alsa_seq_opened::not_found, {"open", "connect FB", "close"}},
        {"refused subscription", "FB", true, -1, true, true, Alsa_seq_opened::no_queue,
         {"open", "connect FB", "close"}},
        {"no queue", "", true, 0, false, true, Alsa_seq_opened::no_queue, {"open", "queue", "close"}},
        {"a queue that does not start", "", true, 0, true, false, Alsa_seq_opened::no_queue,
         {"open", "queue", "start", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = Fake_seq{};
        fake.has_sequencer = c.has_sequencer;
        fake.connect_result = c.connect_result;
        fake.gives_queue = c.gives_queue;
        fake.starts = c.starts;
        Alsa_seq_opened opened = Alsa_seq_opened::timed;
        Alsa_seq* a = Alsa_seq_open(c.part, &opened);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(a != nullptr, c.opened == Alsa_seq_opened::timed);
        EXPECT_EQ(fake.calls, c.calls);
        Alsa_seq_close(a, false);
    }
}

// The queue's clock runs 5 ms ahead of the monotonic clock's reading when the queue was
// read: every time is mapped by that difference. A message due before the last one
// scheduled goes at that one's time, one due at once waits behind what is queued, and once the
// queue is empty a message due at once (or already late) goes direct.
TEST_F(Alsa_seq_test, Messages_go_at_their_due_time_on_the_queue_clock_in_the_order_sent) {
    fake.lead_ns = 5 * kMs;
    Alsa_seq* a = Open();
    const uint8_t program[2] = {0xC0, 0x05};
    Alsa_seq_send(a, program, 2, 0);   // before the play: at once
    Send(a, 0x90, 60, 64, 40);
    Send(a, 0x90, 60, 0, 80);
    Send(a, 0x90, 62, 64, 60);   // due before the last
    Send(a, 0xB0, 0x7B, 0, 0);   // at once, behind the others
    fake.now += 100 * kMs;
    Send(a, 0x90, 64, 64, 0);
    Send(a, 0x90, 65, 64, -1);   // 1 ms late

    ASSERT_EQ(fake.sent.size(), 7u);
    struct Expect {
        bool direct;
        uint64_t at_ns;   // queue time
        unsigned note;
    };
    // At the first message for later the queue reads 5 ms: its time 0 was 5 ms before now.
    const Expect expect[] = {{true, 5 * kMs, 0}, {false, 45 * kMs, 60}, {false, 85 * kMs, 60}, {false, 85 * kMs, 62},
                             {false, 85 * kMs, 0}, {true, 105 * kMs, 64}, {true, 105 * kMs, 65}};
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const Sent& s = fake.sent[i];
        EXPECT_EQ(s.direct, expect[i].direct);
        if (!s.direct) {
            EXPECT_EQ(s.ev.queue, 3);
            EXPECT_TRUE(snd_seq_ev_is_real(&s.ev));
            EXPECT_TRUE(snd_seq_ev_is_abstime(&s.ev));
        }
        EXPECT_EQ(s.at_ns, expect[i].at_ns);
        EXPECT_EQ(s.ev.dest.client, SND_SEQ_ADDRESS_SUBSCRIBERS);
        if (s.ev.type == SND_SEQ_EVENT_NOTEON) {
            EXPECT_EQ(s.ev.data.note.note, expect[i].note);
        }
    }
    Alsa_seq_close(a, false);
}

// Notes on the queue at a stop at once: the scheduled events are dropped and only the notes
// whose ending had not been delivered get a note-off, direct, then All Notes Off on each
// channel used; messages after the drop go at once, even one due later.
TEST_F(Alsa_seq_test, A_drop_ends_at_once_what_the_queue_held) {
    Alsa_seq* a = Open();
    Send(a, 0x90, 50, 64, 5);    // on and off before the drop: left alone
    Send(a, 0x90, 50, 0, 8);
    Send(a, 0x91, 60, 64, 10);   // on before the drop, its off dropped
    Send(a, 0x92, 70, 64, 20);   // on before the drop, no off yet
    Send(a, 0x93, 72, 64, 40);   // on after the drop: dropped
    Send(a, 0x81, 60, 0, 50);
    fake.now += 30 * kMs;
    Alsa_seq_drop(a);
    Send(a, 0x90, 51, 64, 0);
    Send(a, 0x90, 51, 0, 10);

    EXPECT_EQ(fake.calls.back(), "drop");
    EXPECT_EQ(Left_sounding(fake), 0);
    std::vector<std::string> after;
    for (std::size_t i = fake.dropped_at; i < fake.sent.size(); ++i) {
        const Sent& s = fake.sent[i];
        EXPECT_TRUE(s.direct);
        char text[32];
        if (s.ev.type == SND_SEQ_EVENT_CONTROLLER)
            std::snprintf(text, sizeof text, "B%X %02X", s.ev.data.control.channel, s.ev.data.control.param);
        else
            std::snprintf(text, sizeof text, "9%X %d %d", s.ev.data.note.channel, s.ev.data.note.note,
                          s.ev.data.note.velocity);
        after.push_back(text);
    }
    const std::vector<std::string> expect = {"B0 7B", "91 60 0", "B1 7B", "92 70 0", "B2 7B",
                                             "93 72 0", "B3 7B", "90 51 64", "90 51 0"};
    EXPECT_EQ(after, expect);
    EXPECT_EQ(fake.sent.back().at_ns, fake.Queue_ns());
    Alsa_seq_close(a, false);
}

// A close waits until the queue has delivered its last event, then closes, and waits two
// seconds at most for a queue that delivers nothing; a close at once drops instead of
// waiting.
TEST_F(Alsa_seq_test, Closing_waits_for_the_queue_boundedly_or_drops_it) {
    struct Case {
        const char* name;
        bool stuck, at_once;
        uint64_t waited_ns;
    };
    const Case cases[] = {{"delivering", false, false, 500 * kMs},
                          {"stuck", true, false, 2000 * kMs},
                          {"at once", false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = Fake_seq{};
        fake.stuck = c.stuck;
        Alsa_seq* a = Open();
        Send(a, 0x90, 60, 64, 400);
        Send(a, 0x90, 60, 0, 500);
        const uint64_t before = fake.now;
        Alsa_seq_close(a, c.at_once);
        EXPECT_EQ(fake.now - before, c.waited_ns);
        EXPECT_EQ(fake.calls.back(), "close");
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "drop"), c.at_once);
        EXPECT_EQ(Left_sounding(fake), 0);
    }
}

// A full event pool is waited on, a millisecond at a time, for a second at most; then the
// message is lost and counts for nothing sounding.
TEST_F(Alsa_seq_test, A_full_pool_is_waited_on_for_a_second_at_most) {
    Alsa_seq* a = Open();
    fake.full_pool = 3;
    Send(a, 0x90, 60, 64, 40);
    EXPECT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.now - fake.started_at, 3 * kMs);
    fake.full_pool = 1000000;
    Send(a, 0x90, 61, 64, 2000);
    EXPECT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.now - fake.started_at, 1003 * kMs);
    fake.full_pool = 0;
    fake.now += 40 * kMs;
    Alsa_seq_drop(a);
    ASSERT_EQ(fake.sent.size(), 3u);   // the note that was sent ends; the lost one needs nothing
    EXPECT_EQ(fake.sent[1].ev.data.note.note, 60);
    Alsa_seq_close(a, false);
}

// ---- Through the MIDI port, in a play ----

// The bytes' due times, as a sink that delivers at a time sees them.
struct Due_times {
    std::vector<uint64_t> ns;
    static void Byte(void* ctx, uint8_t) { static_cast<Due_times*>(ctx)->ns.push_back(Midi_due_ns()); }
};

enum class Way_out { end, signal, fatal, emergency };
struct Fatal_stand_in {};
Way_out Ending = Way_out::end;
uint32_t Ahead_seen = 0;
int Sounding_after_emergency = -1;

// At the second measure: the look-ahead in effect, and the way out taken.
void At_measure(const MeasureRecord*, unsigned number, unsigned) {
    if (number != 2) return;
    Ahead_seen = Midi_ahead();
    switch (Ending) {
    case Way_out::end: break;
    case Way_out::signal:
        Playing.abort.store(true);
        Midi_outputs_interrupted();
        break;
    case Way_out::fatal: throw Fatal_stand_in{};
    case Way_out::emergency:
        Playing.abort.store(true);
        Midi_outputs_emergency();
        // The program ends now: what its queue holds never sounds.
        Sounding_after_emergency = Left_sounding(*Fake, Fake->Queue_ns());
        break;
    }
}

class Alsa_port_test : public Platform_test {
protected:
    Fake_seq fake;
    void SetUp() override {
        Platform_test::SetUp();
        Fake = &fake;
        fake.real_clock = true;
        Alsa_seq_use(&kFake_calls, nullptr);
        setenv("CADNZ_MIDI_API", "alsa", 1);
        Link = Link_settings{};
        Player = Player_state{};
        Playing.abort.store(false);
    }
    void TearDown() override {
        Alsa_seq_use(nullptr, nullptr);
        Fake = nullptr;
        unsetenv("CADNZ_MIDI_API");
        Playing.abort.store(false);
        Free_measures();
        Devices_remove();
        Timer_select_clock(Clock_kind::virtual_time);
        Platform_test::TearDown();
    }
};

// Every way out of a play on the real clock: the look-ahead is in effect while it plays, each
// event is scheduled at the due time of its byte (the queue's time 0 being where the stand-in
// started its clock), in order, at most the look-ahead after it was sent; and once the
// sequencer has delivered what it kept, no note sounds. A play cut short drops what was queued
// after the stop: nothing scheduled sounds after it.
TEST_F(Alsa_port_test, A_play_is_scheduled_ahead_and_no_way_out_leaves_a_note_sounding) {
    const struct {
        const char* name;
        Way_out way;
    } cases[] = {{"end", Way_out::end}, {"signal", Way_out::signal}, {"fatal error", Way_out::fatal},
                 {"emergency", Way_out::emergency}};
#ifdef CADNZ_SANITIZED_BUILD
    GTEST_SKIP() << "the real clock does not keep time under the sanitizers";
#endif
    Write_file(scratch.file("S.CDZ"), "Q0 M\nQ1 M\nQ2\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = Fake_seq{};
        fake.real_clock = true;
        Ending = c.way;
        Ahead_seen = 0;
        Sounding_after_emergency = -1;
        Playing.abort.store(false);
        Timer_select_clock(Clock_kind::real_time);
        Devices_install(Link);
        std::vector<Output_choice> outputs;
        std::string why;
        ASSERT_TRUE(Parse_midi_out("port:SYNTH", &outputs, &why)) << why;
        ASSERT_TRUE(Midi_outputs_open(outputs, &why)) << why;
        Due_times due;
        Midi_out_add(Midi_sink{Due_times::Byte, &due});
        Play_setup setup;
        setup.measure_begins = At_measure;
        bool fatal = false;
        try {
            Run_score(scratch.file("S.CDZ").c_str(), setup);
        } catch (const Fatal_stand_in&) {
            fatal = true;
        }
        Midi_out_remove(&due);
        if (c.way == Way_out::emergency) {
            EXPECT_EQ(Sounding_after_emergency, 0);
        }
        Midi_outputs_close(!fatal);
        Free_measures();

        EXPECT_EQ(fake.calls[1], "connect SYNTH");
        EXPECT_EQ(Ahead_seen, kPlay_ahead_ticks);
        EXPECT_EQ(Left_sounding(fake), 0);
        // Each scheduled event against the nearest due time of a byte: all off by one and the
        // same amount, the error of reading the two clocks side by side (well below a tick).
        std::vector<uint64_t> dues = due.ns;
        std::sort(dues.begin(), dues.end());
        std::vector<int64_t> errors;
        uint64_t last = 0;
        for (const Sent& s : fake.sent) {
            if (s.direct) continue;
            EXPECT_GE(s.at_ns, last);
            last = s.at_ns;
            // The look-ahead and the tick under way when the byte was computed.
            EXPECT_LE(s.at_ns - s.sent_ns, (kPlay_ahead_ticks + 1) * kTick_divisor * 1000000000ull / kPitHz);
            const int64_t at = int64_t(s.at_ns + fake.Origin());
            auto next = std::lower_bound(dues.begin(), dues.end(), uint64_t(at));
            int64_t error = next == dues.end() ? INT64_MAX : int64_t(*next) - at;
            if (next != dues.begin() && at - int64_t(*std::prev(next)) < std::llabs(error))
                error = int64_t(*std::prev(next)) - at;
            errors.push_back(error);
            if (c.way != Way_out::end && !s.dropped) {
                EXPECT_LE(s.at_ns, fake.drop_ns);
            }
        }
        ASSERT_GT(errors.size(), 4u);
        const auto [low, high] = std::minmax_element(errors.begin(), errors.end());
        EXPECT_LE(*high - *low, 1000) << "ns between the events' errors";
        EXPECT_LE(std::llabs(errors[0]), 500000) << "ns off the due time";
        const bool stopped_at_once = c.way != Way_out::end;
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "drop"), stopped_at_once);
        Devices_remove();
    }
}

// A sequencer that gives no queue: the port falls back on RtMidi's output, which sends each
// message as it comes, and the look-ahead stays off (on this machine's kernel without a
// sequencer RtMidi finds none either); a name that matches no port is refused with its line.
TEST_F(Alsa_port_test, Without_a_queue_the_port_sends_as_it_goes) {
    Devices_install(Link);
    fake.gives_queue = false;
    std::vector<Output_choice> outputs;
    std::string why;
    ASSERT_TRUE(Parse_midi_out("port:SYNTH", &outputs, &why)) << why;
    if (Midi_outputs_open(outputs, &why)) {
        Midi_play_ahead(true);
        EXPECT_EQ(Midi_ahead(), 0u);
        Midi_play_ahead(false);
    } else {
        EXPECT_EQ(why, "No MIDI system available (no ALSA sequencer).");
    }
    Midi_outputs_close(false);
    const std::vector<std::string> calls = {"open", "connect SYNTH", "queue", "close"};
    EXPECT_EQ(fake.calls, calls);

    fake = Fake_seq{};
    fake.connect_result = 1;
    Devices_install(Link);
    EXPECT_FALSE(Midi_outputs_open(outputs, &why));
    EXPECT_EQ(why, "MIDI port not found: SYNTH");
    Midi_outputs_close(false);
}

// The ports listed on ALSA are those the suite's own client chooses among, labelled as it
// matches them; without a sequencer the listing says so.
TEST_F(Alsa_port_test, The_ports_listed_are_those_port_NAME_chooses_among) {
    EXPECT_EQ(Alsa_port_label("FB-01", "FB-01 MIDI 1", 20, 0), "FB-01:FB-01 MIDI 1 20:0");
    const auto listing = [] {
        std::FILE* f = std::tmpfile();
        const bool any = Midi_list_ports(f);
        std::rewind(f);
        std::string text;
        for (int ch; (ch = std::fgetc(f)) != EOF;) text += char(ch);
        std::fclose(f);
        return std::make_pair(any, text);
    };
    fake.ports = {"FB-01:FB-01 MIDI 1 20:0", "FLUID Synth (812):Synth input port (812:0) 128:0"};
    EXPECT_EQ(listing(), std::make_pair(true, std::string("alsa: FB-01:FB-01 MIDI 1 20:0\n"
                                                          "alsa: FLUID Synth (812):Synth input port (812:0) 128:0\n")));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open", "list", "close"}));
    fake.has_sequencer = false;   // and RtMidi finds none on this kernel either
    struct stat st{};
    if (stat("/dev/snd/seq", &st) != 0) {
        EXPECT_EQ(listing(), std::make_pair(false, std::string("No MIDI system available (no ALSA sequencer).\n")));
    }
}

// ---- The real client ----

// libasound's own calls on the kernel's sequencer: a virtual port opens with its queue, a
// note scheduled 20 ms ahead is delivered before the close returns, and a drop ends one
// scheduled a second ahead at once.
TEST(Alsa_seq_system, A_virtual_port_schedules_and_drops_on_the_kernel_queue) {
    struct stat st{};
    if (stat("/dev/snd/seq", &st) != 0) GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is absent)";
    Alsa_seq_use(nullptr, nullptr);
    Alsa_seq_opened opened = Alsa_seq_opened::no_sequencer;
    Alsa_seq* a = Alsa_seq_open("", &opened);
    if (opened == Alsa_seq_opened::no_queue) GTEST_SKIP() << "the sequencer gives no queue";
    ASSERT_EQ(opened, Alsa_seq_opened::timed);
    const uint8_t on[3] = {0x90, 60, 64}, off[3] = {0x90, 60, 0};
    const uint64_t start = Monotonic_ns();
    Alsa_seq_send(a, on, 3, start + 20 * kMs);
    Alsa_seq_send(a, off, 3, start + 40 * kMs);
    Alsa_seq_close(a, false);
    const uint64_t waited = Monotonic_ns() - start;
    EXPECT_GE(waited, 30 * kMs);
    EXPECT_LT(waited, 2100 * kMs);

    a = Alsa_seq_open("", &opened);
    ASSERT_EQ(opened, Alsa_seq_opened::timed);
    const uint64_t again = Monotonic_ns();
    Alsa_seq_send(a, on, 3, again + 1000 * kMs);
    Alsa_seq_close(a, true);
    EXPECT_LT(Monotonic_ns() - again, 500 * kMs);
}

}  // namespace
