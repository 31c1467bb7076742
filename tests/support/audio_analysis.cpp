// audio_analysis.cpp: zero crossings, an iterative radix-2 transform, levels.
#include "tests/support/audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "tests/support/test_env.h"

// Measures sound either straight from the samples, by zero crossings and root mean square, or
// through a Hann-windowed radix-2 transform. Peak_frequency and Magnitude_near each compute the
// spectrum afresh and convert between hertz and bin numbers with rate / size. Read_wav turns a WAV
// file into float vectors of the kind the measuring functions take. The functions share no state,
// so they can be called in any order.
double Zero_crossing_frequency(const std::vector<float>& x, double rate) {
    double first = -1, last = -1;
    long count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Places the crossing on the straight line between both samples: -0.25 at index 9 and
            // 0.75 at index 10 give 9.25. The divisor is above zero because the first sample is
            // negative and the second is not.
            const double at = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = at;
            last = at;
            ++count;
        }
    }
    // Crossings enclose one period fewer than their count: 5 crossings from 10 to 410 at 48000 Hz
    // give 4 * 48000 / 400 = 480 Hz.
    return count < 2 ? 0.0 : double(count - 1) * rate / (last - first);
}

std::vector<double> Magnitude_spectrum(const std::vector<float>& x, std::size_t& size) {
    // Takes the largest power of two that fits: 1000 samples give 512, and the rest are ignored.
    size = 1;
    while (size * 2 <= x.size()) size *= 2;
    std::vector<std::complex<double>> a(size);
    for (std::size_t i = 0; i < size; ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(size)));
    // Puts the input in bit-reversed order, which the in-place passes below need. j counts with
    // its carry running from the top bit down: for size 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping
    // when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 into one of len, with wk stepping through
    // the roots of unity. Both old values are held in u and v before either place is overwritten.
    for (std::size_t len = 2; len <= size; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / double(len));
        for (std::size_t i = 0; i < size; i += len) {
            std::complex<double> wk = 1;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> m(size / 2);
    // The factor 4 makes up for the half of the spectrum left out and for the Hann window's mean
    // of 0.5, so a sine centred on a bin reads as its amplitude. A constant level reads double in
    // bin 0.
    for (std::size_t i = 0; i < size / 2; ++i) m[i] = std::abs(a[i]) * 4.0 / double(size);
    return m;
}

double Peak_frequency(const std::vector<float>& x, double rate, double lo, double hi) {
    std::size_t size = 0;
    const std::vector<double> m = Magnitude_spectrum(x, size);
    const double bin = rate / double(size);
    // Starting at bin 1 or above guarantees the left neighbour m[best - 1] used below.
    std::size_t best = std::max<std::size_t>(1, std::size_t(lo / bin));
    for (std::size_t i = best; i + 1 < m.size() && double(i) * bin <= hi; ++i)
        if (m[i] > m[best]) best = i;
    if (best + 1 >= m.size()) return double(best) * bin;
    const double a = m[best - 1], b = m[best], c = m[best + 1];
    // Vertex of the parabola through three bins: 1, 3, 2 give 0.5 * (1 - 2) / -3, a shift of about
    // +0.17 bin. Three values in a line have no vertex and leave the bin centre.
    const double shift = (a - 2 * b + c) == 0 ? 0 : 0.5 * (a - c) / (a - 2 * b + c);
    return (double(best) + shift) * bin;
}

double Magnitude_near(const std::vector<float>& x, double rate, double hertz, double width) {
    std::size_t size = 0;
    const std::vector<double> m = Magnitude_spectrum(x, size);
    const double bin = rate / double(size);
    // The energy of the bins near `hertz`: a Hann window spreads a sine of amplitude A over
    // its main lobe with magnitudes whose squares sum to 1.5 A^2 wherever it falls between bins.
    double energy = 0;
    for (std::size_t i = std::size_t(std::max(0.0, (hertz - width) / bin));
         i < m.size() && double(i) * bin <= hertz + width; ++i)
        energy += m[i] * m[i];
    // A sine centred on a bin shows as 0.5, 1, 0.5 times its amplitude; the squares add up to 1.5,
    // so the division gives back 1.
    return std::sqrt(energy / 1.5);
}

double Rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    to = std::min(to, x.size());
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

double Decibels(double amplitude) { return 20 * std::log10(amplitude); }

Wav_sound Read_wav(const std::string& path) {
    const std::string bytes = Read_file(path);
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the higher bits.
    auto u16 = [&](std::size_t i) { return unsigned(uint8_t(bytes[i])) | unsigned(uint8_t(bytes[i + 1])) << 8; };
    auto u32 = [&](std::size_t i) { return uint32_t(u16(i)) | uint32_t(u16(i + 2)) << 16; };
    Wav_sound w;
    int rate = 0, channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = u32(at + 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            channels = int(u16(at + 10));
            rate = int(u32(at + 12));
            bits = int(u16(at + 22));
        }
        // Samples are taken once a fmt chunk before this one has announced 16-bit stereo;
        // otherwise the result stays empty with rate 0.
        if (id == "data" && channels == 2 && bits == 16) {
            w.rate = rate;
            // Bounded by both the chunk and the file, so a file cut short yields the whole frames
            // it still holds.
            for (std::size_t i = at + 8; i + 4 <= at + 8 + size && i + 4 <= bytes.size(); i += 4) {
                w.left.push_back(float(int16_t(u16(i))) / 32768.0f);
                w.right.push_back(float(int16_t(u16(i + 2))) / 32768.0f);
            }
            break;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return w;
}
