// audio_bench.cpp: the built-in sound's cost. BM_export_audio renders examples/BALLAD.CDZ and
// the dense eight-instrument score into WAV files as cadnzplay -o does, in multiples of real
// time, on the one FluidSynth instance and split over instances on the cores, side by side,
// and the dense score on the FM sound module. BM_callback plays the dense score's bytes through
// the real-time period routine (General MIDI, 48 kHz, 256 frames) on a simulated clock, bytes
// queued as the player would send them, and times each period: p50, p99 and max as a share
// of the period. BM_start compares the whole process cadnzplay -o FILE.mid with -o FILE.wav
// on a one-note score, side by side: the first must not pay for the audio libraries.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "bench/bench_support.h"
#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/timer.h"
#include "player/player.h"
#include "tick/tick.h"

extern char** environ;

namespace {

double Clock_s(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const std::string& Dense_path() {
    static const std::string path = Write_bench_file("DENSE.CDZ", Dense_score());
    return path;
}

// The score's run in virtual time with `outputs` behind the responder.
void Run_virtual(const std::string& score, const std::vector<Output_choice>& outputs) {
    Timer_select_clock(Clock_kind::virtual_time);
    std::string why;
    Devices_install(Link);
    if (!Midi_outputs_open(outputs, &why)) std::abort();
    Run_score(score.c_str(), Play_setup{});
    Midi_outputs_close();
    Free_measures();
}

// `workers` 1: the one FluidSynth instance; 0: the file's own choice (an instance per group
// of channels, a thread a core); `fm`: the FM sound module instead (as for an FB-01).
// x_real_time is against the thread's CPU time (the one-core cost), wall_x_real_time against
// the wall clock (what the user waits for).
void BM_export_audio(benchmark::State& state, bool dense, int workers, bool fm = false) {
    const std::string score = dense ? Dense_path() : std::string(CADNZ_SOURCE_DIR "/examples/BALLAD.CDZ");
    const std::string file = std::string(std::getenv("CADNZ_RUNTIME_DIR")) + "/OUT.WAV";
    if (!fm && Gm_soundfont().empty()) {
        state.SkipWithError(kGm_no_soundfont);
        return;
    }
    const Link_settings settings = Link;
    Link.fb01_messages = fm;
    Gm_file_workers = workers;
    double cpu = 0, wall = 0, audio = 0;
    for (auto _ : state) {
        const double before = Clock_s(CLOCK_THREAD_CPUTIME_ID), start = Clock_s(CLOCK_MONOTONIC);
        Run_virtual(score, {{Output_kind::audio, file, kAudio_rate}});
        cpu += Clock_s(CLOCK_THREAD_CPUTIME_ID) - before;
        wall += Clock_s(CLOCK_MONOTONIC) - start;
        struct stat st{};
        if (stat(file.c_str(), &st) != 0) state.SkipWithError("no file written");
        audio += double(st.st_size - 44) / 4 / kAudio_rate;   // 16-bit stereo frames
    }
    Gm_file_workers = 0;
    Link = settings;
    state.counters["audio_s"] = audio / double(state.iterations());
    state.counters["x_real_time"] = audio / cpu;
    state.counters["wall_x_real_time"] = audio / wall;
}
BENCHMARK_CAPTURE(BM_export_audio, ballad, false, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_export_audio, dense, true, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_export_audio, ballad_parallel, false, 0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_export_audio, dense_parallel, true, 0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_export_audio, dense_fm, true, 1, true)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The dense score's bytes with their ticks, as the player sends them.
struct Stamped {
    std::vector<uint32_t> ticks;
    std::vector<uint8_t> bytes;
    static void Byte(void* ctx, uint8_t b) {
        auto* s = static_cast<Stamped*>(ctx);
        s->ticks.push_back(Midi_clock());
        s->bytes.push_back(b);
    }
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_callback(benchmark::State& state) {
    if (Gm_soundfont().empty()) {
        state.SkipWithError(kGm_no_soundfont);
        return;
    }
    static Stamped stream;
    if (stream.bytes.empty()) {
        Timer_select_clock(Clock_kind::virtual_time);
        Devices_install(Link);
        Midi_out_add(Midi_sink{Stamped::Byte, &stream});
        Run_score(Dense_path().c_str(), Play_setup{});
        Midi_out_remove(&stream);
        Free_measures();
    }
    constexpr int kPeriod = kAudio_period;
    const double period_s = double(kPeriod) / kAudio_rate;
    const double tick_s = double(kTimerDivisor) / kPitHz;
    std::vector<double> share, cpu_share;   // of the period: wall time, the thread's CPU time
    for (auto _ : state) {
        Audio_synth synth;
        std::string why;
        if (!Gm_synth_open(kAudio_rate, &synth, &why)) std::abort();
        Audio_device* d = Audio_device_open_driven(synth, kAudio_rate, kPeriod);
        static float left[kPeriod], right[kPeriod];
        const uint64_t origin = 1000000000;   // the run's tick 0 is stream frame 0
        const uint32_t last = stream.ticks.back();
        size_t next = 0;
        for (uint64_t p = 0; double(p) * period_s < last * tick_s + 2; ++p) {
            const double now = double(p) * period_s;
            // What the player has sent by now: every byte whose tick has come.
            while (next < stream.bytes.size() && stream.ticks[next] * tick_s <= now)
                Audio_device_send(d, origin, stream.ticks[next], stream.bytes[next]), ++next;
            const double before = Clock_s(CLOCK_MONOTONIC);
            const double cpu_before = Clock_s(CLOCK_THREAD_CPUTIME_ID);
            Audio_device_period(d, left, right, kPeriod, origin + uint64_t(now * 1e9), false);
            cpu_share.push_back((Clock_s(CLOCK_THREAD_CPUTIME_ID) - cpu_before) / period_s);
            share.push_back((Clock_s(CLOCK_MONOTONIC) - before) / period_s);
            benchmark::DoNotOptimize(left[0]);
        }
        state.counters["late_bytes"] = double(Audio_device_stats(d).late);
        Audio_device_close(d, true);
    }
    state.counters["periods"] = double(share.size()) / double(state.iterations());
    state.counters["p50_percent"] = 100 * Percentile(share, 0.50);
    state.counters["p99_percent"] = 100 * Percentile(share, 0.99);
    state.counters["max_percent"] = 100 * *std::max_element(share.begin(), share.end());
    state.counters["cpu_p99_percent"] = 100 * Percentile(cpu_share, 0.99);
    state.counters["cpu_max_percent"] = 100 * *std::max_element(cpu_share.begin(), cpu_share.end());
}
BENCHMARK(BM_callback)->Unit(benchmark::kSecond)->Iterations(1);

// One whole cadnzplay process; its wall time.
double Run_cadnzplay(const std::string& out, const std::string& score) {
    std::string program = std::string(CADNZ_BIN_DIR) + "/cadnzplay";
    char* argv[] = {program.data(), const_cast<char*>("-o"), const_cast<char*>(out.c_str()),
                    const_cast<char*>(score.c_str()), nullptr};
    const double before = Clock_s(CLOCK_MONOTONIC);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return Clock_s(CLOCK_MONOTONIC) - before;
}

void BM_start(benchmark::State& state) {
    const std::string dir = std::getenv("CADNZ_RUNTIME_DIR");
    const std::string score = Write_bench_file("ONE.CDZ", "Q0\n");
    std::vector<double> mid, wav;
    for (auto _ : state) {
        mid.push_back(Run_cadnzplay(dir + "/ONE.MID", score));
        wav.push_back(Run_cadnzplay(dir + "/ONE.WAV", score));
    }
    state.counters["mid_ms"] = 1000 * Percentile(mid, 0.5);
    state.counters["wav_ms"] = 1000 * Percentile(wav, 0.5);
}
BENCHMARK(BM_start)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return Run_benchmarks(argc, argv); }
