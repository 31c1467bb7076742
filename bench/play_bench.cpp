// play_bench.cpp: playing a dense generated score of eight instruments (about 67 s) in real
// time to the built-in responder: each MIDI byte's send time against the ideal time of its
// tick on the timer's grid (p50, p99, max in us) and the CPU time per second of playing; and
// the same score exported in virtual time into a Standard MIDI File, in multiples of real time;
// and the timing error where the sound arrives, at a JACK peer (below).
// `--load=N` runs N busy processes beside it; `realtime` says whether the playing thread got
// real-time scheduling.
#include <benchmark/benchmark.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "bench/bench_support.h"
#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/timer.h"
#include "player/play.h"
#include "player/player.h"
#ifdef CADNZ_BENCH_JACK
#include "tests/support/jack_peer.h"
#endif
#include "tick/tick.h"

namespace {

int Load_procs = 0;   // busy processes beside the benchmark (--load=N)

std::string Score_path() {
    static const std::string path = [] {
        return Write_bench_file("PLAY.CDZ", Dense_score());
    }();
    return path;
}

double Cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Each byte's tick and send time; the grid starts when the player programs the timer, which
// the first byte stamped after tick 0 tells: the clock's start is read at that moment too.
struct Byte_times {
    std::vector<uint32_t> ticks;
    std::vector<uint64_t> ns;
    int policy = -1;   // of the playing thread, seen at the first byte on the timer's grid
    static void Byte(void* ctx, uint8_t) {
        auto* t = static_cast<Byte_times*>(ctx);
        t->ticks.push_back(Midi_clock());
        t->ns.push_back(Monotonic_ns());
        if (t->policy < 0 && t->ticks.back() > 0) t->policy = sched_getscheduler(0);
    }
};

// The compiler/player's run on `clock`; `before_play` starts the measurement once the score
// is resolved, so that only playing is measured.
void Run(Clock_kind clock, bool (*before_play)(void*), void* context) {
    Timer_select_clock(clock);
    Devices_install(Link);
    Play_setup setup;
    setup.before_play = before_play;
    setup.before_play_context = context;
    Run_score(Score_path().c_str(), setup);
}

uint64_t Score_ticks() {
    uint64_t ticks = 0;
    for (const MeasureRecord* m = Measure_list(); m; m = m->next) ticks += m->length;
    return ticks;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The grid's start: the platform's PIT clock at the moment the player programmed the timer is
// not visible, so it is taken as the earliest start that every byte allows (the byte least
// late against its tick defines it); lateness is measured from there.
void BM_real_time_play(benchmark::State& state) {
    struct Measurement {
        Byte_times times;
        uint64_t ticks = 0;
        double cpu_before = 0;
        uint64_t wall_before = 0;
    } run;
    run.times.ticks.reserve(1 << 20);
    run.times.ns.reserve(1 << 20);
    Byte_times& times = run.times;
    double cpu = 0, wall = 0;
    uint64_t ticks = 0;
    for (auto _ : state) {
        Run(Clock_kind::real_time,
            [](void* context) {
                auto* r = static_cast<Measurement*>(context);
                r->ticks = Score_ticks();
                Midi_out_add(Midi_sink{Byte_times::Byte, &r->times});
                r->cpu_before = Cpu_seconds();
                r->wall_before = Monotonic_ns();
                return true;
            },
            &run);
        wall = double(Monotonic_ns() - run.wall_before) / 1e9;
        cpu = Cpu_seconds() - run.cpu_before;
        ticks = run.ticks;
        Midi_out_remove(&times);
        Free_measures();
    }
    const double period_ns = 1e9 * kTimerDivisor / kPitHz;
    // Ideal time of tick k: start + k * period; start is bounded above by every byte's send
    // time minus its tick's offset.
    double start = 1e300;
    for (size_t i = 0; i < times.ticks.size(); ++i)
        if (times.ticks[i] > 0) start = std::min(start, double(times.ns[i]) - times.ticks[i] * period_ns);
    std::vector<double> late_us;
    for (size_t i = 0; i < times.ticks.size(); ++i)
        if (times.ticks[i] > 0)
            late_us.push_back((double(times.ns[i]) - start - times.ticks[i] * period_ns) / 1e3);
    state.counters["bytes"] = double(late_us.size());
    state.counters["music_s"] = double(ticks) * period_ns / 1e9;
    state.counters["p50_us"] = Percentile(late_us, 0.50);
    state.counters["p99_us"] = Percentile(late_us, 0.99);
    state.counters["max_us"] = late_us.empty() ? 0 : *std::max_element(late_us.begin(), late_us.end());
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["realtime"] = (times.policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
    state.counters["load_procs"] = double(Load_procs);
}
BENCHMARK(BM_real_time_play)->Unit(benchmark::kSecond)->Iterations(1);

// The export: the same score in virtual time into a Standard MIDI File, as cadnzplay -o.
void BM_export(benchmark::State& state) {
    struct Measurement {
        std::string file;
        uint64_t ticks = 0;
        uint64_t before = 0;
        Smf_writer* w = nullptr;
    } run;
    run.file = std::string(std::getenv("CADNZ_RUNTIME_DIR")) + "/PLAY.MID";
    uint64_t ticks = 0;
    double seconds = 0;
    for (auto _ : state) {
        Run(Clock_kind::virtual_time,
            [](void* context) {
                auto* r = static_cast<Measurement*>(context);
                r->ticks = Score_ticks();
                r->before = Monotonic_ns();
                r->w = Smf_open(r->file);
                Midi_out_add(Midi_sink{[](void* ctx, uint8_t b) { Smf_byte(static_cast<Smf_writer*>(ctx), b); },
                                       r->w});
                return true;
            },
            &run);
        ticks = run.ticks;
        Midi_out_remove(run.w);
        if (!Smf_close(run.w)) state.SkipWithError("the file was not written");
        seconds += double(Monotonic_ns() - run.before) / 1e9;
        Free_measures();
    }
    const double music = double(ticks) * kTimerDivisor / kPitHz;
    state.counters["music_s"] = music;
    state.counters["x_real_time"] = music * double(state.iterations()) / seconds;
}
BENCHMARK(BM_export)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef CADNZ_BENCH_JACK
// ---- Timing at the receiver ----
// The dense score played in real time to a private JACK server (dummy driver, 48 kHz, 256
// frames) beside `--load=N` busy processes: each event's frame at a peer client against the
// frame its due time maps to in JACK's clock (tests/support/jack_peer.h), in ms: p50, p99 and
// max of the error's size. BM_receiver_jack_midi goes through the JACK MIDI port;
// BM_receiver_audio through the built-in sound's stream on the same server, with a synthesizer
// that writes one full-scale sample where a note starts.

// CAP_SYS_NICE in or out of this thread's effective set: without it the player cannot take
// real-time scheduling (RLIMIT_RTPRIO is 0), as an ordinary user's cannot, and neither can the
// threads started from here on (the platform's clock); the JACK clients' threads, started
// before, keep the priority libjack gave them, as a synthesizer's and a sound server's do.
// Capabilities belong to each thread, so only this one changes.
void Allow_realtime(bool allow) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    const uint32_t bit = 1u << (CAP_SYS_NICE % 32);
    uint32_t& effective = data[CAP_SYS_NICE / 32].effective;
    effective = allow ? effective | (data[CAP_SYS_NICE / 32].permitted & bit) : effective & ~bit;
    syscall(SYS_capset, &header, data);
}

// The playing thread's policy, seen as each measure begins.
int Playing_policy = -1;
Play_setup Watched_setup() {
    Play_setup setup;
    setup.measure_begins = [](const MeasureRecord*, unsigned, unsigned) {
        Playing_policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    };
    return setup;
}

bool Start_peer(benchmark::State& state, Jack_peer* peer) {
    if (std::system("command -v jackd >/dev/null 2>&1") != 0) {
        state.SkipWithError("jackd is not installed (jackd2)");
        return false;
    }
    std::string why;
    const std::string log = std::string(std::getenv("CADNZ_RUNTIME_DIR")) + "/jackd.log";
    // The JACK MIDI test's server name for this build: JACK's table of servers (eight for the
    // machine) takes back an entry that a server left only for a server of the same name.
    // A server started by hand is named by JACK_DEFAULT_SERVER.
    char server[40];
    std::snprintf(server, sizeof server, "cadnz-midi-%zx", std::hash<std::string>{}(CADNZ_BIN_DIR));
    if (const char* named = std::getenv("JACK_DEFAULT_SERVER")) std::snprintf(server, sizeof server, "%s", named);
    if (!Jack_peer_start(peer, server, log, &why)) {
        state.SkipWithError(("the JACK server did not start: " + why).c_str());
        return false;
    }
    return true;
}

void Report_errors(benchmark::State& state, const std::vector<double>& frames, std::size_t sent) {
    if (const char* dump = std::getenv("CADNZ_BENCH_DUMP"))
        if (std::FILE* f = std::fopen(dump, "w")) {
            for (double e : frames) std::fprintf(f, "%.2f\n", e);
            std::fclose(f);
        }
    std::vector<double> ms;
    for (double f : frames) ms.push_back(std::fabs(f) / 48.0);
    state.counters["events"] = double(ms.size());
    state.counters["sent"] = double(sent);
    state.counters["p50_ms"] = Percentile(ms, 0.50);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
    state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.counters["load_procs"] = double(Load_procs);
    state.counters["realtime"] = Playing_policy == SCHED_FIFO;
}

void BM_receiver_jack_midi(benchmark::State& state) {
    Jack_peer peer;
    if (!Start_peer(state, &peer)) return;
    setenv("CADNZ_MIDI_API", "jack", 1);
    Message_due_times due;
    for (auto _ : state) {
        Timer_select_clock(Clock_kind::real_time);
        Devices_install(Link);
        std::vector<Output_choice> outputs;
        std::string why;
        if (!Parse_midi_out("port:PEER:IN", &outputs, &why) || !Midi_outputs_open(outputs, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        Midi_out_add(Midi_sink{Message_due_times::Byte, &due});
        Allow_realtime(false);
        Run_score(Score_path().c_str(), Watched_setup());
        Allow_realtime(true);
        Midi_out_remove(&due);
        Midi_outputs_close();
        Free_measures();
    }
    Report_errors(state, Jack_peer_errors(peer, due), due.ns.size());
    Jack_peer_stop(&peer);
    unsetenv("CADNZ_MIDI_API");
}
BENCHMARK(BM_receiver_jack_midi)->Unit(benchmark::kSecond)->Iterations(1);

// A synthesizer that is silent but for one full-scale sample where a note starts.
struct Impulse_synth {
    uint8_t status = 0, data[2] = {};
    int have = 0;
    bool strike = false;
    static void Byte(void* ctx, uint8_t b) {
        auto* s = static_cast<Impulse_synth*>(ctx);
        if (b >= 0x80) {
            s->status = b;
            s->have = 0;
            return;
        }
        if (s->status < 0x80 || s->status >= 0xF0) return;
        s->data[s->have++] = b;
        const int need = (s->status & 0xE0) == 0xC0 ? 1 : 2;
        if (s->have < need) return;
        s->have = 0;
        if ((s->status & 0xF0) == 0x90 && s->data[1] != 0) s->strike = true;
    }
    static void Render(void* ctx, float* left, float* right, int frames) {
        auto* s = static_cast<Impulse_synth*>(ctx);
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        if (s->strike && frames > 0) left[0] = right[0] = 1.0f;
        s->strike = false;
    }
    static void Close(void* ctx) { delete static_cast<Impulse_synth*>(ctx); }
    static bool Open(int, Audio_synth* synth, std::string*) {
        synth->ctx = new Impulse_synth;
        synth->byte = Byte;
        synth->render = Render;
        synth->close = Close;
        return true;
    }
};

// The due time of every tick on which a note starts, once per tick.
struct Strike_times {
    std::vector<uint64_t> ns;
    Audio_device* device = nullptr;
    uint8_t status = 0;
    int have = 0;
    uint8_t key = 0;
    static void Byte(void* ctx, uint8_t b) {
        auto* s = static_cast<Strike_times*>(ctx);
        Audio_device_send(s->device, Midi_clock_origin_ns(), Midi_due_tick(), b);
        if (b >= 0x80) {
            s->status = b;
            s->have = 0;
            return;
        }
        if ((s->status & 0xF0) != 0x90) return;
        if (++s->have < 2) return;
        s->have = 0;
        if (b != 0 && (s->ns.empty() || s->ns.back() != Midi_due_ns())) s->ns.push_back(Midi_due_ns());
    }
};

void BM_receiver_audio(benchmark::State& state) {
    Jack_peer peer;
    if (!Start_peer(state, &peer)) return;
    setenv("CADNZ_AUDIO", "jack", 1);
    Strike_times strikes;
    int latency = 0;
    for (auto _ : state) {
        std::string why;
        strikes.device = Audio_device_open(Impulse_synth::Open, &why);
        if (!strikes.device) {
            state.SkipWithError(why.c_str());
            break;
        }
        latency = Audio_device_stats(strikes.device).latency_frames;
        // The stream's left output into the peer's audio input.
        bool connected = false;
        for (int i = 0; i < 200 && !connected; ++i) {
            if (const char** ports = jack_get_ports(peer.client, "^Cadenz[^:]*:", JACK_DEFAULT_AUDIO_TYPE,
                                                    JackPortIsOutput)) {
                connected = jack_connect(peer.client, ports[0], jack_port_name(peer.audio)) == 0;
                jack_free(ports);
            }
            if (!connected) usleep(10000);
        }
        usleep(500000);   // the stream's clock settles
        Timer_select_clock(Clock_kind::real_time);
        Devices_install(Link);
        Midi_out_add(Midi_sink{Strike_times::Byte, &strikes, false, Midi_delivery::at_time});
        Allow_realtime(false);
        Run_score(Score_path().c_str(), Watched_setup());
        Allow_realtime(true);
        Midi_out_remove(&strikes);
        Audio_device_close(strikes.device, false);
        Free_measures();
    }
    Report_errors(state, Jack_peer_sample_errors(peer, strikes.ns, latency), strikes.ns.size());
    Jack_peer_stop(&peer);
    unsetenv("CADNZ_AUDIO");
}
BENCHMARK(BM_receiver_audio)->Unit(benchmark::kSecond)->Iterations(1);
#endif

}  // namespace

// The scoring window draws into video memory only: a private headless runtime directory.
int main(int argc, char** argv) {
    Load_procs = Start_load(&argc, argv);
    return Run_benchmarks(argc, argv);
}
