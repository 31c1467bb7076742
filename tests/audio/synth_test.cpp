// synth_test.cpp: the audio layer in-process: the queue, the real-time period routine driven
// with a stand-in clock (bytes at their samples, late bytes, clock runs), and the General MIDI
// synthesizer on the tests' own SoundFont rendered into a file and read back (pitch, onsets to
// the sample) and fed the messages General MIDI defines (pitch bend, volume, pan, All Notes
// Off, drums, sysex); the installed SoundFont judged only for sound on every program and drums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/test_env.h"
#include "tests/support/test_soundfont.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

uint64_t Frame_of_tick(uint32_t tick, int rate) { return uint64_t(tick) * 1405 * rate / 1193182; }

// A synthesizer that sounds 1.0 from the first byte it takes: its onset is the byte's sample.
struct Step {
    bool on = false;
    int bytes = 0;
};
Audio_synth Step_synth(Step* s) {
    Audio_synth synth;
    synth.ctx = s;
    synth.byte = [](void* ctx, uint8_t) {
        static_cast<Step*>(ctx)->on = true;
        ++static_cast<Step*>(ctx)->bytes;
    };
    synth.render = [](void* ctx, float* l, float* r, int n) {
        for (int i = 0; i < n; ++i) l[i] = r[i] = static_cast<Step*>(ctx)->on ? 1.0f : 0.0f;
    };
    return synth;
}

int First_sounding(const float* x, int n) {
    for (int i = 0; i < n; ++i)
        if (x[i] != 0.0f) return i;
    return -1;
}

TEST(Audio_queue, Keeps_order_and_refuses_when_full) {
    auto* q = new Audio_queue;
    EXPECT_EQ(Audio_queue_peek(q), nullptr);
    uint32_t pushed = 0;
    while (Audio_queue_push(q, Audio_event{pushed, uint8_t(pushed), 0})) ++pushed;
    EXPECT_EQ(pushed, kAudio_queue_size);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(Audio_queue_peek(q), nullptr);
        EXPECT_EQ(Audio_queue_peek(q)->tick, i);
        Audio_queue_pop(q);
    }
    EXPECT_TRUE(Audio_queue_push(q, Audio_event{7, 7, 0}));   // room again, the index wraps
    delete q;
}

// The period routine with a clock of its own: frame 0 at time 1 s, periods exactly on time.
class Driven_device : public ::testing::Test {
protected:
    static constexpr int kRate = 48000, kPeriod = 256;
    static constexpr uint64_t kStart = 1000000000;
    Step step;
    Audio_device* d = nullptr;
    float left[kPeriod], right[kPeriod];
    int64_t done = 0;
    int64_t lost = 0;   // frames the device played that the stream never got
    void SetUp() override { d = Audio_device_open_driven(Step_synth(&step), kRate, kPeriod); }
    void TearDown() override { Audio_device_close(d, true); }
    uint64_t Now() const { return kStart + uint64_t(done + lost) * 1000000000 / kRate; }
    // Runs periods until the step sounds; its stream frame, or -1 within `periods`.
    int64_t Onset(int periods) {
        for (int p = 0; p < periods; ++p) {
            Audio_device_period(d, left, right, kPeriod, Now(), false);
            const int at = First_sounding(left, kPeriod);
            done += kPeriod;
            if (at >= 0) return done - kPeriod + at;
        }
        return -1;
    }
};

// A byte sent ahead of its time sounds at its tick's sample plus the fixed latency, inside
// a period; bytes before the clock ever ran take effect at once.
TEST_F(Driven_device, A_byte_sounds_at_its_tick_plus_the_latency) {
    const int latency = Audio_device_stats(d).latency_frames;
    EXPECT_EQ(latency, kPeriod + kRate / 2000 + kRate / 4000);   // the limiter's delay
    Audio_device_period(d, left, right, kPeriod, Now(), false);
    done += kPeriod;
    Audio_device_send(d, kStart, 100, 0x90);   // the clock run began at frame 0
    const int64_t onset = Onset(100);
    const int64_t tick_frame = std::llround(100 * 1405.0 * kRate / 1193182.0);
    EXPECT_EQ(onset, tick_frame + latency);
    EXPECT_NE(onset % kPeriod, 0) << "at a buffer edge";
    EXPECT_EQ(Audio_device_stats(d).late, 0u);
}

TEST_F(Driven_device, A_late_byte_takes_the_next_period_start_and_is_counted) {
    for (int p = 0; p < 20; ++p) Audio_device_period(d, left, right, kPeriod, Now(), false), done += kPeriod;
    Audio_device_send(d, kStart, 1, 0x90);   // due around frame 56 + latency, long past
    const int64_t period_start = done;
    const int limiter_delay = kRate / 4000;   // what the output lags the synthesizer by
    EXPECT_EQ(Onset(1), period_start + limiter_delay);
    EXPECT_EQ(Audio_device_stats(d).late, 1u);
}

// A period the sound server skipped (a lost JACK cycle) puts the stream's frames a period
// behind the time for good: within a window of periods frame 0 follows, and a byte sent
// after that sounds at its tick again, not a period late.
TEST_F(Driven_device, A_lost_period_is_followed_within_a_window) {
    for (int p = 0; p < 100; ++p) Audio_device_period(d, left, right, kPeriod, Now(), false), done += kPeriod;
    lost = kPeriod;
    for (int p = 0; p < 40; ++p) Audio_device_period(d, left, right, kPeriod, Now(), false), done += kPeriod;
    Audio_device_send(d, Now(), 30, 0x90);   // a run that starts now, the byte due at tick 30
    const int64_t expected = done + std::llround(30 * 1405.0 * kRate / 1193182.0) +
                             Audio_device_stats(d).latency_frames;
    EXPECT_LE(std::llabs(Onset(100) - expected), 1);
}

// A new clock run starts again at tick 0: its bytes are placed by its own origin, not taken
// for early ticks of the run before.
TEST_F(Driven_device, Each_clock_run_has_its_own_origin) {
    Audio_device_send(d, kStart, 0, 0x80);
    for (int p = 0; p < 400; ++p) Audio_device_period(d, left, right, kPeriod, Now(), false), done += kPeriod;
    step.on = false;
    Audio_device_period(d, left, right, kPeriod, Now(), false), done += kPeriod;   // the limiter's delay out
    const uint64_t second_run = Now() + 50000000;   // 50 ms from now
    Audio_device_send(d, second_run, 0, 0x90);
    const int64_t expected = done + std::llround(0.050 * kRate) + Audio_device_stats(d).latency_frames;
    EXPECT_LE(std::llabs(Onset(100) - expected), 1);
}

// ---- The General MIDI synthesizer into a file ----

// The frequency of the strongest component within `from`..`to` Hz of x[start, start + n), by
// a scan of the Hann-windowed spectrum in `step` Hz steps, then again around the peak found
// in steps a fiftieth as wide.
double Peak_frequency(const std::vector<float>& x, std::size_t start, std::size_t n, int rate,
                      double from, double to, double step = 0.5) {
    if (step < 0.005) return (from + to) / 2;
    double best = 0, best_f = 0;
    for (double f = from; f <= to; f += step) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n));
            const double phase = 2 * kPi * f * double(i) / rate;
            re += w * x[start + i] * std::cos(phase);
            im += w * x[start + i] * std::sin(phase);
        }
        if (re * re + im * im > best) best = re * re + im * im, best_f = f;
    }
    return Peak_frequency(x, start, n, rate, best_f - step, best_f + step, step / 50);
}

std::size_t First_above(const std::vector<float>& x, std::size_t from, float level) {
    for (std::size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) >= level) return i;
    return x.size();
}

// What the synthesizer hands the file, kept (left side): the samples before the file's
// 16-bit rounding, so an onset is its first sample that is not zero.
struct Recorder {
    Audio_synth inner;
    std::vector<float> left;
};
Audio_synth Recording(Recorder* r) {
    Audio_synth s;
    s.ctx = r;
    s.byte = [](void* ctx, uint8_t b) {
        auto* rec = static_cast<Recorder*>(ctx);
        rec->inner.byte(rec->inner.ctx, b);
    };
    s.render = [](void* ctx, float* l, float* rt, int n) {
        auto* rec = static_cast<Recorder*>(ctx);
        rec->inner.render(rec->inner.ctx, l, rt, n);
        rec->left.insert(rec->left.end(), l, l + n);
    };
    s.close = [](void* ctx) {
        auto* rec = static_cast<Recorder*>(ctx);
        rec->inner.close(rec->inner.ctx);
    };
    return s;
}

// A synthesizer that takes every byte and sounds nothing.
Audio_synth Silence() {
    Audio_synth s;
    s.byte = [](void*, uint8_t) {};
    s.render = [](void*, float* left, float* right, int frames) {
        for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.0f;
    };
    return s;
}

// A WAV file's sizes are 32 bits: a render whose music may pass 4 GiB (6.2 hours of 16-bit
// stereo at 48 kHz) is RF64 from its first byte, with its 64-bit data size right; a shorter
// one is a plain WAV. Only the length the file is opened for is long: it renders 0.1 s.
TEST(Audio_file_format, A_render_that_may_pass_4_gib_is_rf64_from_the_start) {
    struct Case {
        double hours;
        int rate;
        const char* magic;
    };
    const Case cases[] = {{0, 8000, "RIFF"},      {6.0, 48000, "RIFF"}, {6.3, 48000, "RF64"},
                          {1.5, 48000, "RIFF"},   {1.6, 192000, "RF64"}, {100, 8000, "RF64"}};
    Temp_dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hours) + " h at " + std::to_string(c.rate) + " Hz");
        const uint64_t ticks = uint64_t(c.hours * 3600 * 1193182 / 1405);
        EXPECT_EQ(Audio_file_needs_rf64(ticks, c.rate), std::string(c.magic) == "RF64");
        std::string why;
        Audio_file* f = Audio_file_open(dir.file("long.wav"), c.rate, Silence(), &why, ticks);
        ASSERT_NE(f, nullptr) << why;
        Audio_file_send(f, 85, 0xFE);   // 0.1 s
        const uint64_t frames = 85ull * 1405 * uint64_t(c.rate) / 1193182;
        ASSERT_TRUE(Audio_file_close(f, true, &why)) << why;
        const std::string wav = Read_file(dir.file("long.wav"));
        ASSERT_GT(wav.size(), 80u);
        EXPECT_EQ(wav.substr(0, 4), c.magic);
        if (wav.substr(0, 4) != "RF64") continue;
        // ds64: RIFF size, then data size, 64 bits each, low byte first.
        EXPECT_EQ(wav.substr(12, 4), "ds64");
        uint64_t data = 0;
        for (int i = 7; i >= 0; --i) data = data << 8 | uint8_t(wav[28 + i]);
        EXPECT_GE(data, frames * 4);   // the tail's silent block comes after
        EXPECT_EQ(wav.size() - data, wav.find("data") + 8);
    }
}

// CADNZ_SOUNDFONT as it was, put back at the end of the scope.
struct Kept_soundfont_choice {
    std::string value;
    bool set = false;
    Kept_soundfont_choice() {
        if (const char* v = std::getenv("CADNZ_SOUNDFONT")) value = v, set = true;
    }
    ~Kept_soundfont_choice() {
        if (set)
            setenv("CADNZ_SOUNDFONT", value.c_str(), 1);
        else
            unsetenv("CADNZ_SOUNDFONT");
    }
};

// The tests' own SoundFont, chosen for the test's time, whatever CADNZ_SOUNDFONT said.
class Own_soundfont : public ::testing::Test {
protected:
    Temp_dir dir;
    Kept_soundfont_choice kept;
    void SetUp() override { Use_test_soundfont(dir.path); }
};

class Gm_render : public Own_soundfont {
protected:
    Recorder recorder;
    // Renders (tick, bytes) events into a WAV file and reads its left channel back.
    std::vector<float> Render(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& events,
                              int rate) {
        std::string why;
        if (!Gm_synth_open(rate, &recorder.inner, &why)) {
            ADD_FAILURE() << why;
            return {};
        }
        Audio_file* f = Audio_file_open(dir.file("out.wav"), rate, Recording(&recorder), &why);
        EXPECT_NE(f, nullptr) << why;
        if (!f) return {};
        for (const auto& [tick, bytes] : events)
            for (uint8_t b : bytes) Audio_file_send(f, tick, b);
        EXPECT_TRUE(Audio_file_close(f, true, &why)) << why;
        const Wav_sound wav = Read_wav(dir.file("out.wav"));
        const std::vector<float>& left = wav.left;
        EXPECT_EQ(wav.rate, rate);
        EXPECT_EQ(left.size(), recorder.left.size());   // every frame rendered is in the file
        return left;
    }
};

// Program 80 (a lead in General MIDI), the test SoundFont's sine: its attack is instant, so
// its first sounding sample is its onset, and its pitch is exact.
TEST_F(Gm_render, One_note_sounds_at_its_pitch_from_its_tick) {
    constexpr int kRate = 48000;
    // A4 (440 Hz) from tick 100 for about 1.2 s.
    const std::vector<float> x =
        Render({{0, {0xC0, 80}}, {100, {0x90, 69, 100}}, {1100, {0x80, 69, 0}}}, kRate);
    ASSERT_GT(x.size(), std::size_t(kRate));
    const std::size_t onset = First_above(x, 0, 2.0f / 32768);
    const uint64_t due = Frame_of_tick(100, kRate);
    EXPECT_LE(std::llabs(int64_t(onset) - int64_t(due)), kRate / 1000) << onset << " vs " << due;
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    const double f = Peak_frequency(x, due + kRate / 10, kRate / 2, kRate, 420, 460);
    EXPECT_LT(std::fabs(1200 * std::log2(f / 440.0)), 0.5) << f << " Hz";
}

// Two notes a known number of ticks apart, the second after silence: their onsets are that
// far apart to the sample (FluidSynth's block edge is held back while it is silent).
TEST_F(Gm_render, Onsets_are_as_far_apart_as_their_ticks) {
    constexpr int kRate = 48000;
    const uint32_t first = 100, second = 100 + 10 * 849 + 37;
    const std::vector<float> x = Render({{0, {0xC0, 80}},
                                         {first, {0x90, 60, 100}},
                                         {first + 200, {0x80, 60, 0}},
                                         {second, {0x90, 60, 100}},
                                         {second + 200, {0x80, 60, 0}}},
                                        kRate);
    ASSERT_FALSE(x.empty());
    const std::vector<float>& exact = recorder.left;
    const std::size_t a = First_above(exact, 0, 1e-12f);
    const std::size_t b = First_above(exact, Frame_of_tick(second, kRate) - kRate / 100, 1e-12f);
    EXPECT_EQ(a, Frame_of_tick(first, kRate));
    EXPECT_EQ(int64_t(b - a), int64_t(Frame_of_tick(second, kRate) - Frame_of_tick(first, kRate)));
}

}  // namespace

// ---- General MIDI behaviour, byte by byte ----

// Renders `bytes` (all at the start) and then `seconds` of sound; both sides.
struct Stereo {
    std::vector<float> left, right;
};
Stereo Play_bytes(const std::vector<uint8_t>& bytes, double seconds, int rate = 48000) {
    Audio_synth s;
    std::string why;
    Stereo out;
    if (!Gm_synth_open(rate, &s, &why)) {
        ADD_FAILURE() << why;
        return out;
    }
    for (uint8_t b : bytes) s.byte(s.ctx, b);
    out.left.resize(std::size_t(seconds * rate));
    out.right.resize(out.left.size());
    for (std::size_t at = 0; at < out.left.size(); at += 1024) {
        const int n = int(std::min<std::size_t>(1024, out.left.size() - at));
        s.render(s.ctx, &out.left[at], &out.right[at], n);
    }
    s.close(s.ctx);
    return out;
}

double Energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) e += double(x[i]) * x[i];
    return e;
}

using Gm_messages = Own_soundfont;

TEST_F(Gm_messages, Behave_as_general_midi_says) {
    constexpr int kRate = 48000;
    const std::vector<uint8_t> lead = {0xC0, 80};   // the sine: steady, instant
    auto with = [&](std::vector<uint8_t> more) {
        std::vector<uint8_t> all = lead;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Stereo plain = Play_bytes(with({0x90, 69, 100}), 1.0);
    const double plain_left = Energy(plain.left, 0, kRate);
    ASSERT_GT(plain_left, 1.0);

    // Pitch bend 0x3000 (least significant 7 bits first), half the default range of 2
    // semitones up: A4 sounds as A#4 (FluidSynth's bend lands a cent flat of it).
    const Stereo bent = Play_bytes(with({0xE0, 0x00, 0x60, 0x90, 69, 100}), 1.0);
    const double f = Peak_frequency(bent.left, kRate / 10, kRate / 2, kRate, 445, 490);
    EXPECT_LT(std::fabs(1200 * std::log2(f / (440.0 * std::pow(2.0, 1 / 12.0)))), 2.0) << f;

    // Volume 0 silences the channel; pan hard left leaves the right side (nearly) silent.
    const Stereo quiet = Play_bytes(with({0xB0, 7, 0, 0x90, 69, 100}), 1.0);
    EXPECT_LT(Energy(quiet.left, 0, kRate), plain_left * 1e-4);
    const Stereo left = Play_bytes(with({0xB0, 10, 0, 0x90, 69, 100}), 1.0);
    EXPECT_LT(Energy(left.right, 0, kRate), Energy(left.left, 0, kRate) * 0.01);

    // All Notes Off (running status carries the controller message) ends the note with its
    // release: sound at first, silence a second later.
    const Stereo ended = Play_bytes(with({0x90, 69, 100, 0xB0, 0x7B, 0x00}), 2.0);
    EXPECT_LT(Energy(ended.left, kRate, 2 * kRate), plain_left * 1e-6);

    // Channel 10 plays drums (the click): a hit that fades within the second; the same key
    // on channel 1 is a tone of the lead that holds.
    const Stereo drum = Play_bytes({0x99, 38, 100}, 1.0);
    EXPECT_GT(Energy(drum.left, 0, kRate / 4), 0.01);
    EXPECT_LT(Energy(drum.left, kRate / 2, kRate), Energy(drum.left, 0, kRate / 2) * 0.05);
    const Stereo tone = Play_bytes(with({0x90, 38, 100}), 1.0);
    EXPECT_GT(Energy(tone.left, kRate / 2, kRate), Energy(tone.left, 0, kRate / 2) * 0.5);

    // System exclusive (an FB-01 message here) is dropped whole: its data bytes are no notes.
    const Stereo sysex = Play_bytes({0xF0, 0x43, 0x75, 0x00, 0x10, 0x21, 0x00, 0xF7}, 0.5);
    EXPECT_EQ(Energy(sysex.left, 0, kRate / 2), 0.0);
}

// What any General MIDI SoundFont must give, judged on the one installed: every program of
// bank 0 sounds, and channel 10 sounds its drums (a kick, a snare, a hi-hat).
TEST(Installed_soundfont, Sounds_every_program_and_drums_on_channel_10) {
    const Kept_soundfont_choice kept;
    unsetenv("CADNZ_SOUNDFONT");
    if (Gm_soundfont().empty()) GTEST_SKIP() << kGm_no_soundfont;
    constexpr int kRate = 22050, kFrames = kRate / 2, kHeld = kRate * 2 / 5;
    Audio_synth s;
    std::string why;
    ASSERT_TRUE(Gm_synth_open(kRate, &s, &why)) << why;
    std::vector<float> left(kFrames), right(kFrames);
    // Plays `bytes` (the last two a note on: status, key), the note held 0.4 s of 0.5, and
    // returns the energy of both sides; All Sound Off after it.
    auto energy = [&](std::vector<uint8_t> bytes) {
        const uint8_t channel = bytes[bytes.size() - 2] & 15, key = bytes.back();
        bytes.push_back(100);
        for (uint8_t b : bytes) s.byte(s.ctx, b);
        s.render(s.ctx, left.data(), right.data(), kHeld);
        for (uint8_t b : {uint8_t(0x80 | channel), key, uint8_t(0)}) s.byte(s.ctx, b);
        s.render(s.ctx, left.data() + kHeld, right.data() + kHeld, kFrames - kHeld);
        for (uint8_t b : {uint8_t(0xB0 | channel), uint8_t(120), uint8_t(0)}) s.byte(s.ctx, b);
        double e = 0;
        for (int i = 0; i < kFrames; ++i) e += double(left[i]) * left[i] + double(right[i]) * right[i];
        return e;
    };
    for (int program = 0; program < 128; ++program)
        EXPECT_GT(energy({0xC0, uint8_t(program), 0x90, 60}), 1e-3) << "program " << program;
    for (uint8_t key : {36, 38, 42}) EXPECT_GT(energy({0x99, key}), 1e-3) << "drum key " << int(key);
    s.close(s.ctx);
}
