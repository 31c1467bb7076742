// play_bench.cpp: playing a dense generated score of eight instruments (about 67 s) in real
// time to the built-in responder: each MIDI byte's send time against the ideal time of its
// tick on the timer's grid (p50, p99, max in us) and the CPU time per second of playing; and
// the same score exported in virtual time into a Standard MIDI File, in multiples of real time.
// `--load=N` runs N busy processes beside it; `realtime` says whether the playing thread got
// real-time scheduling.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/timer.h"
#include "player/play.h"
#include "player/player.h"
#include "tick/tick.h"

namespace {

int Load_procs = 0;   // busy processes beside the benchmark (--load=N)

std::string Score_path() {
    static const std::string path = [] {
        return Write_bench_file("PLAY.CDZ", Dense_score());
    }();
    return path;
}

uint64_t Now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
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
        t->ns.push_back(Now_ns());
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
                r->wall_before = Now_ns();
                return true;
            },
            &run);
        wall = double(Now_ns() - run.wall_before) / 1e9;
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
                r->before = Now_ns();
                r->w = Smf_open(r->file);
                Midi_out_add(Midi_sink{[](void* ctx, uint8_t b) { Smf_byte(static_cast<Smf_writer*>(ctx), b); },
                                       r->w});
                return true;
            },
            &run);
        ticks = run.ticks;
        Midi_out_remove(run.w);
        if (Smf_close(run.w) != 0) state.SkipWithError("the file was not written");
        seconds += double(Now_ns() - run.before) / 1e9;
        Free_measures();
    }
    const double music = double(ticks) * kTimerDivisor / kPitHz;
    state.counters["music_s"] = music;
    state.counters["x_real_time"] = music * double(state.iterations()) / seconds;
}
BENCHMARK(BM_export)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// The scoring window draws into video memory only: a private headless runtime directory.
int main(int argc, char** argv) {
    Load_procs = Start_load(&argc, argv);
    return Run_benchmarks(argc, argv);
}
