// level_test.cpp: the level of what the suite sounds: the loudness meter on sines of known
// level; the shipped examples, through the General MIDI synthesizer (the installed SoundFont)
// and the FM sound module, at a listener's loudness, the two within 1.5 dB of each other, and
// untouched by the peak limiter; the limiter itself on overloads (no sample at full scale,
// its delay exact, its recovery) and on what stays below its ceiling (bit for bit); the
// General MIDI render split over instances: the same bits on every run and for any number
// of threads, and the sound of the one instance.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "devices/devices.h"
#include "platform/timer.h"
#include "sound/sound.h"
#include "tests/support/child.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/test_env.h"

namespace {

struct Stereo {
    std::vector<float> left, right;
};

Stereo Sine(double hertz, double amplitude, double seconds, int rate) {
    Stereo s;
    for (int i = 0; i < int(seconds * rate); ++i) {
        const float v = float(amplitude * std::sin(2 * std::numbers::pi * hertz * i / rate));
        s.left.push_back(v);
        s.right.push_back(v);
    }
    return s;
}

struct Level {
    double lufs, true_peak;
};
Level Measure(const Stereo& s, int rate) {
    Loudness_meter m;
    Loudness_start(m, rate);
    Loudness_add(m, s.left.data(), s.right.data(), int(s.left.size()));
    return {Loudness_integrated(m), Loudness_true_peak(m)};
}

// A 1 kHz sine on both sides reads its peak level in LUFS (the K-weighting adds 0.69 dB at
// 1 kHz, the -0.691 takes it back, the two sides add 3 dB to one side's mean square of half
// the peak's square); its true peak is its peak. The gates: silence around a tone leaves its
// loudness alone, and a tone 20 dB down for a short time does not pull it down.
TEST(Loudness_meter, Reads_sines_of_known_level) {
    for (int rate : {44100, 48000}) {
        for (double db : {-3.0, -20.0, -40.0}) {
            const Level l = Measure(Sine(1000, std::pow(10.0, db / 20), 5.0, rate), rate);
            EXPECT_NEAR(l.lufs, db, 0.1) << rate << " Hz, " << db << " dB";
            EXPECT_NEAR(l.true_peak, db, 0.05) << rate << " Hz, " << db << " dB";
        }
    }
    constexpr int kRate = 48000;
    Stereo gated = Sine(1000, 0.1, 4.0, kRate);
    const Stereo quiet = Sine(1000, 0.001, 1.0, kRate);   // -60 dB: below the relative gate
    gated.left.insert(gated.left.begin(), quiet.left.begin(), quiet.left.end());
    gated.right.insert(gated.right.begin(), quiet.right.begin(), quiet.right.end());
    gated.left.resize(gated.left.size() + 3 * kRate, 0.0f);
    gated.right.resize(gated.right.size() + 3 * kRate, 0.0f);
    // The blocks across the tone's ends (a quarter, half and three quarters of it) pass the
    // relative gate: 40 blocks' worth of the tone in 43 blocks.
    EXPECT_NEAR(Measure(gated, kRate).lufs, -20.0 + 10 * std::log10(40.0 / 43.0), 0.02);
    // A sine at a quarter of the rate, sampled off its crests: the true peak finds them.
    Stereo off_crest;
    for (int i = 0; i < kRate; ++i) {
        const float v = float(0.5 * std::sin(std::numbers::pi / 2 * i + std::numbers::pi / 4));
        off_crest.left.push_back(v);
        off_crest.right.push_back(v);
    }
    EXPECT_NEAR(Measure(off_crest, kRate).true_peak, 20 * std::log10(0.5), 0.3);
}

// ---- The peak limiter ----

Stereo Limited(Stereo s, int rate, Audio_limiter* out = nullptr) {
    Audio_limiter l;
    Audio_limiter_start(l, rate);
    for (std::size_t at = 0; at < s.left.size(); at += 256) {
        const int n = int(std::min<std::size_t>(256, s.left.size() - at));
        Audio_limiter_run(l, &s.left[at], &s.right[at], n);
    }
    if (out) *out = l;
    return s;
}

TEST(Peak_limiter, Passes_what_stays_below_its_ceiling_bit_for_bit_only_delayed) {
    constexpr int kRate = 48000;
    const Stereo in = Sine(441, 0.89, 1.0, kRate);   // just below -1 dBFS
    Audio_limiter l;
    const Stereo out = Limited(in, kRate, &l);
    const int delay = Audio_limiter_delay(l);
    EXPECT_EQ(delay, kRate / 4000);
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        const float expected = i < std::size_t(delay) ? 0.0f : in.left[i - std::size_t(delay)];
        ASSERT_EQ(out.left[i], expected) << i;
    }
    EXPECT_EQ(l.lowest, 1.0f);
}

// A burst 20 dB over full scale amid a quiet tone: nothing leaves at or above -1 dBFS; the
// gain falls before the burst arrives (the quiet tone's level in front of it is lowered), and
// within 200 ms of the burst's end the tone passes unchanged again.
TEST(Peak_limiter, Holds_an_overload_below_full_scale_and_recovers_within_200_ms) {
    constexpr int kRate = 48000;
    Stereo in = Sine(1000, 0.25, 1.0, kRate);
    const std::size_t from = kRate / 4, to = kRate / 4 + kRate / 10;
    for (std::size_t i = from; i < to; ++i) in.left[i] *= 40.0f, in.right[i] *= -40.0f;
    Audio_limiter l;
    const Stereo out = Limited(in, kRate, &l);
    const std::size_t delay = std::size_t(Audio_limiter_delay(l));
    float peak = 0;
    for (std::size_t i = 0; i < out.left.size(); ++i) peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
    EXPECT_LE(peak, 0.8913f);
    EXPECT_LT(l.lowest, 0.1f);
    for (std::size_t i = to + kRate / 5 + delay; i < out.left.size(); ++i)
        ASSERT_EQ(out.left[i], in.left[i - delay]) << "not recovered " << double(i - to - delay) / kRate << " s after";
}

// Eight notes at velocity 127 on one instrument (the factory configuration, "Poly 8") on
// every voice of its bank, as stored and with each algorithm in turn (all four operators at
// their levels): the FM module's sum goes far past full scale, the mix keeps every sample
// below -1 dBFS.
// The loudest output of the chip before the limiter and the loudest after it, of eight notes at
// velocity 127 held for 1 s and let go for 0.5 s on each of the 48 voices, under its own
// algorithm (-1) or under `algorithm`.
struct Loudest {
    float in = 0, out = 0;
    int voice = 0;   // of the loudest output
};
Loudest Eight_loud_notes(int algorithm) {
    constexpr int kRate = 48000, kPiece = 256;
    auto m = std::make_unique<Fb01_model>();
    float left[kPiece], right[kPiece];
    Loudest loudest;
    for (int voice = 0; voice < 48; ++voice) {
        Fb01_reset(*m, kRate);
        const unsigned bank = Get_field(m->current, Ins_bank(1));
        uint8_t* stored = m->banks[bank] + kBankHeaderSize + kVoiceSize * voice;
        if (algorithm >= 0) {
            Voice v;
            std::memcpy(v.bytes, stored, kVoiceSize);
            Set_field(v, Vce_algorithm, unsigned(algorithm));
            Set_carrier_flags(v);
            std::memcpy(stored, v.bytes, kVoiceSize);
        }
        for (uint8_t b : {uint8_t(0xC0), uint8_t(voice)}) Fb01_byte(*m, b);
        for (int key = 48; key < 80; key += 4)
            for (uint8_t b : {uint8_t(0x90), uint8_t(key), uint8_t(127)}) Fb01_byte(*m, b);
        Audio_limiter l;
        Audio_limiter_start(l, kRate);
        for (int at = 0; at < kRate * 3 / 2; at += kPiece) {
            if (at == kRate)
                for (int key = 48; key < 80; key += 4)
                    for (uint8_t b : {uint8_t(0x80), uint8_t(key), uint8_t(0)}) Fb01_byte(*m, b);
            Fb01_render(*m, left, right, kPiece);
            for (int i = 0; i < kPiece; ++i) loudest.in = std::max({loudest.in, std::fabs(left[i]), std::fabs(right[i])});
            Audio_limiter_run(l, left, right, kPiece);
            for (int i = 0; i < kPiece; ++i) {
                const float out = std::max(std::fabs(left[i]), std::fabs(right[i]));
                if (out > loudest.out) loudest = {loudest.in, out, voice};
            }
        }
    }
    return loudest;
}

// Each algorithm on a thread of its own: 648 s of the chip's sound in all, which the
// sanitizers' build would otherwise take minutes over.
TEST(Peak_limiter, Keeps_eight_loud_fm_notes_below_full_scale_on_every_voice_and_algorithm) {
    Loudest results[9];
    std::vector<std::thread> threads;
    for (int algorithm = -1; algorithm < 8; ++algorithm)
        threads.emplace_back([&results, algorithm] { results[algorithm + 1] = Eight_loud_notes(algorithm); });
    for (std::thread& t : threads) t.join();
    float loudest_in = 0;
    for (int algorithm = -1; algorithm < 8; ++algorithm) {
        const Loudest& r = results[algorithm + 1];
        EXPECT_LE(r.out, 0.8913f) << "voice " << r.voice + 1 << ", algorithm " << algorithm;
        loudest_in = std::max(loudest_in, r.in);
    }
    EXPECT_GT(loudest_in, 2.0f);   // the overload was there
}

// ---- The examples at a listener's level ----

struct Timed_byte {
    uint32_t tick;
    uint8_t byte;
};

// The bytes a score sends, from cadnzplay's event log ("<tick> <byte> ...").
std::vector<Timed_byte> Events_of(const std::string& score, const char* synthesizer, const std::string& dir) {
    const Child_result r = Run_child("cadnzplay", {"--events", score}, {{"MIDI-SYNTHESIZER", synthesizer}}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Timed_byte> events;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        uint32_t tick = 0;
        words >> tick;
        std::string hex;
        while (words >> hex) events.push_back({tick, uint8_t(std::strtoul(hex.c_str(), nullptr, 16))});
    }
    return events;
}

// The FM sound module at its factory state, as the export makes it.
Audio_synth Fm_module(int rate) {
    auto* m = new Fb01_model;
    Fb01_reset(*m, rate);
    Audio_synth s;
    s.ctx = m;
    s.byte = [](void* ctx, uint8_t b) { Fb01_byte(*static_cast<Fb01_model*>(ctx), b); };
    s.render = [](void* ctx, float* l, float* r, int n) { Fb01_render(*static_cast<Fb01_model*>(ctx), l, r, n); };
    s.close = [](void* ctx) { delete static_cast<Fb01_model*>(ctx); };
    return s;
}

// The synthesizer's output for the events, each byte at its tick's sample, and 10 s after
// the last; no limiter. Rendered in the pieces a file export renders (up to 1024 frames
// between bytes, 10 ms blocks after the last), as the synthesizers' blocks follow them.
Stereo Render_plain(Audio_synth s, const std::vector<Timed_byte>& events, int rate) {
    Stereo out;
    auto render_to = [&](std::size_t frames, std::size_t piece) {
        while (out.left.size() < frames) {
            const std::size_t at = out.left.size(), n = std::min(piece, frames - at);
            out.left.resize(at + n);
            out.right.resize(at + n);
            s.render(s.ctx, &out.left[at], &out.right[at], int(n));
        }
    };
    for (const Timed_byte& e : events) {
        render_to(std::size_t(uint64_t(e.tick) * kTick_divisor * uint64_t(rate) / kPitHz), 1024);
        s.byte(s.ctx, e.byte);
    }
    render_to(out.left.size() + std::size_t(10 * rate), std::size_t(rate / 100));
    s.close(s.ctx);
    return out;
}

// The same render with the bytes handed over ahead (Audio_synth::byte_at), as a file does,
// the render following in odd pieces up to 5,000 frames behind and the tail let run on: the
// same frames as Render_plain.
Stereo Render_ahead(Audio_synth s, const std::vector<Timed_byte>& events, int rate) {
    Stereo out;
    auto render_to = [&](std::size_t frames) {
        while (out.left.size() < frames) {
            const std::size_t at = out.left.size(), n = std::min<std::size_t>(777, frames - at);
            out.left.resize(at + n);
            out.right.resize(at + n);
            s.render(s.ctx, &out.left[at], &out.right[at], int(n));
        }
    };
    uint64_t frame = 0;
    for (const Timed_byte& e : events) {
        frame = uint64_t(e.tick) * kTick_divisor * uint64_t(rate) / kPitHz;
        EXPECT_TRUE(s.byte_at(s.ctx, frame, e.byte));
        if (frame > 5000) render_to(std::size_t(frame - 5000));
    }
    s.until(s.ctx, frame + uint64_t(10 * rate));
    render_to(std::size_t(frame) + std::size_t(10 * rate));
    s.close(s.ctx);
    return out;
}

Stereo Render_file(Audio_synth s, const std::vector<Timed_byte>& events, int rate, const std::string& path) {
    std::string why;
    Audio_file* f = Audio_file_open(path, rate, s, &why);
    EXPECT_NE(f, nullptr) << why;
    if (!f) return {};
    for (const Timed_byte& e : events) Audio_file_send(f, e.tick, e.byte);
    EXPECT_TRUE(Audio_file_close(f, true, &why)) << why;
    const Wav_sound w = Read_wav(path);
    return {w.left, w.right};
}

class Example_level : public Platform_test {
protected:
    static constexpr int kRate = 48000;
    void SetUp() override {
        Platform_test::SetUp();
        for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "CADNZ_CLOCK", "CADNZ_MIDI_OUT"})
            unsetenv(name);
    }
};

// Each example through both synthesizers, as a file export renders it: between -20 and -14
// LUFS and within 1.5 dB of each other, at most -1 dBTP, and the limiter left it alone (the
// file is the plain render to 16-bit rounding). The master gains are set for the SoundFont
// the suite installs (TimGM6mb); on another one the General MIDI loudness is that
// SoundFont's, and only its peak and the limiter are judged.
TEST_F(Example_level, Each_example_plays_at_a_listeners_loudness_on_either_synthesizer) {
    const std::string soundfont = Gm_soundfont();
    const bool gm = !soundfont.empty();
    char resolved[PATH_MAX];
    const bool shipped = gm && realpath(soundfont.c_str(), resolved) &&
                         std::string(resolved).ends_with("/TimGM6mb.sf2");
    for (const char* name : {"SCALE", "DUET", "BALLAD"}) {
        const std::string score = std::string(CADNZ_SOURCE_DIR) + "/examples/" + name + ".CDZ";
        double loudness[2] = {};
        for (int fm = 0; fm < 2; ++fm) {
            if (!fm && !gm) continue;
            const std::vector<Timed_byte> events = Events_of(score, fm ? "FB-01" : "", scratch.path);
            Audio_synth a, b;
            std::string why;
            if (fm) {
                a = Fm_module(kRate), b = Fm_module(kRate);
            } else {
                ASSERT_TRUE(Gm_synth_open(kRate, &a, &why) && Gm_synth_open(kRate, &b, &why)) << why;
            }
            const Stereo plain = Render_plain(a, events, kRate);
            const Stereo file = Render_file(b, events, kRate, scratch.file("out.wav"));
            const std::string what = std::string(name) + (fm ? " on FM" : " on General MIDI");
            const Level l = Measure(file, kRate);
            loudness[fm] = l.lufs;
            if (fm || shipped) {
                EXPECT_LE(l.lufs, -14.0) << what;
                EXPECT_GE(l.lufs, -20.0) << what;
            }
            EXPECT_LE(l.true_peak, -1.0) << what;
            ASSERT_GE(plain.left.size(), file.left.size()) << what;
            std::size_t differing = 0;
            for (std::size_t i = 0; i < file.left.size(); ++i)
                differing += std::fabs(file.left[i] - plain.left[i]) > 1.0f / 32768 ||
                             std::fabs(file.right[i] - plain.right[i]) > 1.0f / 32768;
            EXPECT_EQ(differing, 0u) << what;
        }
        if (shipped) {
            EXPECT_NEAR(loudness[0], loudness[1], 1.5) << name;
        }
    }
}

// The ballad's three instruments on instances of their own: the render is the same bits
// whatever the number of threads, on a second run, and with the bytes handed over ahead of
// the render or each at its frame, and differs from the one instance's
// only by the order of the sums, more than 60 dB below it (a note off its block, or an
// instance out of step, is far louder than that). Left to choose, a file of so few channels
// keeps the one instance.
TEST_F(Example_level, The_general_midi_render_over_instances_is_exact_and_sounds_as_one) {
    if (Gm_soundfont().empty()) GTEST_SKIP() << kGm_no_soundfont;
    const std::string score = std::string(CADNZ_SOURCE_DIR) + "/examples/BALLAD.CDZ";
    const std::vector<Timed_byte> events = Events_of(score, "", scratch.path);
    std::string why;
    Audio_synth one;
    ASSERT_TRUE(Gm_synth_open(kRate, &one, &why)) << why;
    const Stereo single = Render_plain(one, events, kRate);
    std::map<int, Stereo> first;   // by the number of instances
    const struct {
        int parts, workers;
        bool ahead;
    } runs[] = {{4, 4, false}, {4, 1, false}, {4, 3, true}, {4, 4, true},
                {8, 8, true},  {8, 1, true},  {8, 3, false}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::to_string(run.parts) + " instances, " + std::to_string(run.workers) +
                     " workers" + (run.ahead ? ", bytes ahead" : ""));
        Audio_synth s;
        ASSERT_TRUE(Gm_parallel_synth_open(kRate, run.parts, run.workers, &s, &why)) << why;
        const Stereo split = run.ahead ? Render_ahead(s, events, kRate) : Render_plain(s, events, kRate);
        const auto [was, fresh] = first.try_emplace(run.parts, split);
        if (fresh) continue;
        ASSERT_EQ(split.left.size(), was->second.left.size());
        EXPECT_EQ(std::memcmp(split.left.data(), was->second.left.data(), split.left.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(split.right.data(), was->second.right.data(), split.right.size() * sizeof(float)), 0);
    }
    // The file's own choice for a score that starts on three channels: the one instance,
    // bit for bit.
    Audio_synth file;
    ASSERT_TRUE(Gm_file_synth_open(kRate, &file, &why)) << why;
    const Stereo chosen = Render_plain(file, events, kRate);
    ASSERT_EQ(chosen.left.size(), single.left.size());
    EXPECT_EQ(std::memcmp(chosen.left.data(), single.left.data(), single.left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(chosen.right.data(), single.right.data(), single.right.size() * sizeof(float)), 0);
    for (const auto& [parts, split] : first) {
        SCOPED_TRACE(std::to_string(parts) + " instances");
        ASSERT_EQ(split.left.size(), single.left.size());
        double signal = 0, error = 0;
        for (std::size_t i = 0; i < single.left.size(); ++i) {
            const double l = single.left[i], r = single.right[i];
            signal += l * l + r * r;
            error += (split.left[i] - l) * (split.left[i] - l) + (split.right[i] - r) * (split.right[i] - r);
        }
        ASSERT_GT(signal, 0);
        EXPECT_LT(10 * std::log10(error / signal + 1e-30), -60.0);
    }
}

// A score that starts on five channels: the file's own choice splits it (its render is not
// the one instance's bits) and takes the bytes ahead once split; the file, rendered ahead,
// is the plain render of the same choice, byte by byte, to 16-bit rounding, rests and all.
TEST_F(Example_level, A_file_of_five_channels_is_split_and_renders_its_bytes_ahead_at_their_samples) {
    if (Gm_soundfont().empty()) GTEST_SKIP() << kGm_no_soundfont;
    std::string score;
    for (int m = 0; m < 3; ++m) score += "V1 H0 H2 V2 Q4 Q$ H5 V3 W7 V4 H9 H$ V5 Q0 Q2 Q4 Q5 M\n";
    Write_file(scratch.file("FIVE.CDZ"), score);
    const std::vector<Timed_byte> events = Events_of(scratch.file("FIVE.CDZ"), "", scratch.path);
    Gm_file_workers = 8;
    std::string why;
    Audio_synth one, plain, ahead;
    ASSERT_TRUE(Gm_synth_open(kRate, &one, &why) && Gm_file_synth_open(kRate, &plain, &why) &&
                Gm_file_synth_open(kRate, &ahead, &why))
        << why;
    Gm_file_workers = 0;
    const Stereo single = Render_plain(one, events, kRate);
    const Stereo split = Render_plain(plain, events, kRate);
    const Stereo file = Render_file(ahead, events, kRate, scratch.file("five.wav"));
    ASSERT_EQ(split.left.size(), single.left.size());
    EXPECT_NE(std::memcmp(split.left.data(), single.left.data(), split.left.size() * sizeof(float)), 0);
    ASSERT_GE(split.left.size(), file.left.size());
    ASSERT_GT(file.left.size(), std::size_t(5 * kRate));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < file.left.size(); ++i)
        differing += std::fabs(file.left[i] - split.left[i]) > 1.0f / 32768 ||
                     std::fabs(file.right[i] - split.right[i]) > 1.0f / 32768;
    EXPECT_EQ(differing, 0u);
}

}  // namespace
