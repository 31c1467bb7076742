// gm.cpp: the General MIDI synthesizer: FluidSynth (loaded on first use) with a General MIDI
// SoundFont, fed byte by byte. FluidSynth renders in blocks of 64 samples and starts what a
// byte changes at its next block edge; while it is silent (no voice, output below -120 dBFS)
// this wrapper renders the silence itself and holds FluidSynth at a block edge, so the
// first note after silence starts on the exact sample it was given at.
//
// For a file on a machine of several cores the channels are split over 4 or 8 FluidSynth
// instances (channel c to instance c % parts, each given only its channels' messages, each
// stamped with its frame). An instance's output depends on its own messages and frames alone:
// it renders up to a message's frame and takes it, tests for silence on a fixed grid of its
// own frames (held at a block edge while silent, as the one instance is), and so renders the
// same samples however its work is cut. A small pool of threads renders the instances into
// rings of their own, each as far ahead as the messages known allow, and the mix sums the
// rings in instance order: the same sum whichever thread rendered which stretch, so the
// render is the same on every run and for any number of threads. A file hands its bytes over
// ahead of the render (Audio_synth::byte_at), so each instance runs on through long
// stretches without waiting for the others.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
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

// The message being gathered from single bytes (running status kept, system exclusive
// dropped to its F7).
struct Parser {
    uint8_t status = 0;
    uint8_t data[2] = {};
    int have = 0;
    bool in_sysex = false;
};

// Data bytes of a channel message by its status.
int Data_bytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Takes one byte; true when it completes a channel message (p.status, p.data).
bool Parse(Parser& p, uint8_t b) {
    if (b >= 0xF8) return false;   // real-time bytes: nothing for a synthesizer
    if (b >= 0x80) {
        p.in_sysex = b == 0xF0;
        p.status = b < 0xF0 ? b : 0;
        p.have = 0;
        return false;
    }
    if (p.in_sysex || p.status == 0) return false;
    p.data[p.have++] = b;
    if (p.have < Data_bytes(p.status)) return false;
    p.have = 0;
    return true;
}

// Only a note starts sound; other messages change FluidSynth's state while it is held.
bool Starts_sound(uint8_t status, uint8_t velocity) { return (status & 0xF0) == 0x90 && velocity != 0; }

void Apply(const Fluid_api& f, fluid_synth_t* s, uint8_t status, uint8_t a, uint8_t b) {
    const int ch = status & 0x0F;
    switch (status & 0xF0) {
    case 0x80: f.noteoff(s, ch, a); break;
    case 0x90: f.noteon(s, ch, a, b); break;   // velocity 0 is a note-off to FluidSynth
    case 0xA0: f.key_pressure(s, ch, a, b); break;
    case 0xB0: f.cc(s, ch, a, b); break;
    case 0xC0: f.program_change(s, ch, a); break;
    case 0xD0: f.channel_pressure(s, ch, a); break;
    case 0xE0: f.pitch_bend(s, ch, a | b << 7); break;
    default: break;
    }
}

float Peak(const float* left, const float* right, int frames) {
    float peak = 0;
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    return peak;
}

// Where FluidSynth stands in its block after `frames` more: the frames it still holds.
int Held_after(int held, int frames) {
    return frames <= held ? held - frames : (kBlock - (frames - held) % kBlock) % kBlock;
}

// ---- The one instance ----
struct Gm {
    Fluid_api f{};
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    Parser parser;
    int held = 0;         // frames FluidSynth still holds of its last block (0..63)
    bool silent = true;   // nothing sounds: FluidSynth is held at a block edge
};

void Gm_byte(void* ctx, uint8_t b) {
    Gm* g = static_cast<Gm*>(ctx);
    Parser& p = g->parser;
    if (!Parse(p, b)) return;
    Apply(g->f, g->synth, p.status, p.data[0], p.data[1]);
    if (Starts_sound(p.status, p.data[1])) g->silent = false;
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
    g->held = Held_after(g->held, frames);
    g->silent = Peak(left, right, frames) < kSilent && g->f.active_voices(g->synth) == 0;
}

void Gm_close(void* ctx) {
    Gm* g = static_cast<Gm*>(ctx);
    if (g->synth) g->f.delete_synth(g->synth);
    if (g->settings) g->f.delete_settings(g->settings);
    delete g;
}

// ---- Several instances, rendered ahead on threads ----
constexpr int kMost_parts = 8;                 // instances of a parallel render, at most
constexpr int kRing = 2 * kAudio_ahead;        // frames an instance may stand ahead of the mix
constexpr int kJob = 1 << 14;                  // the most a thread renders of an instance at once
// The least a thread sets out to render while the mix waits for nothing: fewer frames are
// left for later, so that bytes handed over one by one do not wake the threads for each.
constexpr int kMin_job = 1 << 12;
constexpr int kCheck = 1024;                   // an instance's silence test, every kCheck frames
constexpr auto kSlice = std::chrono::milliseconds(100);   // the longest sleep between checks
static_assert(kRing % kCheck == 0 && kCheck % kBlock == 0);

struct Timed_message {
    uint64_t frame;   // of the instance's timeline (frames from the first rendered)
    uint8_t status, a, b;
};

struct Part {
    fluid_synth_t* synth = nullptr;
    bool loaded = false;
    // Under the lock:
    std::deque<Timed_message> queue;   // not yet taken, in frame order
    uint64_t done = 0;                 // frames rendered into the ring
    bool busy = false;                 // a thread renders it
    // The rendering thread's own:
    std::vector<Timed_message> taken;
    int held = 0;
    bool silent = true;
    float peak = 0;                    // since the last silence test
    std::vector<float> left, right;    // kRing frames each, frame n at n % kRing
};

struct Split {
    Fluid_api f{};
    fluid_settings_t* settings = nullptr;
    int parts = 0;
    Part part[kMost_parts];
    Parser parser;     // the caller's
    uint64_t out = 0;  // frames mixed (the caller's)
    std::mutex lock;
    std::condition_variable work, ready;
    // Under the lock:
    uint64_t horizon = 0;   // every message before this frame is queued
    uint64_t last = 0;      // the frame of the last message queued
    uint64_t mixed = 0;     // the oldest frame still to mix: the rings hold up to kRing after it
    uint64_t need = 0;      // the frame every instance must reach for the mix under way
    int idle = 0;           // threads asleep on `work`
    bool stop = false;
    std::vector<std::thread> threads;
};

// Under the lock: the instance a thread should render next, and up to which frame: of those
// no thread renders, the one furthest behind that has work worth starting.
bool Pick(Split* s, int* which, uint64_t* target) {
    int best = -1;
    for (int p = 0; p < s->parts; ++p) {
        const Part& q = s->part[p];
        if (q.busy) continue;
        const uint64_t t = std::min({s->horizon, s->mixed + kRing, q.done + kJob});
        if (t <= q.done || (t - q.done < kMin_job && q.done >= s->need)) continue;
        if (best < 0 || q.done < s->part[best].done) best = p, *target = t;
    }
    *which = best;
    return best >= 0;
}

// Under the lock: wakes the sleeping threads when there is work for them.
void Wake(Split* s) {
    int which;
    uint64_t target;
    if (s->idle > 0 && Pick(s, &which, &target)) s->work.notify_all();
}

void Render_span(Split* s, Part& q, uint64_t& pos, uint64_t end) {
    while (pos < end) {
        // Pieces end on the silence grid, which divides the ring: a piece never wraps.
        const int n = int(std::min<uint64_t>(end - pos, kCheck - pos % kCheck));
        float* left = q.left.data() + pos % kRing;
        float* right = q.right.data() + pos % kRing;
        if (q.silent) {
            const int k = std::min(q.held, n);
            if (k > 0) s->f.write_float(q.synth, k, left, 0, 1, right, 0, 1);
            q.held -= k;
            std::fill(left + k, left + n, 0.0f);
            std::fill(right + k, right + n, 0.0f);
        } else {
            s->f.write_float(q.synth, n, left, 0, 1, right, 0, 1);
            q.held = Held_after(q.held, n);
            q.peak = std::max(q.peak, Peak(left, right, n));
        }
        pos += uint64_t(n);
        if (pos % kCheck == 0) {
            if (!q.silent) q.silent = q.peak < kSilent && s->f.active_voices(q.synth) == 0;
            q.peak = 0;
        }
    }
}

// Under the lock, which it leaves while it renders: instance `which` up to `target`, each
// message taken at its frame.
void Job(Split* s, int which, uint64_t target, std::unique_lock<std::mutex>& hold) {
    Part& q = s->part[which];
    q.busy = true;
    q.taken.clear();
    while (!q.queue.empty() && q.queue.front().frame < target) {
        q.taken.push_back(q.queue.front());
        q.queue.pop_front();
    }
    uint64_t pos = q.done;
    hold.unlock();
    std::size_t e = 0;
    while (true) {
        for (; e < q.taken.size() && q.taken[e].frame <= pos; ++e) {
            const Timed_message& m = q.taken[e];
            Apply(s->f, q.synth, m.status, m.a, m.b);
            if (Starts_sound(m.status, m.b)) q.silent = false;
        }
        if (pos >= target) break;
        Render_span(s, q, pos, e < q.taken.size() ? q.taken[e].frame : target);
    }
    hold.lock();
    q.done = target;
    q.busy = false;
    s->ready.notify_all();
}

void Worker(Split* s) {
    std::unique_lock<std::mutex> hold(s->lock);
    while (!s->stop) {
        int which;
        uint64_t target;
        if (Pick(s, &which, &target)) {
            Job(s, which, target, hold);
            continue;
        }
        ++s->idle;
        s->work.wait_for(hold, kSlice);
        --s->idle;
    }
}

// The caller's: every message before `frame` is queued.
void Split_until(void* ctx, uint64_t frame) {
    Split* s = static_cast<Split*>(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    if (frame <= s->horizon) return;
    s->horizon = frame;
    Wake(s);
}

bool Split_byte_at(void* ctx, uint64_t frame, uint8_t b) {
    Split* s = static_cast<Split*>(ctx);
    Parser& p = s->parser;
    if (!Parse(p, b)) return true;
    std::lock_guard<std::mutex> hold(s->lock);
    s->last = std::max({s->last, s->out, frame});
    Part& q = s->part[(p.status & 0x0F) % s->parts];
    q.queue.push_back({s->last, p.status, p.data[0], p.data[1]});
    if (s->last > s->horizon) {
        s->horizon = s->last;
        Wake(s);
    }
    return true;
}

void Split_byte(void* ctx, uint8_t b) { Split_byte_at(ctx, static_cast<Split*>(ctx)->out, b); }

// Waits for every instance to reach `frames` more (rendering what it can meanwhile), then
// sums their rings in instance order.
void Split_render(void* ctx, float* left, float* right, int frames) {
    Split* s = static_cast<Split*>(ctx);
    for (int at = 0; at < frames;) {
        const int n = std::min(kJob, frames - at);
        std::unique_lock<std::mutex> hold(s->lock);
        s->need = s->out + uint64_t(n);
        s->horizon = std::max(s->horizon, s->need);
        Wake(s);
        while (true) {
            bool all = true;
            for (int p = 0; p < s->parts; ++p) all = all && s->part[p].done >= s->need;
            if (all) break;
            int which;
            uint64_t target;
            if (Pick(s, &which, &target))
                Job(s, which, target, hold);
            else
                s->ready.wait_for(hold, kSlice);
        }
        hold.unlock();
        for (int i = 0; i < n; ++i) {
            const std::size_t k = (s->out + uint64_t(i)) % kRing;
            float l = 0, r = 0;
            for (int p = 0; p < s->parts; ++p) {
                l += s->part[p].left[k];
                r += s->part[p].right[k];
            }
            left[at + i] = l;
            right[at + i] = r;
        }
        hold.lock();
        s->out += uint64_t(n);
        s->mixed = s->out;
        Wake(s);
        at += n;
    }
}

void Split_close(void* ctx) {
    Split* s = static_cast<Split*>(ctx);
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->stop = true;
    }
    s->work.notify_all();
    for (std::thread& t : s->threads) t.join();
    for (Part& q : s->part)
        if (q.synth) s->f.delete_synth(q.synth);
    if (s->settings) s->f.delete_settings(s->settings);
    delete s;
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

// The SoundFont found, FluidSynth loaded (its log silenced) and its settings made for `rate`;
// false with the message.
bool Fluid_start(int rate, Fluid_api* f, fluid_settings_t** settings, std::string* soundfont,
                 std::string* message) {
    *soundfont = Gm_soundfont();
    if (soundfont->empty()) {
        *message = kGm_no_soundfont;
        return false;
    }
    std::string why;
    // FluidSynth's OpenMP helpers would spin on other cores after loading the samples; one
    // synthesizer on one thread needs none. Read when the library loads.
    setenv("OMP_NUM_THREADS", "1", 0);
    if (!Load_fluidsynth(f, &why)) {
        *message = "No General MIDI synthesizer (FluidSynth: " + why + ")";
        return false;
    }
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        f->set_log_function(level, nullptr, nullptr);
    *settings = f->new_settings();
    f->setnum(*settings, "synth.sample-rate", rate);
    f->setnum(*settings, "synth.gain", kGain);
    // Each instance is called from one thread at a time (the audio callback, or the thread
    // that renders it): no locks inside FluidSynth.
    f->setint(*settings, "synth.threadsafe-api", 0);
    f->setint(*settings, "synth.cpu-cores", 1);
    f->setint(*settings, "synth.lock-memory", 0);
    return true;
}

bool Load_soundfont(const Fluid_api& f, fluid_synth_t* s, const std::string& soundfont) {
    return s && f.sfload(s, soundfont.c_str(), 1) != FLUID_FAILED;
}

// The one instance.
bool Gm_open(int rate, Audio_synth* synth, std::string* message) {
    auto* g = new Gm;
    std::string soundfont;
    if (!Fluid_start(rate, &g->f, &g->settings, &soundfont, message)) {
        delete g;
        return false;
    }
    g->synth = g->f.new_synth(g->settings);
    if (!Load_soundfont(g->f, g->synth, soundfont)) {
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

// `parts` instances rendered by `workers` threads: the caller's and workers - 1 of its own.
bool Split_open(int rate, int parts, int workers, Audio_synth* synth, std::string* message) {
    auto* s = new Split;
    s->parts = parts;
    std::string soundfont;
    if (!Fluid_start(rate, &s->f, &s->settings, &soundfont, message)) {
        delete s;
        return false;
    }
    // The instances are made one after another (FluidSynth sets up its tables on the
    // first), their SoundFonts read at once on threads of their own.
    for (int p = 0; p < parts; ++p) {
        Part& q = s->part[p];
        q.synth = s->f.new_synth(s->settings);
        q.left.assign(kRing, 0.0f);
        q.right.assign(kRing, 0.0f);
    }
    {
        std::vector<std::thread> loads;
        for (int p = 0; p < parts; ++p) {
            Part& q = s->part[p];
            if (workers > 1)
                loads.emplace_back([s, &q, &soundfont] { q.loaded = Load_soundfont(s->f, q.synth, soundfont); });
            else
                q.loaded = Load_soundfont(s->f, q.synth, soundfont);
        }
        for (std::thread& t : loads) t.join();
    }
    if (!std::all_of(s->part, s->part + parts, [](const Part& q) { return q.loaded; })) {
        *message = "Cannot read the SoundFont " + soundfont;
        Split_close(s);
        return false;
    }
    for (int i = 1; i < workers; ++i) s->threads.emplace_back(Worker, s);
    *synth = Audio_synth{s, Split_byte, Split_render, Split_close, Split_byte_at, Split_until};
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
    return Gm_open(rate, synth, message);
}

bool Gm_parallel_synth_open(int rate, int parts, int workers, Audio_synth* synth, std::string* message) {
    parts = std::clamp(parts, 1, kMost_parts);
    return Split_open(rate, parts, std::clamp(workers, 1, parts), synth, message);

}

namespace {

// A file's synthesizer until its first note: the bytes before it (a score's setup, then the
// notes that start together) are kept, and the channels of those first notes choose the
// render. Until then the one instance would render nothing but zeros (it is silent and stands
// at a block edge), and so does this. A score that starts on few channels keeps the one
// instance, whose work threads could not share out (each instance costs its reverb and
// chorus, which outweigh its share of the voices of a light score); one that starts on many
// is split. The choice rests on the bytes alone: a score renders the same way every time.
// Bytes are taken ahead of the render only once the split synthesizer is chosen; its frames
// count from the choice.
constexpr int kSplit_channels = 5;

struct File_gm {
    Audio_synth synth;   // the one instance until the choice, then the one chosen
    int rate = 0, parts = 0, workers = 0;
    bool chosen = false, split = false;
    uint64_t out = 0;    // frames rendered
    uint64_t base = 0;   // the frame of the choice
    std::vector<uint8_t> setup;
    Parser parser;       // the setup's messages: the channels whose notes start first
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
    Parser& p = f->parser;
    if (Parse(p, b) && Starts_sound(p.status, p.data[1])) f->noted[p.status & 0x0F] = f->any_note = true;
}

bool File_byte_at(void* ctx, uint64_t frame, uint8_t b) {
    auto* f = static_cast<File_gm*>(ctx);
    return f->split && f->synth.byte_at(f->synth.ctx, frame - f->base, b);
}

void File_until(void* ctx, uint64_t frame) {
    auto* f = static_cast<File_gm*>(ctx);
    if (f->split && frame > f->base) f->synth.until(f->synth.ctx, frame - f->base);
}

void File_render(void* ctx, float* left, float* right, int frames) {
    auto* f = static_cast<File_gm*>(ctx);
    f->out += uint64_t(frames);
    if (!f->chosen && !f->any_note) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    if (!f->chosen) {
        f->chosen = true;
        f->base = f->out - uint64_t(frames);
        Audio_synth split;
        std::string why;
        // The split synthesizer reads the same SoundFont again; should it fail, the one
        // instance renders the same music.
        if (std::count(f->noted, f->noted + 16, true) >= kSplit_channels &&
            Gm_parallel_synth_open(f->rate, f->parts, f->workers, &split, &why)) {
            f->synth.close(f->synth.ctx);
            f->synth = split;
            f->split = true;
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
    const int cores = Gm_file_workers > 0 ? Gm_file_workers : Cores();
    if (cores <= 1) return Gm_synth_open(rate, synth, message);
    auto* f = new File_gm;
    f->rate = rate;
    // Each instance pays for its own reverb and chorus: eight only where there are cores
    // enough to carry them (on fewer, eight render slower than four, on two slower than one).
    f->parts = cores >= kMost_parts ? kMost_parts : kMost_parts / 2;
    f->workers = std::min(cores, f->parts);
    if (!Gm_synth_open(rate, &f->synth, message)) {
        delete f;
        return false;
    }
    *synth = Audio_synth{f, File_byte, File_render, File_close, File_byte_at, File_until};
    return true;
}
