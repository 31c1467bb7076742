// test_soundfont.cpp: the test SoundFont written chunk by chunk: RIFF "sfbk" with its INFO,
// sdta (the 16-bit samples) and pdta (presets, instruments and sample headers) lists.
#include "tests/support/test_soundfont.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "tests/support/test_env.h"

namespace {

constexpr int kCycle = 100;           // samples of one sine cycle
constexpr int kSine_rate = 44000;     // 440 Hz at the root key
constexpr int kSine_cycles = 10;      // in the sample; the loop is the middle eight
constexpr int kClick_length = 2200;   // 50 ms at 44 kHz
constexpr int kGuard = 46;            // zero samples after each sample, as SoundFonts require

void Put16(std::string& s, unsigned v) {
    s += char(v & 0xFF);
    s += char(v >> 8 & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
// A name field of `size` bytes, zero-filled.
void Put_name(std::string& s, const std::string& name, std::size_t size = 20) {
    std::string field = name.substr(0, size - 1);
    field.resize(size, '\0');
    s += field;
}
std::string Chunk(const std::string& id, const std::string& body) {
    std::string s = id;
    Put32(s, uint32_t(body.size()));
    s += body;
    if (body.size() % 2) s += '\0';
    return s;
}
std::string List(const std::string& type, const std::string& body) { return Chunk("LIST", type + body); }

// A generator (operator, amount).
void Gen(std::string& s, unsigned op, unsigned amount) {
    Put16(s, op);
    Put16(s, amount);
}
constexpr unsigned kKey_range = 43, kInstrument = 41, kSample_modes = 54, kSample_id = 53,
                   kRoot_key = 58, kScale_tuning = 56;

struct Sample {
    std::string name;
    uint32_t start, end, loop_start, loop_end, rate;
    uint8_t root;
};
void Put_sample(std::string& s, const Sample& x, unsigned type) {
    Put_name(s, x.name);
    Put32(s, x.start);
    Put32(s, x.end);
    Put32(s, x.loop_start);
    Put32(s, x.loop_end);
    Put32(s, x.rate);
    s += char(x.root);
    s += '\0';          // pitch correction
    Put16(s, 0);        // no linked sample
    Put16(s, type);     // 1: mono; the terminal record 0
}

}  // namespace

std::string Test_soundfont_bytes() {
    // The samples: the sine, then the click, each followed by its guard of zeros.
    std::vector<int16_t> data;
    const uint32_t sine_start = 0;
    for (int i = 0; i < kCycle * kSine_cycles; ++i)
        data.push_back(int16_t(std::lround(16000 * std::sin(2 * std::numbers::pi * i / kCycle))));
    const uint32_t sine_end = uint32_t(data.size());
    data.resize(data.size() + kGuard);
    const uint32_t click_start = uint32_t(data.size());
    uint32_t noise = 1;
    for (int i = 0; i < kClick_length; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double white = double(int(noise >> 16 & 0x7FFF) - 16384) / 16384.0;
        data.push_back(int16_t(std::lround(24000 * white * std::exp(-5.0 * i / kClick_length))));
    }
    const uint32_t click_end = uint32_t(data.size());
    data.resize(data.size() + kGuard);
    std::string smpl;
    for (int16_t v : data) Put16(smpl, uint16_t(v));

    std::string info = Chunk("ifil", std::string("\x02\x00\x01\x00", 4));
    info += Chunk("isng", std::string("EMU8000\0", 8));
    info += Chunk("INAM", std::string("Test sine and click\0", 20));

    // Presets: every program of bank 0 on instrument 0 (sine), program 0 of bank 128 on
    // instrument 1 (click); each has one zone naming its instrument.
    std::string phdr, pbag, pgen;
    int zone = 0;
    auto preset = [&](const std::string& name, unsigned program, unsigned bank, unsigned instrument) {
        Put_name(phdr, name);
        Put16(phdr, program);
        Put16(phdr, bank);
        Put16(phdr, unsigned(zone));
        Put32(phdr, 0), Put32(phdr, 0), Put32(phdr, 0);
        Put16(pbag, unsigned(zone)), Put16(pbag, 0);
        Gen(pgen, kInstrument, instrument);
        ++zone;
    };
    for (unsigned program = 0; program < 128; ++program) preset("Sine", program, 0, 0);
    preset("Click", 0, 128, 1);
    Put_name(phdr, "EOP");
    Put16(phdr, 0), Put16(phdr, 0), Put16(phdr, unsigned(zone));
    Put32(phdr, 0), Put32(phdr, 0), Put32(phdr, 0);
    Put16(pbag, unsigned(zone)), Put16(pbag, 0);
    Gen(pgen, 0, 0);
    const std::string pmod(10, '\0');

    // Instruments: the sine looped with its root at A4; the click unlooped, at its own pitch
    // on every key (scale tuning 0).
    std::string inst, ibag, igen;
    Put_name(inst, "Sine");
    Put16(inst, 0);
    Put_name(inst, "Click");
    Put16(inst, 1);
    Put_name(inst, "EOI");
    Put16(inst, 2);
    Put16(ibag, 0), Put16(ibag, 0);
    Gen(igen, kKey_range, 0 | 127 << 8);
    Gen(igen, kSample_modes, 1);
    Gen(igen, kRoot_key, 69);
    Gen(igen, kSample_id, 0);
    Put16(ibag, 4), Put16(ibag, 0);
    Gen(igen, kKey_range, 0 | 127 << 8);
    Gen(igen, kScale_tuning, 0);
    Gen(igen, kSample_id, 1);
    Put16(ibag, 7), Put16(ibag, 0);
    Gen(igen, 0, 0);
    const std::string imod(10, '\0');

    std::string shdr;
    Put_sample(shdr, {"Sine", sine_start, sine_end, sine_start + kCycle, sine_end - kCycle, kSine_rate, 69}, 1);
    Put_sample(shdr, {"Click", click_start, click_end, click_start, click_end, kSine_rate, 60}, 1);
    Put_sample(shdr, {"EOS", 0, 0, 0, 0, 0, 0}, 0);

    std::string pdta = Chunk("phdr", phdr) + Chunk("pbag", pbag) + Chunk("pmod", pmod) +
                       Chunk("pgen", pgen) + Chunk("inst", inst) + Chunk("ibag", ibag) +
                       Chunk("imod", imod) + Chunk("igen", igen) + Chunk("shdr", shdr);
    return Chunk("RIFF", "sfbk" + List("INFO", info) + List("sdta", Chunk("smpl", smpl)) +
                             List("pdta", pdta));
}

std::string Use_test_soundfont(const std::string& dir) {
    const std::string path = dir + "/test.sf2";
    Write_file(path, Test_soundfont_bytes());
    setenv("CADNZ_SOUNDFONT", path.c_str(), 1);
    return path;
}
