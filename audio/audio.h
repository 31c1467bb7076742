// audio.h: sound out of the suite. A synthesizer (Audio_synth) turns MIDI bytes into stereo
// samples; this layer drives it either in real time, pulled by the sound system's callback
// (Audio_device: RtAudio on PulseAudio, ALSA or JACK), or in virtual time into a file
// (Audio_file: 16-bit WAV or 24-bit FLAC through libsndfile).
//
// Real time: the MIDI bytes reach the callback through a lock-free single-producer queue, each
// stamped with its player tick and the clock run it belongs to. The callback applies each byte
// at the sample where its tick falls plus a fixed latency (one period and half a
// millisecond), so a byte sent on its tick is in the queue before its period is rendered and
// takes effect mid-period, never at a buffer edge. The callback never allocates, locks or
// blocks. File: each byte is applied at its tick's sample exactly (the synthesizer renders up
// to that sample, then takes the byte), so a render is sample-accurate and the same on every
// run. Both end in the same peak limiter (below), so nothing leaves at full scale; a file
// has its delay taken off, the real-time output sounds it as latency.
//
// The libraries (RtAudio, FluidSynth, libsndfile) are loaded through platform/dynload.h when
// an output first needs them; no program links them. Every failure (no sound system, no
// device, no SoundFont, a library missing, a device lost while playing) is one line for the
// user, and playing goes on silently with its timing unchanged.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// ---- The synthesizer ----
// A plain record, so that any engine plugs in: the General MIDI synthesizer below, the FM
// module, a test tone. `byte` takes one MIDI byte (running status, system exclusive and all)
// that takes effect at the next sample rendered; `render` writes (does not add) `frames`
// samples of each side, full scale +-1.0. Both are called from one thread at a time (the audio
// callback's in real time) and must not allocate, lock or block. `close` frees the engine;
// null when there is nothing to free.
struct Audio_synth {
    void* ctx = nullptr;
    void (*byte)(void* ctx, uint8_t b) = nullptr;
    void (*render)(void* ctx, float* left, float* right, int frames) = nullptr;
    void (*close)(void* ctx) = nullptr;
    // Optional, for a file (virtual time), where the bytes are known before their samples are
    // needed. `byte_at` hands over a byte that takes effect at `frame` (frames from the first
    // rendered; never before a frame rendered or the last byte's), ahead of the render; false
    // when the synthesizer takes bytes only through `byte` (the caller then renders up to the
    // frame and calls `byte`); once true, true for every later byte. `until` says that no byte
    // comes before `frame`. The synthesizer may render ahead, on threads of its own, up to
    // the last such frame; `render` gives the frames with every byte handed over for them.
    bool (*byte_at)(void* ctx, uint64_t frame, uint8_t b) = nullptr;
    void (*until)(void* ctx, uint64_t frame) = nullptr;
};
// How far a file's render stays behind the bytes it hands over ahead, in frames: the
// stretch a synthesizer may render on its threads without waiting for the mix.
constexpr int kAudio_ahead = 1 << 16;

// Makes a synthesizer for `rate` Hz; false with a one-line `message` (no full stop).
using Synth_maker = bool (*)(int rate, Audio_synth* synth, std::string* message);

// ---- The General MIDI synthesizer (FluidSynth) ----
// The SoundFont: CADNZ_SOUNDFONT when set, else the first that exists of Debian's
// /usr/share/sounds/sf2/default-GM.sf2, FluidR3_GM.sf2 and TimGM6mb.sf2; empty when none is
// found. kGm_no_soundfont is the line for that case. Messages of this part end without a
// full stop; the caller says what happens instead.
std::string Gm_soundfont();
extern const char* const kGm_no_soundfont;
// Program changes, volume, pan, expression, sustain, pitch bend (range by RPN 0), pressure,
// All Notes Off and All Sound Off as General MIDI says; channel 10 plays drums. System
// exclusive messages are dropped (the FB-01's are not for it). FluidSynth starts a note at the
// edge of its 64-sample blocks; while it is silent its blocks are held back, so a note after
// silence starts on its exact sample, and a note while others sound at most 63 samples late.
bool Gm_synth_open(int rate, Audio_synth* synth, std::string* message);
// The same for a file, using the cores: the channels split over `parts` FluidSynth instances
// (1 to 8; channel c to instance c % parts, each with its own reverb and chorus), rendered by
// `workers` threads (1 to `parts`) and summed in a fixed order, so the render is the same on
// every run, for any number of workers, and whether the bytes come through `byte` or ahead
// through `byte_at`; it sounds as the one instance does, its samples differing by the order
// of the floating-point sums and, after an instance's own silence, by where its blocks fall
// (each instance is held while silent, as the one instance is while all is). Not for a
// callback: its render waits for the threads.
bool Gm_parallel_synth_open(int rate, int parts, int workers, Audio_synth* synth, std::string* message);
// The file's maker: on one core Gm_synth_open itself; else the bytes before the first
// samples choose: a score whose setup names five channels or more is rendered by the
// parallel synthesizer, on 8 instances with 8 cores or more, else on 4, with a worker a core,
// a smaller one by the one instance, bit for bit as Gm_synth_open renders it.
// Gm_file_workers, when above 0, stands for the cores (1: the one instance).
bool Gm_file_synth_open(int rate, Audio_synth* synth, std::string* message);
extern int Gm_file_workers;

// ---- The queue ----
// Single producer (the thread that plays), single consumer (the audio callback); fixed size,
// no allocation after creation. `run` numbers the clock runs (each start of the player's
// timer), so ticks of a new run are never taken for ticks of the last one.
struct Audio_event {
    uint32_t tick;
    uint8_t byte;
    uint8_t run;
};
constexpr uint32_t kAudio_queue_size = 1u << 16;   // events; a power of two
struct Audio_queue {
    Audio_event events[kAudio_queue_size];
    std::atomic<uint32_t> head{0};   // next to read, written by the consumer only
    std::atomic<uint32_t> tail{0};   // next to write, written by the producer only
};
bool Audio_queue_push(Audio_queue* q, Audio_event e);          // false when full
const Audio_event* Audio_queue_peek(Audio_queue* q);           // null when empty
void Audio_queue_pop(Audio_queue* q);

// ---- Real-time output ----
// CADNZ_AUDIO picks the system: pulse, alsa, jack or none (no sound, no message); unset or
// empty: the first of them that opens, in that order. CADNZ_AUDIO_DEVICE=NAME: the first
// output device whose name contains NAME (case-blind), else the system's default. 48 kHz
// stereo (the JACK server's rate on JACK), a period of 256 frames.
struct Audio_device;
constexpr int kAudio_rate = 48000;
// Below this peak (-90 dBFS, linear) the output is taken for silence: a release has rung out.
constexpr float kAudio_quiet = 3.1622777e-5f;
constexpr int kAudio_period = 256;

// Opens the system and the device, makes the synthesizer at the device's rate and starts the
// stream. Null with a one-line `message` when no device opens ("No sound device (ALSA: ...):
// playing silently. ..."), when the synthesizer cannot be made, or (message empty) for
// CADNZ_AUDIO=none. The synthesizer's own message gets ": playing silently." added.
Audio_device* Audio_device_open(Synth_maker make, std::string* message);
// The same without a sound system, for tests and benchmarks: nothing pulls the stream but
// Audio_device_period.
Audio_device* Audio_device_open_driven(Audio_synth synth, int rate, int period);

// Producer side. `origin_ns` is the CLOCK_MONOTONIC time of tick 0 of the player's clock run,
// 0 while the clock has never run (the byte then takes effect at once). A full queue (a
// stream that stopped pulling) drops the byte.
void Audio_device_send(Audio_device* d, uint64_t origin_ns, uint32_t tick, uint8_t b);
// True once when the stream stopped being pulled (device unplugged, server gone), with the
// one line to show; the device then takes no more bytes.
bool Audio_device_lost(Audio_device* d, std::string* message);
// Lets the notes' releases ring out (until the output stays below -90 dBFS, at most 3 s;
// `quick`: none), fades what is left over 10 ms, stops and closes the stream, frees the
// synthesizer.
void Audio_device_close(Audio_device* d, bool quick);
// From a signal handler: the same fade, waited for at most 50 ms; nothing is freed.
void Audio_device_hush(Audio_device* d);

// One period of the stream, as the callback runs it: the bytes due in it at their samples,
// the synthesizer rendered between them. `now_ns` is CLOCK_MONOTONIC at the callback's start;
// `underrun` tells that the system reported lost samples before this period (counted).
void Audio_device_period(Audio_device* d, float* left, float* right, int frames, uint64_t now_ns,
                         bool underrun);
struct Audio_device_figures {
    uint64_t periods = 0;
    uint64_t underruns = 0;
    uint64_t late = 0;          // bytes applied at a period's start because they came late
    int rate = 0, period = 0;   // as opened
    int latency_frames = 0;     // from a tick's time to its sample out (the limiter's delay in)
};
Audio_device_figures Audio_device_stats(Audio_device* d);

// ---- Rendering into a file ----
// The audio file formats, chosen by the name's extension (case-blind), in the order the
// usage text names them; anything else is a usage error (Audio_format_of gives null).
struct Audio_format {
    const char* extension;   // ".wav"
    const char* name;        // "WAV"
    int bits;                // of a sample
    int sndfile_format;      // libsndfile's container and sample encoding
};
extern const Audio_format kAudio_formats[2];
const Audio_format* Audio_format_of(const std::string& path);
// "FILE.wav or FILE.flac", "|.wav|.flac": each extension after `before`, joined by `between`
// and the last by `last`.
std::string Audio_format_list(const char* before, const char* between, const char* last);
bool Audio_file_kind(const std::string& path);
struct Audio_file;
// Renders into a private file beside `path`; null with a one-line message when libsndfile
// is missing, `path` names a FIFO or a device, or the directory cannot take the file.
// `longest_ticks` is the most the music can last: a WAV file that could pass the format's
// 4 GiB (its 32-bit sizes) is written as RF64, which has 64-bit sizes; a shorter one is a
// plain WAV. Should a WAV still grow past 4 GiB, it fails, never written with wrapped sizes.
Audio_file* Audio_file_open(const std::string& path, int rate, Audio_synth synth,
                            std::string* message, uint64_t longest_ticks = 0);
// The most bytes a 16-bit WAV file of `ticks` of music at `rate` can take, its tail included;
// true when they pass the 4 GiB that a WAV file's sizes can say.
uint64_t Audio_file_most_bytes(uint64_t ticks, int rate);
bool Audio_file_needs_rf64(uint64_t ticks, int rate);
// Scales the render by `db` decibels (before the limiter); before the first byte.
void Audio_file_gain(Audio_file* f, double db);
// Scales the render as a whole to the integrated loudness `lufs`, lowered where needed to
// keep its true peak at or below -1 dBTP: the bytes render first into a meter only (nothing
// is written) and are kept with their frames; at close they render again, on `again` (a
// synthesizer in the same state as the first), into the file with the gain found. Before the
// first byte; `again` is freed with the file.
void Audio_file_normalize(Audio_file* f, Audio_synth again, double lufs);
// Renders up to the sample of `tick` (ticks of 1405 / 1193182 s), then hands over `b`.
void Audio_file_send(Audio_file* f, uint32_t tick, uint8_t b);
// Renders the tail until a block of 10 ms peaks below -90 dBFS (at most 10 s), completes the
// file and puts it in place of `path` (keeping the mode of a file that stood there). False
// with a message when that fails; the private file is gone then. `keep` false, or `cancel`
// set (by a signal handler, even while the tail renders): the private file is removed and
// `path` untouched. Frees the synthesizer.
bool Audio_file_close(Audio_file* f, bool keep, std::string* message,
                      const std::atomic<bool>* cancel = nullptr);
// From a signal handler: removes the private file; nothing else.
void Audio_file_discard(Audio_file* f);

// ---- Loudness ----
// The integrated loudness of ITU-R BS.1770 (K-weighted, 400 ms blocks gated at -70 LUFS and
// at 10 LU below their mean) and the true peak (the signal interpolated to four times its
// rate), of a stereo signal fed in any number of pieces. For renders, not for a callback:
// it keeps a figure per 100 ms.
struct Loudness_biquad {
    double b0, b1, b2, a1, a2;
};
struct Loudness_meter {
    static constexpr int kTaps = 12;
    Loudness_biquad shelf{}, high_pass{};
    double state[2][8] = {};           // per side: the shelf's, then the high pass's
    double history[2][kTaps] = {};     // the last samples of each side, newest first
    int step_frames = 0, in_step = 0;
    double sum = 0;                    // of the current 100 ms step, both sides
    double peak = 0;                   // linear
    std::vector<double> steps;         // mean square (sides summed) of each 100 ms step
};
void Loudness_start(Loudness_meter& m, int rate);
void Loudness_add(Loudness_meter& m, const float* left, const float* right, int frames);
// LUFS; -inf when no block is louder than -70 LUFS.
double Loudness_integrated(const Loudness_meter& m);
// dBTP (dB of full scale); -inf for silence.
double Loudness_true_peak(const Loudness_meter& m);

// ---- The peak limiter ----
// At the end of the mix, real time and files alike: no sample leaves at or above -1 dBFS.
// The output is the input delayed by Audio_limiter_delay frames (a quarter millisecond);
// ahead of a louder peak the gain falls across that time, and recovers within 200 ms after
// it. Music that stays below -1 dBFS passes unchanged, bit for bit. Allocates nothing.
struct Audio_limiter {
    static constexpr int kRing = 128;    // frames kept; a power of two above twice the window
    int window = 2;                      // frames of look-ahead and of averaging
    float recovery = 0;                  // the part of the way back to 1 made each frame
    int64_t frame = 0;                   // frames taken
    float left[kRing] = {}, right[kRing] = {};   // the input not yet out
    float asked[kRing] = {};             // the queue of gains asked, and their frames
    int64_t at[kRing] = {};
    int64_t head = 0, tail = 0;
    float held[kRing] = {};              // the gains of the last `window` frames
    int reduced = 0;                     // how many of them are below 1
    double box_sum = 0;
    float last = 1.0f;
    float lowest = 1.0f;                 // the lowest gain applied so far (for the tests)
};
void Audio_limiter_start(Audio_limiter& l, int rate);
int Audio_limiter_delay(const Audio_limiter& l);
void Audio_limiter_run(Audio_limiter& l, float* left, float* right, int frames);
