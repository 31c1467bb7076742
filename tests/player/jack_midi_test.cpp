// jack_midi_test.cpp: the JACK MIDI output played ahead, against a private JACK server on its
// dummy driver (48 kHz, 256 frames a period) and a peer client of the test's own that reads
// the frame of every event it receives. The score plays in-process on the real clock; each
// message arrives within one sample of the time its tick is due at, not at a period's start.
// Skipped where JACK or RtMidi is missing.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/timer.h"
#include "player/play.h"
#include "player/player.h"
#include "tests/support/test_env.h"

namespace {

uint64_t Now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void Pause_ms(int ms) {
    timespec t{0, long(ms) * 1000000};
    nanosleep(&t, nullptr);
}

// Each event the peer received: its frame within the period, and the period's start frame
// and times as JACK gave them in that cycle.
struct Received {
    jack_nframes_t offset, start_frame, frames;
    jack_time_t start_us, next_us;
};
struct Peer {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    std::array<Received, 4096> events{};
    std::atomic<int> count{0};
};

int On_cycle(jack_nframes_t n, void* ctx) {
    auto* p = static_cast<Peer*>(ctx);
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
        p->events[std::size_t(at)] = Received{e.time, start, n, start_us, next_us};
        p->count.store(at + 1);
    }
    return 0;
}

// The due time of every whole message on the MIDI output, as the output is told it.
struct Due_times {
    std::vector<uint64_t> ns;
    uint8_t status = 0;
    int have = 0;
    static void Byte(void* ctx, uint8_t b) {
        auto* d = static_cast<Due_times*>(ctx);
        if (b >= 0x80) {
            d->status = b;
            d->have = 0;
            return;
        }
        const int need = (d->status & 0xE0) == 0xC0 ? 1 : 2;   // Cn and Dn take one
        if (++d->have == need) {
            d->ns.push_back(Midi_due_ns());
            d->have = 0;
        }
    }
};

class Jack_midi_test : public Platform_test {
protected:
    pid_t jackd = -1;
    Peer peer;
    void SetUp() override {
        Platform_test::SetUp();
#ifndef CADNZ_HAVE_RTMIDI
        GTEST_SKIP() << "built without RtMidi (Debian package librtmidi-dev)";
#endif
#ifdef CADNZ_SANITIZED_BUILD
        GTEST_SKIP() << "the JACK clients do not keep real time under the sanitizers";
#endif
        if (std::system("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed (jackd2)";
        // One server name for this build (JACK's table of servers takes back an entry only
        // for a server of the same name).
        char server[40];
        std::snprintf(server, sizeof server, "cadnz-midi-%zx", std::hash<std::string>{}(CADNZ_BIN_DIR));
        setenv("JACK_DEFAULT_SERVER", server, 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("CADNZ_MIDI_API", "jack", 1);
        const std::string log = scratch.file("jackd.log");
        jackd = fork();
        if (jackd == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) dup2(out, 1), dup2(out, 2);
            execlp("jackd", "jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(jackd, 0);
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        for (int i = 0; i < 200 && !peer.client; ++i) {
            peer.client = jack_client_open("peer", JackNoStartServer, nullptr);
            if (!peer.client) Pause_ms(25);
        }
        if (!peer.client) GTEST_SKIP() << "the JACK server did not start: " << Read_file(log);
        peer.in = jack_port_register(peer.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(peer.client, On_cycle, &peer);
        ASSERT_EQ(jack_activate(peer.client), 0);
    }
    void TearDown() override {
        if (peer.client) jack_client_close(peer.client);
        if (jackd > 0) {
            kill(jackd, SIGTERM);
            for (int waited = 0; waitpid(jackd, nullptr, WNOHANG) == 0; ++waited) {
                if (waited == 500) kill(jackd, SIGKILL);
                Pause_ms(10);
            }
        }
        unsetenv("CADNZ_MIDI_API");
        Free_measures();
        Devices_remove();
        Timer_select_clock(Clock_kind::virtual_time);
        Platform_test::TearDown();
    }
};

TEST_F(Jack_midi_test, Each_message_arrives_within_a_sample_of_its_due_time) {
    Link = Link_settings{};
    Player = Player_state{};
    Timer_select_clock(Clock_kind::real_time);
    Devices_install(Link);
    std::vector<Output_choice> outputs;
    std::string why;
    ASSERT_TRUE(Parse_midi_out("port:PEER:IN", &outputs, &why)) << why;
    ASSERT_TRUE(Midi_outputs_open(outputs, &why)) << why;
    Due_times due;
    Midi_out_add(Midi_sink{Due_times::Byte, &due});
    // Thirty-second, sixteenth and dotted notes in four instruments: notes on every tick
    // spacing, chords among them.
    Write_file(scratch.file("S.CDZ"), "V1 T0 1 2 3 4 5 6 7 V2 S0 $ 2 I:4 5 7 V3 Q.0 I4 M\n");
    Run_score(scratch.file("S.CDZ").c_str(), Play_setup{});
    Midi_out_remove(&due);
    ASSERT_TRUE(Midi_outputs_close());
    // JACK's microseconds against CLOCK_MONOTONIC, read side by side.
    const uint64_t before = Now_ns();
    const double skew_us = double(jack_get_time()) - double(before + Now_ns()) / 2000.0;

    const int count = peer.count.load();
    ASSERT_GT(due.ns.size(), 30u);
    ASSERT_EQ(std::size_t(count), due.ns.size());
    int at_period_start = 0;
    for (int i = 0; i < count; ++i) {
        const Received& r = peer.events[std::size_t(i)];
        ASSERT_NE(due.ns[std::size_t(i)], 0u);
        const double due_us = double(due.ns[std::size_t(i)]) / 1000.0 + skew_us;
        const double due_frame =
            (due_us - double(r.start_us)) * r.frames / double(r.next_us - r.start_us);
        EXPECT_LE(std::fabs(double(r.offset) - due_frame), 1.0)
            << "message " << i << " at frame " << r.offset << " of its period, due at "
            << due_frame;
        at_period_start += r.offset == 0;
    }
    EXPECT_LT(at_period_start, count / 4);
}

}  // namespace
