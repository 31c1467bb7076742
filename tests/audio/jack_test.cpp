// jack_test.cpp: the real-time path against a real sound server: a private JACK server on
// its dummy driver (48 kHz, 256 frames a period) and a recording client of the test's own
// connected to the stream's ports. A note sent for a tick sounds within one period and one
// tick of that tick's time, no underrun happens, and cadnzplay with CADNZ_AUDIO=jack gets
// its frames to the server without a word. The tests' own SoundFont sounds; skipped where
// JACK is missing.
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "audio/audio.h"
#include "platform/timer.h"
#include "tests/support/child.h"
#include "tests/support/jack_files.h"
#include "tests/support/test_env.h"
#include "tests/support/test_soundfont.h"

namespace {

// More runnable threads than cores (the one-minute load average): a JACK server without
// real-time priority then loses cycles, and a stream thread misses its latency, whatever
// the clients do.
bool Machine_overloaded() {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load > double(sysconf(_SC_NPROCESSORS_ONLN));
}

constexpr double kTickS = 1405.0 / 1193182.0;

// What the recording client heard: frames in total, the JACK frame of the first sample that
// was not silent (-1 before), and the level of the last one (a sound cut off leaves a loud
// last sample: a click).
struct Recording {
    jack_client_t* client = nullptr;
    jack_port_t* in[2] = {};
    std::atomic<uint64_t> frames{0};
    std::atomic<int64_t> onset{-1};
    std::atomic<float> last_level{0};
};

int On_cycle(jack_nframes_t n, void* ctx) {
    auto* r = static_cast<Recording*>(ctx);
    const jack_nframes_t start = jack_last_frame_time(r->client);
    for (jack_port_t* port : r->in) {
        const float* x = static_cast<const float*>(jack_port_get_buffer(port, n));
        for (jack_nframes_t i = 0; i < n; ++i) {
            if (x[i] == 0.0f) continue;
            if (r->onset.load() < 0) r->onset.store(int64_t(start) + i);
            r->last_level.store(std::fabs(x[i]));
        }
    }
    r->frames.fetch_add(n);
    return 0;
}

// Connects the first two output ports of a client named Cadenz to the recorder, waiting
// (bounded) for them to appear and for their client to be active; false when that fails.
bool Connect_stream(Recording* r, int wait_ms) {
    for (int waited = 0; waited <= wait_ms; waited += 10) {
        int connected = 0;
        if (const char** ports = jack_get_ports(r->client, "^Cadenz[^:]*:", nullptr, JackPortIsOutput)) {
            for (int i = 0; ports[i] && i < 2; ++i) {
                const int rc = jack_connect(r->client, ports[i], jack_port_name(r->in[i]));
                if (rc == 0 || rc == EEXIST) ++connected;
            }
            jack_free(ports);
        }
        if (connected == 2) return true;
        Pause_ms(10);
    }
    return false;
}

class Jack_test : public Platform_test {
protected:
    pid_t jackd = -1;
    Recording rec;
    Jack_files files;
    void Stop_server() {
        Jack_server_stop(jackd);
        jackd = -1;
    }
    void SetUp() override {
        Platform_test::SetUp();
#ifdef CADNZ_SANITIZED_BUILD
        GTEST_SKIP() << "the JACK clients do not keep real time under the sanitizers";
#endif
        if (std::system("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed (jackd2)";
        Use_test_soundfont(scratch.path);
        // One server name for this build's tests: JACK's table of servers (eight for the
        // machine) takes back an entry a server did not clear only for a server of the same
        // name, so a name of each run's own would fill the table for good. The tests of one
        // build run one at a time.
        char server[40];
        std::snprintf(server, sizeof server, "cadnz-audio-%zx", std::hash<std::string>{}(CADNZ_BIN_DIR));
        setenv("JACK_DEFAULT_SERVER", server, 1);
        files = Jack_files_before(server);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("CADNZ_AUDIO", "jack", 1);
        const std::string log = scratch.file("jackd.log");
        jackd = Jack_server_fork(log);
        ASSERT_GT(jackd, 0);
        // The server takes a moment to come up: the recorder's client is tried until it opens,
        // the library's complaints meanwhile kept off the test's output.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        for (int i = 0; i < 200 && !rec.client; ++i) {
            rec.client = jack_client_open("recorder", JackNoStartServer, nullptr);
            if (!rec.client) Pause_ms(25);
        }
        // JACK keeps a small table of servers for the whole machine; where other runs hold
        // every slot (or JACK cannot start here) there is nothing to test against.
        if (!rec.client) GTEST_SKIP() << "the JACK server did not start: " << Read_file(log);
        rec.in[0] = jack_port_register(rec.client, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        rec.in[1] = jack_port_register(rec.client, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(rec.client, On_cycle, &rec);
        ASSERT_EQ(jack_activate(rec.client), 0);
    }
    void TearDown() override {
        if (rec.client) jack_client_close(rec.client);
        Stop_server();
        if (!files.server.empty()) Jack_files_remove(files);   // nothing of the server stays
        unsetenv("CADNZ_AUDIO");
        unsetenv("CADNZ_SOUNDFONT");
        Platform_test::TearDown();
    }
};

TEST_F(Jack_test, A_note_sounds_within_a_period_and_a_tick_without_underrun) {
    std::string why;
    Audio_device* d = Audio_device_open(Gm_synth_open, &why);
    ASSERT_NE(d, nullptr) << why;
    const Audio_device_figures opened = Audio_device_stats(d);
    EXPECT_EQ(opened.rate, 48000);
    EXPECT_EQ(opened.period, 256);
    ASSERT_TRUE(Connect_stream(&rec, 2000));
    Pause_ms(1000);   // periods pulled for a second: the stream's clock has settled
    EXPECT_EQ(rec.onset.load(), -1);
    // The server reports a lost cycle while clients join and connect: counted from here.
    const uint64_t underruns_before = Audio_device_stats(d).underruns;

    // The clock run starts now; the note is due at tick 100 (118 ms later).
    const uint64_t origin = Monotonic_ns();
    for (uint8_t b : {0xC0, 80}) Audio_device_send(d, origin, 0, b);
    for (uint8_t b : {0x90, 69, 100}) Audio_device_send(d, origin, 100, b);
    for (int waited = 0; waited < 3000 && rec.onset.load() < 0; waited += 5) Pause_ms(5);
    ASSERT_GE(rec.onset.load(), 0) << "no sound reached the server";

    // JACK's microseconds against CLOCK_MONOTONIC, read side by side.
    const double skew_us = double(jack_get_time()) - double(Monotonic_ns()) / 1000.0;
    const double onset_s = (double(jack_frames_to_time(rec.client, jack_nframes_t(rec.onset.load()))) - skew_us) / 1e6;
    const double due_s = double(origin) / 1e9 + 100 * kTickS;
    const double period_s = 256.0 / 48000.0;
    EXPECT_GE(onset_s - due_s, 0.0) << "early by " << (due_s - onset_s) * 1000 << " ms";
    // Lateness is judged where the server and the stream thread can keep their time (below).
    const bool overloaded = Machine_overloaded();
    if (!overloaded) {
        EXPECT_LE(onset_s - due_s, period_s + kTickS) << "late by " << (onset_s - due_s) * 1000 << " ms";
    }

    for (uint8_t b : {0x80, 69, 0}) Audio_device_send(d, origin, 300, b);
    Pause_ms(300);
    const Audio_device_figures played = Audio_device_stats(d);
    // A server without real-time priority on a machine with more runnable threads than cores
    // loses cycles whatever its clients do: there the count is told, not judged.
    // Nor does a stream thread without it always run within its latency (bytes come late).
    if (!overloaded) {
        EXPECT_EQ(played.underruns, underruns_before);
        EXPECT_EQ(played.late, 0u);
    } else {
        RecordProperty("overloaded", std::to_string((onset_s - due_s) * 1000) + " ms late, " +
                                         std::to_string(played.underruns - underruns_before) +
                                         " underruns, " + std::to_string(played.late) + " late bytes");
    }
    EXPECT_GT(played.periods, 50u);
    Audio_device_close(d, false);
    EXPECT_GT(rec.frames.load(), 48000u / 4);
    EXPECT_LT(rec.last_level.load(), 1e-3f) << "the sound was cut off";

    // Closing at once (a second Ctrl+C, SIGTERM) while a note sounds fades it out: no click.
    d = Audio_device_open(Gm_synth_open, &why);
    ASSERT_NE(d, nullptr) << why;
    ASSERT_TRUE(Connect_stream(&rec, 2000));
    rec.last_level.store(0);
    for (uint8_t b : {0xC0, 80, 0x90, 69, 127}) Audio_device_send(d, 0, 0, b);
    for (int waited = 0; waited < 3000 && rec.last_level.load() < 0.01f; waited += 5) Pause_ms(5);
    ASSERT_GE(rec.last_level.load(), 0.01f) << "the note did not sound";
    Audio_device_close(d, true);
    Pause_ms(50);   // the recorder's cycle after the stream's last
    EXPECT_LT(rec.last_level.load(), 1e-3f) << "the sound was cut off";
}

// cadnzplay as a user starts it: the frames reach the server and nothing is said. Then the
// server stops while it plays: one line, and playing goes on to its end.
TEST_F(Jack_test, Cadnzplay_plays_into_the_server_and_tells_of_its_loss) {
    Write_file(scratch.file("S.CDZ"), "V1 H0 1 2\n");   // about two seconds
    pid_t pid = Start_child("cadnzplay", {scratch.file("S.CDZ")},
                            {{"CADNZ_AUDIO", "jack"}, {"CADNZ_CLOCK", "real"}},
                            scratch.file("out"), scratch.file("err"));
    EXPECT_TRUE(Connect_stream(&rec, 5000));
    EXPECT_EQ(Wait_child(pid), 0);
    EXPECT_EQ(Read_file(scratch.file("err")), "");
    EXPECT_GE(rec.onset.load(), 0) << "no sound reached the server";

    Write_file(scratch.file("L.CDZ"), "V1 H0 1 2 3 4\n");   // about 3.5 s
    pid = Start_child("cadnzplay", {scratch.file("L.CDZ")},
                      {{"CADNZ_AUDIO", "jack"}, {"CADNZ_CLOCK", "real"}},
                      scratch.file("out"), scratch.file("err"));
    const bool connected = Connect_stream(&rec, 5000);
    jack_client_close(rec.client);
    rec.client = nullptr;
    Stop_server();
    EXPECT_TRUE(connected);
    EXPECT_EQ(Wait_child(pid), 0);
    EXPECT_EQ(Read_file(scratch.file("err")), "The sound device stopped: playing silently.\n");
}

}  // namespace
