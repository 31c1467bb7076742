// gm.cpp: the General MIDI synthesizer: FluidSynth (loaded on first use) with a General MIDI
// SoundFont, fed byte by byte. FluidSynth renders in blocks of 64 samples and starts what a
// byte changes at its next block edge; while it is silent (no voice, output below -120 dBFS)
// this wrapper renders the silence itself and holds FluidSynth at a block edge, so the
// first note after silence starts on the exact sample it was given at.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "audio/audio.h"
#include "platform/dynload.h"

namespace {

constexpr int kBlock = 64;                 // FluidSynth's block, in frames
constexpr float kSilent = 1e-6f;           // -120 dBFS
// FluidSynth's master gain: the examples' fullest score (three instruments) at -14.5 LUFS
// on the installed SoundFont, level with the FM module; peaks above -1 dBFS meet the limiter.
constexpr double kGain = 1.1;

// FluidSynth 2's C interface (sonames 2 and 3), declared here for the few routines bound
// below: the library is only ever loaded at run time, so the build needs no FluidSynth
// headers (whose development package brings a desktop's worth of others).
struct fluid_settings_t;   // opaque to the caller
struct fluid_synth_t;
using Fluid_log_function = void (*)(int level, const char* message, void* data);
enum { FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG };   // log levels
constexpr int FLUID_FAILED = -1;

struct Fluid_api {
    fluid_settings_t* (*new_settings)();
    void (*delete_settings)(fluid_settings_t*);
    int (*setnum)(fluid_settings_t*, const char* name, double value);
    int (*setint)(fluid_settings_t*, const char* name, int value);
    fluid_synth_t* (*new_synth)(fluid_settings_t*);
    void (*delete_synth)(fluid_synth_t*);
    int (*sfload)(fluid_synth_t*, const char* path, int reset_presets);
    int (*noteon)(fluid_synth_t*, int channel, int key, int velocity);
    int (*noteoff)(fluid_synth_t*, int channel, int key);
    int (*key_pressure)(fluid_synth_t*, int channel, int key, int value);
    int (*cc)(fluid_synth_t*, int channel, int controller, int value);
    int (*program_change)(fluid_synth_t*, int channel, int program);
    int (*channel_pressure)(fluid_synth_t*, int channel, int value);
    int (*pitch_bend)(fluid_synth_t*, int channel, int value);   // 0..16383, centre 8192
    // len frames of 32-bit floats into each channel's buffer, from its offset, by its stride.
    int (*write_float)(fluid_synth_t*, int len, void* left, int left_offset, int left_stride,
                       void* right, int right_offset, int right_stride);
    int (*active_voices)(fluid_synth_t*);
    Fluid_log_function (*set_log_function)(int level, Fluid_log_function, void* data);
};

bool Load_fluidsynth(Fluid_api* f, std::string* why) {
    void* lib = Dyn_open({"libfluidsynth.so.3", "libfluidsynth.so.2"}, why);
    return lib && Dyn_bind(lib, "new_fluid_settings", &f->new_settings, why) &&
           Dyn_bind(lib, "delete_fluid_settings", &f->delete_settings, why) &&
           Dyn_bind(lib, "fluid_settings_setnum", &f->setnum, why) &&
           Dyn_bind(lib, "fluid_settings_setint", &f->setint, why) &&
           Dyn_bind(lib, "new_fluid_synth", &f->new_synth, why) &&
           Dyn_bind(lib, "delete_fluid_synth", &f->delete_synth, why) &&
           Dyn_bind(lib, "fluid_synth_sfload", &f->sfload, why) &&
           Dyn_bind(lib, "fluid_synth_noteon", &f->noteon, why) &&
           Dyn_bind(lib, "fluid_synth_noteoff", &f->noteoff, why) &&
           Dyn_bind(lib, "fluid_synth_key_pressure", &f->key_pressure, why) &&
           Dyn_bind(lib, "fluid_synth_cc", &f->cc, why) &&
           Dyn_bind(lib, "fluid_synth_program_change", &f->program_change, why) &&
           Dyn_bind(lib, "fluid_synth_channel_pressure", &f->channel_pressure, why) &&
           Dyn_bind(lib, "fluid_synth_pitch_bend", &f->pitch_bend, why) &&
           Dyn_bind(lib, "fluid_synth_write_float", &f->write_float, why) &&
           Dyn_bind(lib, "fluid_synth_get_active_voice_count", &f->active_voices, why) &&
           Dyn_bind(lib, "fluid_set_log_function", &f->set_log_function, why);
}

struct Gm {
    Fluid_api f{};
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    // The message being gathered (running status kept).
    uint8_t status = 0;
    uint8_t data[2] = {};
    int have = 0;
    bool in_sysex = false;
    int held = 0;         // frames FluidSynth still holds of its last block (0..63)
    bool silent = true;   // nothing sounds: FluidSynth is held at a block edge
};

// Data bytes of a channel message by its status.
int Data_bytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

void Message(Gm* g) {
    const int ch = g->status & 0x0F;
    const uint8_t a = g->data[0], b = g->data[1];
    fluid_synth_t* s = g->synth;
    switch (g->status & 0xF0) {
    case 0x80: g->f.noteoff(s, ch, a); break;
    case 0x90: g->f.noteon(s, ch, a, b); break;   // velocity 0 is a note-off to FluidSynth
    case 0xA0: g->f.key_pressure(s, ch, a, b); break;
    case 0xB0: g->f.cc(s, ch, a, b); break;
    case 0xC0: g->f.program_change(s, ch, a); break;
    case 0xD0: g->f.channel_pressure(s, ch, a); break;
    case 0xE0: g->f.pitch_bend(s, ch, a | b << 7); break;
    default: break;
    }
}

void Gm_byte(void* ctx, uint8_t b) {
    Gm* g = static_cast<Gm*>(ctx);
    if (b >= 0xF8) return;   // real-time bytes: nothing for a synthesizer
    if (b >= 0x80) {
        g->in_sysex = b == 0xF0;   // system exclusive is dropped to its F7
        g->status = b < 0xF0 ? b : 0;
        g->have = 0;
        return;
    }
    if (g->in_sysex || g->status == 0) return;
    g->data[g->have++] = b;
    if (g->have < Data_bytes(g->status)) return;
    g->have = 0;
    Message(g);
    // Only a note starts sound; other messages change FluidSynth's state while it is held.
    if ((g->status & 0xF0) == 0x90 && g->data[1] != 0) g->silent = false;
}

void Gm_render(void* ctx, float* left, float* right, int frames) {
    Gm* g = static_cast<Gm*>(ctx);
    if (g->silent) {
        // FluidSynth's held frames are silence too: taken first, so that it stands at a
        // block edge when the next byte comes.
        const int n = std::min(g->held, frames);
        if (n > 0) g->f.write_float(g->synth, n, left, 0, 1, right, 0, 1);
        g->held -= n;
        for (int i = n; i < frames; ++i) left[i] = right[i] = 0.0f;
        return;
    }
    g->f.write_float(g->synth, frames, left, 0, 1, right, 0, 1);
    g->held = frames <= g->held ? g->held - frames : (kBlock - (frames - g->held) % kBlock) % kBlock;
    float peak = 0;
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    g->silent = peak < kSilent && g->f.active_voices(g->synth) == 0;
}

void Gm_close(void* ctx) {
    Gm* g = static_cast<Gm*>(ctx);
    if (g->synth) g->f.delete_synth(g->synth);
    if (g->settings) g->f.delete_settings(g->settings);
    delete g;
}

bool Exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const char* const kGm_no_soundfont =
    "No SoundFont (install timgm6mb-soundfont or set CADNZ_SOUNDFONT)";

std::string Gm_soundfont() {
    if (const char* chosen = std::getenv("CADNZ_SOUNDFONT"); chosen && *chosen)
        return Exists(chosen) ? chosen : "";
    for (const char* name : {"default-GM.sf2", "FluidR3_GM.sf2", "TimGM6mb.sf2"}) {
        const std::string path = std::string("/usr/share/sounds/sf2/") + name;
        if (Exists(path)) return path;
    }
    return "";
}

bool Gm_synth_open(int rate, Audio_synth* synth, std::string* message) {
    const std::string soundfont = Gm_soundfont();
    if (soundfont.empty()) {
        *message = kGm_no_soundfont;
        return false;
    }
    auto* g = new Gm;
    std::string why;
    // FluidSynth's OpenMP helpers would spin on other cores after loading the samples; one
    // synthesizer on one thread needs none. Read when the library loads.
    setenv("OMP_NUM_THREADS", "1", 0);
    if (!Load_fluidsynth(&g->f, &why)) {
        *message = "No General MIDI synthesizer (FluidSynth: " + why + ")";
        delete g;
        return false;
    }
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        g->f.set_log_function(level, nullptr, nullptr);
    g->settings = g->f.new_settings();
    g->f.setnum(g->settings, "synth.sample-rate", rate);
    g->f.setnum(g->settings, "synth.gain", kGain);
    // Called from one thread at a time (the audio callback): no locks inside FluidSynth.
    g->f.setint(g->settings, "synth.threadsafe-api", 0);
    g->f.setint(g->settings, "synth.cpu-cores", 1);
    g->f.setint(g->settings, "synth.lock-memory", 0);
    g->synth = g->f.new_synth(g->settings);
    if (!g->synth || g->f.sfload(g->synth, soundfont.c_str(), 1) == FLUID_FAILED) {
        *message = "Cannot read the SoundFont " + soundfont;
        Gm_close(g);
        return false;
    }
    synth->ctx = g;
    synth->byte = Gm_byte;
    synth->render = Gm_render;
    synth->close = Gm_close;
    return true;
}
