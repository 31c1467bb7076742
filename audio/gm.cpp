// gm.cpp: the General MIDI synthesizer: FluidSynth (loaded on first use) with a General MIDI
// SoundFont, fed byte by byte. FluidSynth renders in blocks of 64 samples and starts what a
// byte changes at its next block edge; while it is silent (no voice, output below -120 dBFS)
// this wrapper renders the silence itself and holds FluidSynth at a block edge, so the
// first note after silence starts on the exact sample it was given at.
//
// For a file on a machine of several cores the channels are split over kParts FluidSynth
// instances (channel c to instance c % kParts, each given only its channels' messages), each
// rendering every piece on a thread of a small fixed pool, their outputs summed in instance
// order: the same sum whichever thread rendered which instance, so the render is the same on
// every run and for any number of threads. The instances stay in step: one silence test
// over their sum holds all of them at the same block edge, as the single instance is held.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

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

constexpr int kParts = 4;       // instances of a parallel render
constexpr int kPiece = 1024;    // frames an instance renders into its own buffer at a time
// How long a waiting thread polls before it sleeps: longer than most gaps between rounds,
// so that a thread stays on its core rather than give it to another process and wait for it.
constexpr auto kPoll = std::chrono::microseconds(300);
constexpr auto kSlice = std::chrono::milliseconds(100);   // the longest sleep between checks

struct Gm;

// The threads that render the instances: the caller and `threads` more. A round is one call
// of `job` for each instance; every thread takes the next instance not yet taken until none
// is left. Waits poll briefly (a round is often a few hundred microseconds), then sleep on
// the condition in slices of 100 ms (every change is signalled under the lock; the slices only
// bound each wait), never without end.
struct Pool {
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake, finished;
    uint64_t round = 0;             // under lock; read by polling through `posted`
    std::atomic<uint64_t> posted{0};
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> stop{false};
    void (*job)(Gm* g, int part) = nullptr;
    Gm* g = nullptr;
    int parts = 0;
};

struct Gm {
    Fluid_api f{};
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;   // instance 0
    int parts = 1;
    fluid_synth_t* part[kParts] = {};
    std::vector<float> buffer;   // per instance, left then right, kPiece frames each
    Pool* pool = nullptr;
    int frames = 0;              // of the round under way
    std::string soundfont;
    bool loaded[kParts] = {};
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
    fluid_synth_t* s = g->part[ch % g->parts];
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

// A pause in a polling loop: lets the core's other thread run, and saves power.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// One round of `job` over all instances, on the pool's threads and the caller's.
void Take_parts(Pool* p) {
    for (int i; (i = p->next.fetch_add(1)) < p->parts;) {
        p->job(p->g, i);
        if (p->done.fetch_add(1) + 1 == p->parts) {
            std::lock_guard<std::mutex> hold(p->lock);
            p->finished.notify_all();
        }
    }
}

// Polls `ready` for at most kPoll; whether it came.
template <typename Ready>
bool Poll(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kPoll;
    for (int spin = 0; !ready(); ++spin) {
        // A few microseconds on the core, then the core offered to whoever waits for it.
        if (spin < 64)
            for (int i = 0; i < 64; ++i) Relax();
        else
            std::this_thread::yield();
        if (std::chrono::steady_clock::now() > until) return ready();
    }
    return true;
}

void Worker(Pool* p) {
    uint64_t seen = 0;
    while (true) {
        Poll([p, seen] { return p->posted.load() != seen || p->stop.load(); });
        if (p->posted.load() == seen && !p->stop.load()) {
            std::unique_lock<std::mutex> hold(p->lock);
            while (p->round == seen && !p->stop.load())
                p->wake.wait_for(hold, kSlice);
        }
        if (p->stop.load()) return;
        seen = p->posted.load();
        Take_parts(p);
    }
}

void Run_round(Pool* p, void (*job)(Gm*, int)) {
    // `done` first: a thread still leaving the last round may take an instance of this one
    // as soon as `next` is reset, and its count must not be lost.
    p->done.store(0);
    p->job = job;
    p->next.store(0);
    {
        std::lock_guard<std::mutex> hold(p->lock);
        ++p->round;
        p->posted.store(p->round);
    }
    p->wake.notify_all();
    Take_parts(p);
    Poll([p] { return p->done.load() >= p->parts; });
    std::unique_lock<std::mutex> hold(p->lock);
    while (p->done.load() < p->parts) p->finished.wait_for(hold, kSlice);
}

void Render_part(Gm* g, int part) {
    float* left = g->buffer.data() + size_t(part) * 2 * kPiece;
    g->f.write_float(g->part[part], g->frames, left, 0, 1, left + kPiece, 0, 1);
}

void Load_part(Gm* g, int part) {
    if (part > 0) g->loaded[part] = g->f.sfload(g->part[part], g->soundfont.c_str(), 1) != FLUID_FAILED;
}

// `frames` of every instance into left and right: the one instance's directly, several
// summed in instance order.
void Write(Gm* g, float* left, float* right, int frames) {
    if (g->parts == 1) {
        g->f.write_float(g->synth, frames, left, 0, 1, right, 0, 1);
        return;
    }
    for (int at = 0; at < frames; at += kPiece) {
        g->frames = std::min(kPiece, frames - at);
        Run_round(g->pool, Render_part);
        for (int i = 0; i < g->frames; ++i) {
            float l = 0, r = 0;
            for (int p = 0; p < g->parts; ++p) {
                const float* b = g->buffer.data() + size_t(p) * 2 * kPiece;
                l += b[i];
                r += b[kPiece + i];
            }
            left[at + i] = l;
            right[at + i] = r;
        }
    }
}

int Active_voices(Gm* g) {
    int n = 0;
    for (int p = 0; p < g->parts; ++p) n += g->f.active_voices(g->part[p]);
    return n;
}

void Gm_render(void* ctx, float* left, float* right, int frames) {
    Gm* g = static_cast<Gm*>(ctx);
    if (g->silent) {
        // FluidSynth's held frames are silence too: taken first, so that it stands at a
        // block edge when the next byte comes.
        const int n = std::min(g->held, frames);
        if (n > 0) Write(g, left, right, n);
        g->held -= n;
        for (int i = n; i < frames; ++i) left[i] = right[i] = 0.0f;
        return;
    }
    Write(g, left, right, frames);
    g->held = frames <= g->held ? g->held - frames : (kBlock - (frames - g->held) % kBlock) % kBlock;
    float peak = 0;
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    g->silent = peak < kSilent && Active_voices(g) == 0;
}

void Gm_close(void* ctx) {
    Gm* g = static_cast<Gm*>(ctx);
    if (Pool* p = g->pool) {
        {
            std::lock_guard<std::mutex> hold(p->lock);
            p->stop.store(true);
        }
        p->wake.notify_all();
        for (std::thread& t : p->threads) t.join();
        delete p;
    }
    for (int i = 1; i < g->parts; ++i)
        if (g->part[i]) g->f.delete_synth(g->part[i]);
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

int Gm_file_workers = 0;

namespace {

// A synthesizer of `parts` instances (1 or kParts) rendered by `workers` threads.
bool Gm_open(int rate, int parts, int workers, Audio_synth* synth, std::string* message) {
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
    g->part[0] = g->synth;
    if (!g->synth || g->f.sfload(g->synth, soundfont.c_str(), 1) == FLUID_FAILED) {
        *message = "Cannot read the SoundFont " + soundfont;
        Gm_close(g);
        return false;
    }
    if (parts > 1) {
        // The instances are made one after another (FluidSynth sets up its tables on the
        // first), their SoundFonts read on the pool's threads.
        g->parts = parts;
        g->soundfont = soundfont;
        g->buffer.assign(size_t(parts) * 2 * kPiece, 0.0f);
        bool made = true;
        for (int i = 1; i < parts; ++i) made = (g->part[i] = g->f.new_synth(g->settings)) && made;
        g->pool = new Pool;
        g->pool->g = g;
        g->pool->parts = parts;
        for (int i = 1; i < workers; ++i) g->pool->threads.emplace_back(Worker, g->pool);
        if (made) Run_round(g->pool, Load_part);
        for (int i = 1; i < parts; ++i) made = made && g->loaded[i];
        if (!made) {
            *message = "Cannot read the SoundFont " + soundfont;
            Gm_close(g);
            return false;
        }
    }
    synth->ctx = g;
    synth->byte = Gm_byte;
    synth->render = Gm_render;
    synth->close = Gm_close;
    return true;
}

// The cores this process may run on.
int Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

}  // namespace

bool Gm_synth_open(int rate, Audio_synth* synth, std::string* message) {
    return Gm_open(rate, 1, 1, synth, message);
}

bool Gm_parallel_synth_open(int rate, int workers, Audio_synth* synth, std::string* message) {
    return Gm_open(rate, kParts, std::clamp(workers, 1, kParts), synth, message);
}

namespace {

// A file's synthesizer until its first note: the bytes before it (a score's setup, then the
// notes that start together) are kept, and the channels of those first notes choose the
// render. Until then the one instance would render nothing but zeros (it is silent and stands
// at a block edge), and so does this. A score that starts on few channels keeps the one
// instance, whose work threads could not share out (each instance costs its reverb and
// chorus, which outweigh its share of the voices of a light score); one that starts on many
// is split. The choice rests on the bytes alone: a score renders the same way every time.
constexpr int kSplit_channels = 5;

struct File_gm {
    Audio_synth synth;   // the one instance until the choice, then the one chosen
    int rate = 0, workers = 0;
    bool chosen = false;
    std::vector<uint8_t> setup;
    // The setup's messages as they come (running status kept): the channels whose notes
    // start first.
    uint8_t status = 0;
    int have = 0;
    bool noted[16] = {};
    bool any_note = false;
};

void File_byte(void* ctx, uint8_t b) {
    auto* f = static_cast<File_gm*>(ctx);
    if (f->chosen) {
        f->synth.byte(f->synth.ctx, b);
        return;
    }
    f->setup.push_back(b);
    if (b >= 0xF8) return;
    if (b >= 0x80) {
        f->status = b < 0xF0 ? b : 0;
        f->have = 0;
        return;
    }
    if (f->status == 0) return;
    if (++f->have < Data_bytes(f->status)) return;
    f->have = 0;
    if ((f->status & 0xF0) == 0x90 && b != 0) f->noted[f->status & 0x0F] = f->any_note = true;
}

void File_render(void* ctx, float* left, float* right, int frames) {
    auto* f = static_cast<File_gm*>(ctx);
    if (!f->chosen && !f->any_note) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    if (!f->chosen) {
        f->chosen = true;
        Audio_synth split;
        std::string why;
        // The split synthesizer reads the same SoundFont again; should it fail, the one
        // instance renders the same music.
        if (std::count(f->noted, f->noted + 16, true) >= kSplit_channels &&
            Gm_parallel_synth_open(f->rate, f->workers, &split, &why)) {
            f->synth.close(f->synth.ctx);
            f->synth = split;
        }
        for (uint8_t b : f->setup) f->synth.byte(f->synth.ctx, b);
        f->setup = {};
    }
    f->synth.render(f->synth.ctx, left, right, frames);
}

void File_close(void* ctx) {
    auto* f = static_cast<File_gm*>(ctx);
    f->synth.close(f->synth.ctx);
    delete f;
}

}  // namespace

bool Gm_file_synth_open(int rate, Audio_synth* synth, std::string* message) {
    const int workers = std::min(Gm_file_workers > 0 ? Gm_file_workers : Cores(), kParts);
    if (workers <= 1) return Gm_synth_open(rate, synth, message);
    auto* f = new File_gm;
    f->rate = rate;
    f->workers = workers;
    if (!Gm_synth_open(rate, &f->synth, message)) {
        delete f;
        return false;
    }
    synth->ctx = f;
    synth->byte = File_byte;
    synth->render = File_render;
    synth->close = File_close;
    return true;
}
