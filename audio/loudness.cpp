// loudness.cpp: the loudness meter of ITU-R BS.1770: each side K-weighted (a high shelf of
// +4 dB above about 1.7 kHz, then a high pass at 38 Hz, both made for the rate), mean squares
// summed over 100 ms steps, 400 ms blocks gated at -70 LUFS and 10 LU below their mean; the
// true peak from the signal interpolated to four times its rate.
#include <cmath>
#include <numbers>

#include "audio/audio.h"

namespace {

// A biquad with a0 = 1: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
Loudness_biquad Shelf(double rate) {
    const double k = std::tan(std::numbers::pi * 1681.974450955533 / rate);
    const double q = 0.7071752369554196, vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416), a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}
Loudness_biquad High_pass(double rate) {
    const double k = std::tan(std::numbers::pi * 38.13547087602444 / rate);
    const double q = 0.5003270373238773, a0 = 1.0 + k / q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

double Filter(const Loudness_biquad& f, double* state, double x) {
    const double y = f.b0 * x + f.b1 * state[0] + f.b2 * state[1] - f.a1 * state[2] - f.a2 * state[3];
    state[1] = state[0];
    state[0] = x;
    state[3] = state[2];
    state[2] = y;
    return y;
}

// Interpolation to 4x for the true peak: a Hann-windowed sinc of 12 taps a phase.
constexpr int kPhases = 4, kTaps = Loudness_meter::kTaps;
struct Interpolator {
    double h[kPhases][kTaps];
    Interpolator() {
        for (int p = 0; p < kPhases; ++p)
            for (int k = 0; k < kTaps; ++k) {
                const double t = (k - kTaps / 2 + 1) - double(p) / kPhases;   // in input samples
                const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * t / (kTaps / 2));
                h[p][k] = t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t) * w;
            }
    }
};

double Block_loudness(double mean_square) { return -0.691 + 10.0 * std::log10(mean_square); }

}  // namespace

void Loudness_start(Loudness_meter& m, int rate) {
    m = Loudness_meter{};
    m.step_frames = rate / 10;
    m.shelf = Shelf(rate);
    m.high_pass = High_pass(rate);
}

void Loudness_add(Loudness_meter& m, const float* left, const float* right, int frames) {
    static const Interpolator kInterpolator;
    for (int i = 0; i < frames; ++i) {
        const float side[2] = {left[i], right[i]};
        for (int c = 0; c < 2; ++c) {
            const double y = Filter(m.high_pass, m.state[c] + 4, Filter(m.shelf, m.state[c], side[c]));
            m.sum += y * y;
            double* history = m.history[c];
            for (int k = kTaps - 1; k > 0; --k) history[k] = history[k - 1];
            history[0] = side[c];
            for (int p = 0; p < kPhases; ++p) {
                double v = 0;
                for (int k = 0; k < kTaps; ++k) v += kInterpolator.h[p][k] * history[k];
                m.peak = std::max(m.peak, std::fabs(v));
            }
        }
        if (++m.in_step == m.step_frames) {
            m.steps.push_back(m.sum / m.step_frames);
            m.sum = 0;
            m.in_step = 0;
        }
    }
}

double Loudness_integrated(const Loudness_meter& m) {
    // 400 ms blocks: four steps each, one step apart; their mean squares.
    std::vector<double> blocks;
    for (std::size_t i = 3; i < m.steps.size(); ++i)
        blocks.push_back((m.steps[i - 3] + m.steps[i - 2] + m.steps[i - 1] + m.steps[i]) / 4.0);
    auto mean_above = [&](double gate) {
        double sum = 0;
        int count = 0;
        for (double z : blocks)
            if (z > 0 && Block_loudness(z) > gate) sum += z, ++count;
        return count ? sum / count : 0.0;
    };
    const double absolute = mean_above(-70.0);
    if (absolute == 0) return -INFINITY;
    const double relative = mean_above(Block_loudness(absolute) - 10.0);
    return Block_loudness(relative);
}

double Loudness_true_peak(const Loudness_meter& m) { return 20.0 * std::log10(m.peak); }
