// audio_analysis.h: measurements on rendered audio for the sound tests: frequency by zero
// crossings, spectrum peaks by a windowed Fourier transform, levels in decibels.
#pragma once
#include <string>
#include <vector>

// Frequency in Hz of a periodic signal from its rising zero crossings (interpolated), over the
// whole signal; 0 when fewer than two crossings.
double Zero_crossing_frequency(const std::vector<float>& x, double rate);
// Magnitude spectrum of the first power-of-two frames of x (Hann window); bin i is
// i * rate / size Hz. `size` returns the transform length.
std::vector<double> Magnitude_spectrum(const std::vector<float>& x, std::size_t& size);
// The strongest peak in lo..hi Hz, refined by parabolic interpolation, in Hz.
double Peak_frequency(const std::vector<float>& x, double rate, double lo, double hi);
// The amplitude of what the spectrum holds within +-width Hz of `hertz` (a sine's amplitude).
double Magnitude_near(const std::vector<float>& x, double rate, double hertz, double width = 20);
// Root mean square of frames [from, to) and the same in decibels (-inf for silence).
double Rms(const std::vector<float>& x, std::size_t from, std::size_t to);
double Decibels(double amplitude);

// The samples of a 16-bit stereo WAV file as floats (full scale 1.0), by its chunks; empty
// sides and rate 0 for a file that is no such WAV.
struct Wav_sound {
    int rate = 0;
    std::vector<float> left, right;
};
Wav_sound Read_wav(const std::string& path);
