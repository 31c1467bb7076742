// limiter.cpp: the peak limiter at the end of the mix. Each frame asks for the gain that
// brings its larger side to the ceiling (1 when it is below); the gain applied is the lowest
// asked over the next `window` frames, recovering toward 1 at a 20 ms time constant, then
// averaged over `window` frames. Any frame's gain is thus at most what it asked for, and
// changes are spread over the window: the output is the input delayed by window - 1 frames.
// While nothing asks for less than 1 the gain is exactly 1 and the output is the input.
#include <algorithm>
#include <cmath>

#include "audio/audio.h"

namespace {
constexpr float kCeiling = 0.89125094f;   // -1 dBFS
constexpr float kRecovered = 0.99884945f; // -0.01 dB: a gain this close to 1 is 1
constexpr int kMask = Audio_limiter::kRing - 1;
}  // namespace

void Audio_limiter_start(Audio_limiter& l, int rate) {
    l = Audio_limiter{};
    l.window = std::clamp(rate / 4000 + 1, 2, Audio_limiter::kRing / 2);
    l.recovery = float(1.0 - std::exp(-1.0 / (0.020 * rate)));
    l.box_sum = l.window;
    for (float& g : l.held) g = 1.0f;
}

int Audio_limiter_delay(const Audio_limiter& l) { return l.window - 1; }

void Audio_limiter_run(Audio_limiter& l, float* left, float* right, int frames) {
    const int w = l.window;
    for (int i = 0; i < frames; ++i) {
        const int64_t n = l.frame++;
        const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
        const float asked = peak > kCeiling ? kCeiling / peak : 1.0f;
        // The lowest gain asked over frames n - w + 1 .. n: a queue of frames whose asked
        // gains rise from front to back.
        while (l.tail != l.head && l.asked[(l.tail - 1) & kMask] >= asked) --l.tail;
        l.asked[l.tail & kMask] = asked;
        l.at[l.tail & kMask] = n;
        ++l.tail;
        if (l.at[l.head & kMask] <= n - w) ++l.head;
        const float lowest = l.asked[l.head & kMask];
        // The gain of frame n - w + 1: no higher than that, recovering from the last.
        float gain = l.last + (1.0f - l.last) * l.recovery;
        if (gain >= kRecovered) gain = 1.0f;
        gain = std::min(gain, lowest);
        l.last = gain;
        // Averaged over the window; exactly 1 while every gain in it is 1.
        const int slot = int(n & kMask);
        const float leaving = l.held[(n - w) & kMask];
        l.held[slot] = gain;
        l.reduced += (gain < 1.0f) - (leaving < 1.0f);
        l.box_sum += double(gain) - double(leaving);
        float applied = 1.0f;
        if (l.reduced == 0)
            l.box_sum = w;
        else
            applied = float(l.box_sum / w);
        l.lowest = std::min(l.lowest, applied);
        // The delayed frame out, the new one in.
        const float out_left = l.left[(n - w + 1) & kMask], out_right = l.right[(n - w + 1) & kMask];
        l.left[slot] = left[i];
        l.right[slot] = right[i];
        left[i] = out_left * applied;
        right[i] = out_right * applied;
    }
}
