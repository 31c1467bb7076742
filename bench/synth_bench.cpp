// synth_bench.cpp: rendering speed of the FM chip with all eight channels sounding at 48 kHz,
// as a multiple of real time (`x_real_time`), for each algorithm and for a mix of all eight.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_support.h"
#include "synth/synth.h"

namespace {

constexpr double kRate = 48000;
constexpr int kPeriod = 256;   // frames per render call, as an audio callback asks

// Eight notes of a chord, every operator keyed and audible, the LFO swinging pitch and level;
// algorithm `algorithm`, or channel c's own algorithm c when it is negative.
void Sound_chord(Fm_chip& chip, int algorithm) {
    Fm_reset(chip, kRate);
    Fm_write(chip, kFm_lfo_frequency, 0xC8);
    Fm_write(chip, kFm_lfo_wave, 2);
    Fm_write(chip, kFm_lfo_depth, 40);
    Fm_write(chip, kFm_lfo_depth, 0x80 | 30);
    for (int c = 0; c < kFm_channels; ++c) {
        Fm_write(chip, uint8_t(kFm_channel_control + c), uint8_t(0xC0 | 5 << 3 | (algorithm < 0 ? c : algorithm)));
        Fm_write(chip, uint8_t(kFm_modulation_sensitivity + c), 0x31);
        for (int k = 1; k <= kFm_operators; ++k) {
            Fm_write(chip, Fm_operator_register(kFm_dt1_mul, c, k), uint8_t(k));
            Fm_write(chip, Fm_operator_register(kFm_total_level, c, k), k == 4 ? 8 : 30);
            Fm_write(chip, Fm_operator_register(kFm_ks_ar, c, k), 28);
            Fm_write(chip, Fm_operator_register(kFm_am_d1r, c, k), 0x80 | 2);
            Fm_write(chip, Fm_operator_register(kFm_d1l_rr, c, k), 0x17);
        }
        uint8_t code = 0, fraction = 0;
        Fm_note_to_key(48 + 4 * c, code, fraction);
        Fm_write(chip, uint8_t(kFm_key_code + c), code);
        Fm_write(chip, uint8_t(kFm_key_fraction + c), fraction);
        Fm_write(chip, kFm_key_on, uint8_t(0x78 | c));
    }
}

void BM_render_eight_notes(benchmark::State& state) {
    Fm_chip chip;
    Sound_chord(chip, int(state.range(0)));
    std::vector<float> left(kPeriod), right(kPeriod);
    for (auto _ : state) {
        Fm_render(chip, left.data(), right.data(), kPeriod);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const double audio_seconds = double(state.iterations()) * kPeriod / kRate;
    state.counters["x_real_time"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_render_eight_notes)->DenseRange(-1, 7)->ArgName("algorithm");

}  // namespace

int main(int argc, char** argv) { return Run_benchmarks(argc, argv); }
