// fb01_sound_test.cpp: the sound module fed MIDI bytes and measured on what it renders:
// pitch through the configuration, velocity, stealing, mono and portamento, voices and their
// request, controllers, repeatability, and the state file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "devices/devices.h"
#include "sound/sound.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/test_env.h"
#include "tests/support/packets.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kRate = 48000;

Bytes Answers;
void Collect_answer(uint8_t b) { Answers.push_back(b); }

// A sine: operator 4 alone, a carrier at full level, Multiple `mul`, instant attack, no decay,
// release rate 15. The other operators are silent modulators.
Voice Sine_voice(int mul = 1, const char* name = "Sine   ") {
    Voice v = J_template();
    std::memcpy(v.bytes, name, 7);
    Set_field(v, Vce_algorithm, 0);
    Set_carrier_flags(v);
    for (int k = 1; k <= 4; ++k) {
        Set_field(v, Op_total_level(k), k == 4 ? 0 : 127);
        Set_field(v, Op_vstl(k), 0);
        Set_field(v, Op_multiple(k), k == 4 ? mul : 1);
    }
    return v;
}

class Fb01_sound : public Platform_test {
protected:
    std::unique_ptr<Fb01_model> module = std::make_unique<Fb01_model>();
    Fb01_model& m = *module;

    void SetUp() override {
        Platform_test::SetUp();
        Fb01_reset(m, kRate);
        m.answer = Collect_answer;
        Answers.clear();
    }
    void Send(const Bytes& bytes) {
        for (uint8_t b : bytes) Fb01_byte(m, b);
    }
    void Upload_configuration(uint8_t n, const Configuration& c) {
        Bytes b{0xF0, 0x43, 0x75, 0x00, 0x00, 0x02, n, 0x01, 0x20};
        unsigned sum = 0;
        for (uint8_t x : c.bytes) {
            b.push_back(x);
            sum += x;
        }
        b.push_back(uint8_t((0 - sum) & 0x7F));
        b.push_back(0xF7);
        Send(b);
        Send({0xF0, 0x43, 0x75, 0x00, 0x10, 0x22, n, 0xF7});
    }
    void Voice_data(const Voice& v, int instrument = 0) {
        Bytes b{0xF0, 0x43, 0x75, 0x00, uint8_t(0x08 + instrument), 0x00, 0x00};
        const Bytes p = Nibble_packet(v.bytes, kVoiceSize);
        b.insert(b.end(), p.begin(), p.end());
        b.push_back(0xF7);
        Send(b);
    }
    // Instruments 1..8 with the notes given, on channels 1..8, each playing `voice`.
    void Set_up(std::vector<int> notes, const Voice& voice = Sine_voice()) {
        Configuration c = New_configuration();
        for (int i = 1; i <= 8; ++i) Set_field(c, Ins_notes(i), i <= int(notes.size()) ? notes[i - 1] : 0);
        Upload_configuration(5, c);
        for (int i = 0; i < 8; ++i) Voice_data(voice, i);
        Answers.clear();
    }
    std::vector<float> Render(double seconds, std::vector<float>* right = nullptr) {
        const int frames = int(seconds * kRate);
        std::vector<float> l(frames), r(frames);
        Fb01_render(m, l.data(), r.data(), frames);
        if (right) *right = r;
        return l;
    }
    double Level_db(double seconds = 0.2) {
        const std::vector<float> x = Render(seconds);
        return Decibels(Rms(x, x.size() / 4, x.size()));
    }
};

double Cents(double f, double expected) { return 1200 * std::log2(f / expected); }

TEST_F(Fb01_sound, A_note_sounds_at_its_pitch_after_transposes_detune_and_bend) {
    struct Case {
        const char* what;
        int instrument_byte, value;   // a byte of instrument 1's block (-1: none)
        Bytes message;                // then sent before the note
        double cents;                 // from A4
    } cases[] = {
        {"plain", -1, 0, {}, 0},
        {"octave up", 7, 3, {}, 1200},
        {"two octaves down", 7, 0, {}, -2400},
        {"detune +32", 6, 32, {}, 50},
        {"detune -64 (7 bits)", 6, 0x40, {}, -100},
        {"bend up, range 2", 12, 2, {0xE0, 0x7F, 0x7F}, 200 * 8191.0 / 8192},
        {"bend down, range 12", 12, 12, {0xE0, 0x00, 0x00}, -1200},
        {"bend with range 0", 12, 0, {0xE0, 0x7F, 0x7F}, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        Set_up({8});
        if (c.instrument_byte >= 0) Send({0xF0, 0x43, 0x75, 0x00, 0x18, uint8_t(c.instrument_byte), uint8_t(c.value), 0xF7});
        Send(c.message);
        Send({0x90, 69, 127});
        std::vector<float> x = Render(1.0);
        x.erase(x.begin(), x.begin() + 960);
        EXPECT_NEAR(Cents(Zero_crossing_frequency(x, kRate), 440), c.cents, 1) << c.what;
    }
    SetUp();
    Voice up = Sine_voice();
    Set_field(up, Vce_transpose, -5);
    Set_up({8}, up);
    Send({0x90, 69, 127});
    std::vector<float> x = Render(1.0);
    x.erase(x.begin(), x.begin() + 960);
    EXPECT_NEAR(Cents(Zero_crossing_frequency(x, kRate), 440), -500, 1) << "voice transpose -5";
}

// The documented curve: VSTL x 4 x (127 - velocity) / 127 Total Level steps of 0.75 dB.
TEST_F(Fb01_sound, Velocity_attenuates_by_the_stated_curve) {
    Voice v = Sine_voice();
    Set_field(v, Op_vstl(4), 7);
    double full = 0;
    for (int velocity : {127, 100, 64, 1}) {
        SetUp();
        Set_up({8}, v);
        Send({0x90, 69, uint8_t(velocity)});
        const double db = Level_db();
        if (velocity == 127) full = db;
        const double steps = std::round(7 * 4.0 * (127 - velocity) / 127);
        EXPECT_NEAR(db - full, -0.75 * steps, 0.2) << "velocity " << velocity;
    }
}

// The documented key level scaling: curve 0 attenuates depth steps an octave above C4.
TEST_F(Fb01_sound, Key_level_scaling_attenuates_away_from_C4_by_its_curve) {
    Voice v = Sine_voice();
    Set_field(v, Op_kls_depth(4), 8);
    Set_op_kls_curve(v, 4, 0);
    double at_c4 = 0;
    for (int key : {60, 72, 84, 48}) {
        SetUp();
        Set_up({8}, v);
        Send({0x90, uint8_t(key), 127});
        const double db = Level_db();
        if (key == 60) at_c4 = db;
        const double steps = key > 60 ? 8 * (key - 60) / 12.0 : 0;
        EXPECT_NEAR(db - at_c4, -0.75 * steps, 0.2) << "key " << key;
    }
}

// Instrument 1 has 2 notes on channel 1, instrument 2 has 6 on channel 2.
TEST_F(Fb01_sound, A_note_beyond_its_instruments_share_takes_the_instruments_oldest_note) {
    Set_up({2, 6});
    Send({0x91, 45, 100});                                  // 110 Hz on instrument 2
    Send({0x90, 57, 100, 0x90, 64, 100, 0x90, 69, 100});   // 220, 330, 440 Hz on instrument 1
    const std::vector<float> x = Render(0.5);
    EXPECT_GT(Magnitude_near(x, kRate, 110.0, 5), 0.1);
    EXPECT_LT(Magnitude_near(x, kRate, 220.0, 5), 0.01);   // stolen
    EXPECT_GT(Magnitude_near(x, kRate, 329.6, 5), 0.1);
    EXPECT_GT(Magnitude_near(x, kRate, 440.0, 5), 0.1);

    SetUp();
    Set_up({8});
    for (int k = 0; k < 9; ++k) Send({0x90, uint8_t(48 + 3 * k), 100});
    const std::vector<float> y = Render(0.5);
    EXPECT_LT(Magnitude_near(y, kRate, 130.8, 3), 0.01);   // the first of nine
    for (int k = 1; k < 9; ++k) EXPECT_GT(Magnitude_near(y, kRate, 440 * std::exp2((48 + 3 * k - 69) / 12.0), 3), 0.05) << k;
}

TEST_F(Fb01_sound, Program_change_and_voice_data_change_the_sound_and_the_request_returns_the_voice) {
    uint8_t bank[kBankSize] = {};
    for (int v = 0; v < 48; ++v) {
        const Voice voice = Sine_voice(v + 1 > 15 ? 1 : v + 1);
        std::memcpy(bank + kBankHeaderSize + 64 * v, voice.bytes, 64);
    }
    Bytes upload{0xF0, 0x43, 0x75, 0x00, 0x00, 0x00, 0x00};
    Bytes p = Nibble_packet(bank, kBankHeaderSize);
    upload.insert(upload.end(), p.begin(), p.end());
    for (int v = 0; v < 48; ++v) {
        p = Nibble_packet(bank + kBankHeaderSize + 64 * v, 64);
        upload.insert(upload.end(), p.begin(), p.end());
    }
    upload.push_back(0xF7);
    Send(upload);
    EXPECT_EQ(Answers, (Bytes{0x60, 0x02, 0xF7}));
    Upload_configuration(5, New_configuration());   // every instrument: bank 1, voice 1
    Send({0xC0, 2, 0x90, 57, 127});                 // voice 3: Multiple 3
    EXPECT_NEAR(Peak_frequency(Render(0.5), kRate, 100, 2000), 660, 2);

    Voice other = Sine_voice(5, "Other  ");
    Voice_data(other);
    Send({0x90, 57, 127});
    EXPECT_NEAR(Peak_frequency(Render(0.5), kRate, 100, 2000), 1100, 2);
    Answers.clear();
    Send({0xF0, 0x43, 0x75, 0x00, 0x28, 0x00, 0x00, 0xF7});
    Bytes expected{0xF0, 0x43, 0x75, 0x00, 0x08, 0x00, 0x00};
    p = Nibble_packet(other.bytes, 64);
    expected.insert(expected.end(), p.begin(), p.end());
    expected.push_back(0xF7);
    EXPECT_EQ(Answers, expected);

    // A voice parameter change edits the voice that sounds: byte 40 + 3 of operator 4's block.
    Send({0xF0, 0x43, 0x75, 0x00, 0x18, uint8_t(0x40 + Operator_base(4) + 3), 0x02, 0x00, 0xF7});
    Send({0x90, 57, 127});
    EXPECT_NEAR(Peak_frequency(Render(0.5), kRate, 100, 2000), 440, 2);
}

TEST_F(Fb01_sound, Sustain_holds_released_notes_and_all_notes_off_ends_them) {
    Set_up({8});
    Send({0xB0, 64, 127, 0x90, 69, 100, 0x80, 69, 0});
    EXPECT_GT(Level_db(), -20);
    Send({0xB0, 64, 0});
    Render(0.1);   // release rate 15: gone in milliseconds
    EXPECT_EQ(Level_db(), -INFINITY);
    Send({0x90, 69, 100, 0x90, 72, 100, 0xB0, 123, 0});
    Render(0.1);
    EXPECT_EQ(Level_db(), -INFINITY);
}

// Mono: one channel for the instrument; a note while another is held changes the pitch and
// leaves the envelope running (no new attack). Poly, the same two notes both sound.
TEST_F(Fb01_sound, A_mono_instrument_plays_one_note_and_a_held_note_goes_on_legato) {
    Voice decaying = Sine_voice();
    Set_field(decaying, Op_decay1_rate(4), 10);
    Set_field(decaying, Op_sustain_level(4), 15);
    const auto instrument = [&](uint8_t p, uint8_t v) { Send({0xF0, 0x43, 0x75, 0x00, 0x18, p, v, 0xF7}); };

    Set_up({8}, decaying);
    Send({0x90, 57, 100, 0x90, 64, 100});
    std::vector<float> poly = Render(0.3);
    EXPECT_GT(Magnitude_near(poly, kRate, 220.0, 5), 0.05);
    EXPECT_GT(Magnitude_near(poly, kRate, 329.6, 5), 0.05);

    SetUp();
    Set_up({8}, decaying);
    instrument(13, 1);
    Send({0x90, 57, 100});
    const std::vector<float> first = Render(0.5);
    Send({0x90, 64, 100});
    const std::vector<float> legato = Render(0.3);
    EXPECT_LT(Magnitude_near(legato, kRate, 220.0, 5), 0.01) << "the first pitch went on sounding";
    EXPECT_NEAR(Zero_crossing_frequency(legato, kRate), 329.6, 1);
    // The level goes on from where the decay had brought it, well below a new attack's.
    const std::size_t ms20 = std::size_t(0.02 * kRate);
    const double before = Decibels(Rms(first, first.size() - ms20, first.size()));
    const double after = Decibels(Rms(legato, 0, ms20));
    const double struck = Decibels(Rms(first, 0, ms20));
    EXPECT_NEAR(after, before, 1.5);
    EXPECT_LT(after, struck - 6);

    // Released, the next note strikes anew.
    Send({0x80, 64, 0, 0x80, 57, 0});
    Render(0.1);
    Send({0x90, 64, 100});
    EXPECT_NEAR(Decibels(Rms(Render(0.02), 0, ms20)), struck, 1);
}

// Portamento time t: the pitch goes from the instrument's last note to the new one at one
// octave per t x 10 ms, and stays there.
TEST_F(Fb01_sound, Portamento_glides_from_the_last_note_at_its_rate) {
    Set_up({8});
    Send({0xF0, 0x43, 0x75, 0x00, 0x18, 11, 50, 0xF7});   // 0.5 s an octave
    Send({0x90, 57, 100});
    Render(0.2);
    Send({0x80, 57, 0, 0x90, 69, 100});                    // an octave up: 0.5 s
    const std::vector<float> glide = Render(1.0);
    const auto pitch_at = [&](double from, double to) {
        const std::vector<float> part(glide.begin() + std::ptrdiff_t(from * kRate), glide.begin() + std::ptrdiff_t(to * kRate));
        return 69 + 12 * std::log2(Zero_crossing_frequency(part, kRate) / 440);
    };
    EXPECT_NEAR(pitch_at(0.00, 0.02), 57.24, 0.3);   // starting from A3
    EXPECT_NEAR(pitch_at(0.24, 0.26), 63.0, 0.3);    // half way at a quarter of a second
    EXPECT_NEAR(pitch_at(0.60, 1.00), 69.0, 0.02);   // arrived, and held
}

TEST_F(Fb01_sound, Volume_and_pan_controllers_set_the_sides) {
    Set_up({8});
    Send({0x90, 69, 127});
    const double full = Level_db();
    Send({0xB0, 7, 64});
    EXPECT_NEAR(Level_db() - full, 40 * std::log10(64 / 127.0), 0.1);   // the square of the fraction
    Send({0xB0, 7, 127, 0xB0, 10, 0});
    std::vector<float> right;
    const std::vector<float> left = Render(0.2, &right);
    EXPECT_NEAR(Decibels(Rms(left, 0, left.size())), full, 0.1);
    // After the length of the chip's output filter (under a millisecond), nothing on the right.
    EXPECT_EQ(Rms(right, std::size_t(kRate / 1000), right.size()), 0.0);
}

TEST_F(Fb01_sound, The_same_bytes_render_the_same_samples_and_a_copy_renders_as_its_original) {
    const Bytes score{0x90, 60, 100, 0x91, 64, 90, 0xB0, 10, 20, 0xE0, 0x00, 0x50, 0x80, 60, 0, 0x92, 67, 80};
    std::vector<float> first, again, copied;
    for (std::vector<float>* out : {&first, &again}) {
        SetUp();
        Set_up({4, 2, 2});
        Send(score);
        *out = Render(0.5);
    }
    SetUp();
    Set_up({4, 2, 2});
    Fb01_model& original = m;
    auto copy = std::make_unique<Fb01_model>();
    Fb01_sound_copy(*copy, original, kRate);
    for (uint8_t b : score) Fb01_byte(*copy, b);
    std::vector<float> l(24000), r(24000);
    Fb01_render(*copy, l.data(), r.data(), 24000);
    EXPECT_GT(Rms(first, 0, first.size()), 0.001);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, l);
}

TEST_F(Fb01_sound, The_writable_memory_survives_a_restart_and_a_damaged_state_file_gives_the_factory_state) {
    Configuration c = New_configuration();
    std::memcpy(c.bytes, "Kept cfg", 8);
    m.keeps_state = true;
    Upload_configuration(7, c);
    const std::string file = Fb01_state_file();
    ASSERT_EQ(file.rfind(runtime.path, 0), 0u) << file;

    auto restarted = std::make_unique<Fb01_model>();
    Fb01_reset(*restarted, kRate);
    Fb01_load_state(*restarted);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(restarted->configurations[7].bytes), 8), "Kept cfg");

    const std::string image = Read_file(file);
    ASSERT_GT(image.size(), 500u);
    std::string flipped = image;
    flipped[500] = char(flipped[500] ^ 0x55);   // one byte changed: the hash no longer matches
    for (const std::string& damaged : {image.substr(0, 100), flipped, std::string()}) {
        Write_file(file, damaged);
        Fb01_reset(*restarted, kRate);
        const std::string notice = Fb01_load_state(*restarted);
        EXPECT_EQ(notice, file + ": damaged, kept as " + file +
                              ".damaged; the synthesizer starts in its factory state.");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(restarted->configurations[7].bytes), 8), "Cdz Cfg ");
        EXPECT_EQ(Read_file(file + ".damaged"), damaged);   // kept before anything replaces it
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    std::remove(file.c_str());
    EXPECT_EQ(Fb01_load_state(*restarted), "");   // missing: the factory state, silently
}

// What else may stand under the state file's name: a FIFO is neither waited on at the load
// nor fed at the save, a symbolic link is not replaced, a directory is no state; each is one
// line naming the file, the factory state, and nothing under the name changed.
TEST_F(Fb01_sound, A_state_file_that_is_no_regular_file_is_one_line_and_never_a_wait) {
    const std::string file = Fb01_state_file();
    const std::string dir = file.substr(0, file.rfind('/'));
    std::filesystem::create_directories(dir);
    const std::string factory = "; the synthesizer starts in its factory state.";
    struct Case {
        const char* what;
        void (*make)(const std::string& file);
        std::string load, save;   // the lines; empty: none
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
         file + ": not a regular file" + factory, "Cannot save " + file + ": not a regular file."},
        {"directory", [](const std::string& f) { std::filesystem::create_directory(f); },
         file + ": not a regular file" + factory, "Cannot save " + file + ": not a regular file."},
        {"link to nothing", [](const std::string& f) { std::filesystem::create_symlink("elsewhere", f); },
         "", "Cannot save " + file + ": a symbolic link, which is not replaced."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(file);
        auto restarted = std::make_unique<Fb01_model>();
        Fb01_reset(*restarted, kRate);
        EXPECT_EQ(Fb01_load_state(*restarted), c.load);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(restarted->configurations[7].bytes), 8), "Cdz Cfg ");
        std::string why;
        EXPECT_FALSE(Fb01_save_state(*restarted, &why));
        EXPECT_EQ(why, c.save);
        EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere"));
        std::filesystem::remove(file);
    }
}

// Key bytes of a few presets, written out from their design: byte 12 (bits 6-7 set,
// feedback, algorithm), each operator's Total Level and its Multiple byte (+3: detune sign
// and magnitude, Multiple), and the Inharmonic bits of byte +6.
TEST(Fb01_presets, Bank_3_holds_the_voices_as_designed) {
    struct Case {
        int voice;
        const char* name;
        uint8_t byte12;
        uint8_t tl[4], multiple_byte[4], inharmonic[4];
    } cases[] = {
        {1, "Piano 1", 0xDC, {35, 2, 40, 4}, {0x01, 0x11, 0x05, 0x51}, {0, 0, 0, 0}},
        {7, "Organ 1", 0xC7, {8, 6, 10, 14}, {0x00, 0x01, 0x02, 0x03}, {0, 0, 0, 0}},
        {33, "Clarine", 0xC0, {127, 127, 30, 0}, {0x01, 0x01, 0x02, 0x01}, {0, 0, 0, 0}},
        {42, "Tub Bel", 0xC4, {28, 4, 30, 8}, {0x07, 0x02, 0x05, 0x21}, {2, 0, 1, 0}},
        {48, "SpaceFx", 0xFE, {20, 10, 20, 16}, {0x0F, 0x01, 0x03, 0x31}, {0, 0, 3, 0}},
    };
    for (const Case& c : cases) {
        const Voice v = Fb01_preset(3, c.voice);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.bytes), 7), c.name);
        EXPECT_EQ(v.bytes[11] & 0x78, 0x78) << c.name;   // all four operators on
        EXPECT_EQ(v.bytes[12], c.byte12) << c.name;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(v.bytes[16 + 8 * k], c.tl[k]) << c.name << " op " << k + 1;
            EXPECT_EQ(v.bytes[16 + 8 * k + 3] & 0x7F, c.multiple_byte[k]) << c.name << " op " << k + 1;
            EXPECT_EQ(v.bytes[16 + 8 * k + 6] >> 6, c.inharmonic[k]) << c.name << " op " << k + 1;
        }
    }
    // The variations: names marked, and what each changes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Fb01_preset(4, 1).bytes), 7), "Piano1+");
    EXPECT_EQ(Fb01_preset(4, 1).bytes[16], 35 - 8);                 // a modulator brighter
    EXPECT_EQ(Fb01_preset(5, 1).bytes[16], 35 + 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Fb01_preset(6, 7).bytes), 7), "Organ1~");
    EXPECT_EQ(int8_t(Fb01_preset(7, 17).bytes[15]), 12);           // an octave up
}

// Every preset of banks 3 to 7 has a name of its own and sounds a note of its own: the
// samples of A3 played by any two of the 240 voices differ.
TEST_F(Fb01_sound, Every_preset_is_named_sounds_and_differs_from_the_others) {
    std::vector<std::vector<float>> sounds;
    std::vector<std::string> names;
    for (int bank = 3; bank <= 7; ++bank) {
        for (int voice = 1; voice <= 48; ++voice) {
            SetUp();
            const Voice v = Fb01_preset(bank, voice);
            names.emplace_back(reinterpret_cast<const char*>(v.bytes), 7);
            Set_up({8}, v);
            Send({0x90, 57, 100});
            std::vector<float> x = Render(0.4);
            Send({0x80, 57, 0});
            const std::vector<float> tail = Render(0.2);
            x.insert(x.end(), tail.begin(), tail.end());
            EXPECT_GT(Rms(x, 0, x.size()), 0.001) << names.back();
            for (std::size_t i = 0; i < sounds.size(); ++i) {
                EXPECT_NE(names[i], names.back());
                EXPECT_NE(sounds[i], x) << names[i] << " and " << names.back();
            }
            sounds.push_back(std::move(x));
        }
    }
}

// The compiler's built-in bank as an upload to bank 1: its header, then its 48 voices, each a
// nibble packet.
Bytes Default_bank_upload() {
    Bytes upload{0xF0, 0x43, 0x75, 0x00, 0x00, 0x00, 0x00};
    Bytes p = Nibble_packet(kDefaultBank.bytes, kBankHeaderSize);
    upload.insert(upload.end(), p.begin(), p.end());
    for (int v = 0; v < 48; ++v) {
        p = Nibble_packet(kDefaultBank.bytes + kBankHeaderSize + 64 * v, 64);
        upload.insert(upload.end(), p.begin(), p.end());
    }
    upload.push_back(0xF7);
    return upload;
}

// The compiler's built-in bank as the module receives it: voices A to E sound, each
// differently.
TEST_F(Fb01_sound, The_default_banks_voices_A_to_E_sound_and_differ) {
    const Bytes upload = Default_bank_upload();
    std::vector<std::vector<double>> spectra;
    for (uint8_t program = 0; program < 5; ++program) {
        SetUp();
        Send(upload);
        Upload_configuration(10, New_configuration());
        Send({0xC0, program, 0x90, 57, 100});
        const std::vector<float> x = Render(0.5);
        EXPECT_GT(Rms(x, 0, x.size()), 0.01) << "voice " << char('A' + program);
        std::vector<double> partials;
        for (int h = 1; h <= 4; ++h) partials.push_back(Magnitude_near(x, kRate, 220.0 * h, 5));
        for (const std::vector<double>& other : spectra) {
            double difference = 0;
            for (int h = 0; h < 4; ++h) difference += std::fabs(partials[h] - other[h]);
            EXPECT_GT(difference, 0.01) << "voice " << char('A' + program);
        }
        spectra.push_back(partials);
    }
}

// The default bank's voices A to E hold at full level and release at RR 15: by the chip's
// rate formula an effective rate of 4 x 15 + 2 = 62 (63 with the key scaling), 8 steps of
// 0.094 dB per envelope clock of 3,579,545 / 192 Hz: 60 dB in 4.3 ms, silence (96 dB) in
// 6.9 ms. Rendered: a held A6, then its release, measured by the peak of each 0.25 ms.
TEST_F(Fb01_sound, The_default_banks_voices_release_in_the_time_the_rate_formula_gives) {
    const Bytes upload = Default_bank_upload();
    const double clock = 3579545.0 / 192.0;
    const double to_60_db = 640.0 / 8.0 / clock, to_silence = 1024.0 / 8.0 / clock;
    const int block = int(kRate / 4000);
    for (uint8_t program = 0; program < 5; ++program) {
        SetUp();
        Send(upload);
        Upload_configuration(10, New_configuration());
        Send({0xC0, program, 0x90, 93, 127});
        Render(0.2);
        Send({0x80, 93, 0});
        const std::vector<float> x = Render(0.02);
        std::vector<float> peaks;
        for (std::size_t at = 0; at + std::size_t(block) <= x.size(); at += std::size_t(block)) {
            float peak = 0;
            for (int i = 0; i < block; ++i) peak = std::max(peak, std::fabs(x[at + std::size_t(i)]));
            peaks.push_back(peak);
        }
        // From the last block at the held level (the output lags by the chip's filter delay).
        std::size_t start = 0;
        while (start + 1 < peaks.size() && peaks[start + 1] >= peaks[0] * 0.95f) ++start;
        std::size_t at_60 = start;
        while (at_60 < peaks.size() && peaks[at_60] > peaks[0] * 1e-3f) ++at_60;
        std::size_t at_silence = start;
        while (at_silence < peaks.size() && peaks[at_silence] > 0) ++at_silence;
        const char voice = char('A' + program);
        EXPECT_NEAR(double(at_60 - start) * block / kRate, to_60_db, 0.0006) << "voice " << voice;
        EXPECT_NEAR(double(at_silence - start) * block / kRate, to_silence, 0.0012) << "voice " << voice;
    }
}

// Of a steady note's spectrum (Hann window over 0.34 s from 0.1 s), the energy up to 20 kHz
// farther than 40 Hz from every harmonic of f0, over the energy near them, in decibels.
double Non_harmonic_db(const std::vector<float>& x, double f0) {
    const std::vector<float> part(x.begin() + std::ptrdiff_t(kRate / 10), x.begin() + std::ptrdiff_t(kRate / 10) + (1 << 14));
    std::size_t size = 0;
    const std::vector<double> m = Magnitude_spectrum(part, size);
    const double bin = kRate / double(size);
    double harmonic = 0, other = 0;
    for (std::size_t i = 1; i < m.size() && double(i) * bin < 20000; ++i) {
        const double f = double(i) * bin, nearest = std::max(1.0, std::round(f / f0)) * f0;
        (std::fabs(f - nearest) <= 40 ? harmonic : other) += m[i] * m[i];
    }
    return 10 * std::log10(other / harmonic);
}

// The ten brightest presets of bank 3 (the highest spectral centroids at C7 among the voices
// whose partials are harmonic, no DT2) at C7 with the LFO off: what the modulation puts
// above the output's band is filtered out, not folded back among the harmonics.
TEST_F(Fb01_sound, Bright_presets_at_c7_keep_their_non_harmonic_energy_40_db_below_the_note) {
    for (const char* name : {"Sync Ld", "Sq Lead", "Sax    ", "Glass P", "Celesta", "Trumpet", "Reed Or",
                             "Oboe   ", "Organ 2", "Whistle"}) {
        int voice = 1;
        while (voice <= 48 && std::memcmp(Fb01_preset(3, voice).bytes, name, 7) != 0) ++voice;
        ASSERT_LE(voice, 48) << name;
        SetUp();
        Set_up({8}, Fb01_preset(3, voice));
        Send({0xF0, 0x43, 0x75, 0x00, 0x18, 10, 0, 0xF7});   // instrument 1's LFO off
        Send({0x90, 96, 100});
        EXPECT_LT(Non_harmonic_db(Render(0.6), 440.0 * std::exp2(27 / 12.0)), -40.0) << name;
    }
}

}  // namespace
