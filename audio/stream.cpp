// stream.cpp: real-time output. RtAudio (loaded on first use) pulls periods of 256 frames
// from the callback, which applies the queued MIDI bytes at their samples and renders the
// synthesizer between them. The tick-to-sample map: a byte's time is its clock run's origin
// plus its ticks (1405 / 1193182 s each); the callback keeps the CLOCK_MONOTONIC time of
// stream frame 0 (the earliest seen of "callback start minus frames done", creeping forward
// 100 us a second to follow a slow device clock, taken anew after a gap of more than two
// periods, or when the least of a window of periods stays a quarter period later: the stream
// lost a period, as when JACK skips a cycle); the synthesizer takes a byte one period and half
// a millisecond after its time, and it sounds the peak limiter's delay (a quarter
// millisecond) later.
#include <rtaudio/rtaudio_c.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>

#include "audio/audio.h"
#include "platform/dos.h"
#include "platform/dynload.h"
#include "platform/quiet_probe.h"
#include "platform/timer.h"

namespace {

constexpr double kTick_ns = kTick_seconds * 1e9;
constexpr double kCreep = 1e-4;               // origin's forward creep, seconds per second
constexpr uint64_t kLost_ns = 500000000;      // no period for this long: the stream is gone
constexpr int kRuns = 256;
constexpr int kWindow = 16;                   // periods (85 ms at 256 frames, 48 kHz)

// The RtAudio C interface, typed from its header. Only the 5.x ABI (soname 6) matches the
// header the build uses; a later RtAudio changed its structures.
struct Rtaudio_api {
    decltype(&rtaudio_create) create;
    decltype(&rtaudio_current_api) current_api;
    decltype(&rtaudio_show_warnings) show_warnings;
    decltype(&rtaudio_device_count) device_count;
    decltype(&rtaudio_get_device_info) device_info;
    decltype(&rtaudio_get_default_output_device) default_output;
    decltype(&rtaudio_open_stream) open_stream;
    decltype(&rtaudio_start_stream) start_stream;
    decltype(&rtaudio_stop_stream) stop_stream;
    decltype(&rtaudio_close_stream) close_stream;
    decltype(&rtaudio_error) error;
};

bool Load_rtaudio(Rtaudio_api* api, std::string* why) {
    void* lib = Dyn_open({"librtaudio.so.6"}, why);
    return lib && Dyn_bind(lib, "rtaudio_create", &api->create, why) &&
           Dyn_bind(lib, "rtaudio_current_api", &api->current_api, why) &&
           Dyn_bind(lib, "rtaudio_show_warnings", &api->show_warnings, why) &&
           Dyn_bind(lib, "rtaudio_device_count", &api->device_count, why) &&
           Dyn_bind(lib, "rtaudio_get_device_info", &api->device_info, why) &&
           Dyn_bind(lib, "rtaudio_get_default_output_device", &api->default_output, why) &&
           Dyn_bind(lib, "rtaudio_open_stream", &api->open_stream, why) &&
           Dyn_bind(lib, "rtaudio_start_stream", &api->start_stream, why) &&
           Dyn_bind(lib, "rtaudio_stop_stream", &api->stop_stream, why) &&
           Dyn_bind(lib, "rtaudio_close_stream", &api->close_stream, why) &&
           Dyn_bind(lib, "rtaudio_error", &api->error, why);
}

}  // namespace

struct Audio_device {
    Audio_synth synth;
    int rate = kAudio_rate, period = kAudio_period, latency = 0;
    Audio_queue queue;
    // Producer side: the origin of the run being sent, and its number.
    uint64_t run_origin = 0;
    uint8_t run = 0;
    std::atomic<uint64_t> origins[kRuns] = {};   // CLOCK_MONOTONIC of tick 0 per run; 0: at once
    bool lost = false;
    // Consumer side (the callback only).
    bool anchored = false;
    double frame0_ns = 0;        // CLOCK_MONOTONIC time of stream frame 0
    double window_least = 0;     // the least candidate for frame 0 in this window of periods
    int window_periods = 0;
    uint64_t last_now = 0;
    int64_t frames_done = 0;
    float gain = 1.0f;           // the fade at close
    Audio_limiter limiter;
    // Shared between the callback and the closing thread.
    std::atomic<uint64_t> pulse_ns{0};     // start of the last period
    std::atomic<int64_t> quiet_frames{0};  // frames since the output was last above -90 dBFS
    std::atomic<bool> fade{false};
    std::atomic<bool> faded{false};
    std::atomic<uint64_t> periods{0}, underruns{0}, late{0};
    // The stream, when a sound system pulls it.
    Rtaudio_api api{};
    rtaudio_t rt = nullptr;
    std::ostream* library_cerr = nullptr;   // muted while the stream is open
};

void Audio_device_period(Audio_device* d, float* left, float* right, int frames, uint64_t now_ns,
                         bool underrun) {
    d->pulse_ns.store(now_ns, std::memory_order_relaxed);
    d->periods.fetch_add(1, std::memory_order_relaxed);
    if (underrun) d->underruns.fetch_add(1, std::memory_order_relaxed);
    const double ns_per_frame = 1e9 / d->rate;
    const double candidate = double(now_ns) - double(d->frames_done) * ns_per_frame;
    // A gap in the stream (the device played silence it did not get from here) moves frame 0
    // later by the gap: taken anew. An underrun flag alone is no gap (JACK flags every lost
    // cycle of any client, while this stream's frames went on).
    if (!d->anchored || candidate - d->frame0_ns > 2.0 * d->period * ns_per_frame) {
        d->frame0_ns = candidate;
        d->anchored = true;
        d->window_periods = 0;
    } else {
        d->frame0_ns = std::min(d->frame0_ns + double(now_ns - d->last_now) * kCreep, candidate);
    }
    // A callback that runs late is on time again soon; a lost period keeps every later
    // candidate a period up, and the least of a window then tells it.
    d->window_least = d->window_periods == 0 ? candidate : std::min(d->window_least, candidate);
    if (++d->window_periods == kWindow) {
        if (d->window_least - d->frame0_ns > 0.25 * d->period * ns_per_frame) d->frame0_ns = d->window_least;
        d->window_periods = 0;
    }
    d->last_now = now_ns;

    int at = 0;   // frames of this period rendered
    while (const Audio_event* e = Audio_queue_peek(&d->queue)) {
        const uint64_t origin = d->origins[e->run].load(std::memory_order_acquire);
        int64_t offset = 0;
        if (origin != 0) {
            const double due_ns = double(origin) + e->tick * kTick_ns;
            const int64_t frame = std::llround((due_ns - d->frame0_ns) / ns_per_frame) + d->latency;
            offset = frame - d->frames_done;
            if (offset >= frames) break;
            if (offset < at) {
                if (offset < 0) d->late.fetch_add(1, std::memory_order_relaxed);
                offset = at;
            }
        } else {
            offset = at;
        }
        if (offset > at) {
            d->synth.render(d->synth.ctx, left + at, right + at, int(offset - at));
            at = int(offset);
        }
        d->synth.byte(d->synth.ctx, e->byte);
        Audio_queue_pop(&d->queue);
    }
    if (at < frames) d->synth.render(d->synth.ctx, left + at, right + at, frames - at);

    // The quiet count judges what the synthesizer gives, before the limiter's delay.
    float peak = 0;
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    Audio_limiter_run(d->limiter, left, right, frames);
    const float step = 1.0f / (0.010f * float(d->rate));   // 10 ms from full to nothing
    const bool fading = d->fade.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i) {
        if (fading) d->gain = std::max(0.0f, d->gain - step);
        left[i] *= d->gain;
        right[i] *= d->gain;
    }
    if (fading && d->gain == 0.0f) d->faded.store(true, std::memory_order_release);
    if (peak >= kAudio_quiet)
        d->quiet_frames.store(0, std::memory_order_relaxed);
    else
        d->quiet_frames.fetch_add(frames, std::memory_order_relaxed);
    d->frames_done += frames;
}

namespace {

// From a byte's time to the sample the synthesizer takes it at: one period and half a
// millisecond. It sounds the limiter's delay later.
int Latency(const Audio_device* d) { return d->period + d->rate / 2000; }

Audio_device* New_device(int rate, int period) {
    auto* d = new Audio_device;
    d->rate = rate;
    d->period = period;
    Audio_limiter_start(d->limiter, rate);
    d->latency = Latency(d);
    return d;
}

int On_period(void* out, void*, unsigned int frames, double, rtaudio_stream_status_t status,
              void* ctx) {
    auto* d = static_cast<Audio_device*>(ctx);
    float* left = static_cast<float*>(out);
    Audio_device_period(d, left, left + frames, int(frames), Monotonic_ns(),
                        (status & RTAUDIO_STATUS_OUTPUT_UNDERFLOW) != 0);
    return 0;
}

void On_error(rtaudio_error_t, const char*) {}   // failures are read from the return values

struct System {
    const char* env;      // CADNZ_AUDIO value
    const char* name;     // in the message
    rtaudio_api_t api;
    const char* none;     // what no device means on this system
};
constexpr System kSystems[] = {
    {"pulse", "PulseAudio", RTAUDIO_API_LINUX_PULSE, "no server"},
    {"alsa", "ALSA", RTAUDIO_API_LINUX_ALSA, "no device"},
    {"jack", "JACK", RTAUDIO_API_UNIX_JACK, "no server"},
};

// One RtAudio handle per system, made on first use and kept for the process: the 5.x C
// interface's rtaudio_destroy frees the RtAudio object but not the handle itself, so handles
// are not made and dropped per stream. A handle holds nothing while no stream is open.
rtaudio_t Handle(const Rtaudio_api& api, int system) {
    static rtaudio_t handles[std::size(kSystems)] = {};
    if (!handles[system]) handles[system] = api.create(kSystems[system].api);
    return handles[system];
}

// Opens a stream on system number `index`; false with a short reason.
bool Open_on(Audio_device* d, int index, std::string* reason) {
    const Rtaudio_api& api = d->api;
    const System& system = kSystems[index];
    Quiet_probe quiet;
    d->rt = Handle(api, index);
    if (!d->rt || api.current_api(d->rt) != system.api) {
        *reason = "not in this RtAudio";
        d->rt = nullptr;
        return false;
    }
    api.show_warnings(d->rt, 0);
    const int count = api.device_count(d->rt);
    int chosen = -1;
    const char* wanted = std::getenv("CADNZ_AUDIO_DEVICE");
    if (wanted && *wanted) {
        for (int i = 0; i < count && chosen < 0; ++i) {
            const rtaudio_device_info_t info = api.device_info(d->rt, i);
            if (info.output_channels >= 1 &&
                Dos_lower(info.name).find(Dos_lower(wanted)) != std::string::npos)
                chosen = i;
        }
        if (chosen < 0) *reason = std::string("no device named ") + wanted;
    } else if (count > 0) {
        chosen = int(api.default_output(d->rt));
        if (chosen >= count) chosen = 0;
    } else {
        *reason = system.none;
    }
    if (chosen >= 0) {
        const rtaudio_device_info_t info = api.device_info(d->rt, chosen);
        unsigned rate = kAudio_rate;
        bool listed = info.sample_rates[0] == 0;
        for (int i = 0; i < NUM_SAMPLE_RATES && info.sample_rates[i] != 0; ++i)
            listed = listed || info.sample_rates[i] == kAudio_rate;
        if (!listed && info.preferred_sample_rate != 0) rate = info.preferred_sample_rate;
        rtaudio_stream_parameters_t out{};
        out.device_id = unsigned(chosen);
        out.num_channels = 2;
        rtaudio_stream_options_t options{};
        options.flags = RTAUDIO_FLAGS_NONINTERLEAVED;
        options.num_buffers = 2;
        std::strncpy(options.name, "Cadenz", sizeof options.name - 1);
        unsigned frames = kAudio_period;
        if (api.open_stream(d->rt, &out, nullptr, RTAUDIO_FORMAT_FLOAT32, rate, &frames, On_period,
                            d, &options, On_error) == 0) {
            d->rate = int(rate);
            d->period = int(frames);
            Audio_limiter_start(d->limiter, d->rate);
            d->latency = Latency(d);
            return true;
        }
        *reason = system.api == RTAUDIO_API_LINUX_PULSE ? "no server"
                                                        : std::string("cannot open ") + info.name;
    }
    d->rt = nullptr;
    return false;
}

// The std::cerr that RtAudio writes to, looked up by name rather than included: the stream
// header would construct the standard streams at every start of every program, which only
// a playing stream needs. RtAudio uses the shared C++ library's object, unless the program
// itself refers to std::cerr: then the library's copy is never constructed (its first word,
// the pointer to its table of virtual functions, stays null) and everyone uses the program's,
// which the program exports. A program that carries the C++ library in itself exports none.
bool Constructed(void* object) { return object && *static_cast<void* const*>(object) != nullptr; }

std::ostream* Library_cerr() {
    void* cxx = Dyn_open({"libstdc++.so.6"}, nullptr);
    void* object = cxx ? Dyn_symbol(cxx, "_ZSt4cerr", nullptr) : nullptr;
    if (!Constructed(object)) object = Dyn_global_symbol("_ZSt4cerr");
    return Constructed(object) ? static_cast<std::ostream*>(object) : nullptr;
}

}  // namespace

Audio_device* Audio_device_open_driven(Audio_synth synth, int rate, int period) {
    Audio_device* d = New_device(rate, period);
    d->synth = synth;
    d->pulse_ns.store(Monotonic_ns());
    return d;
}

Audio_device* Audio_device_open(Synth_maker make, std::string* message) {
    message->clear();
    const char* chosen = std::getenv("CADNZ_AUDIO");
    if (chosen && std::strcmp(chosen, "none") == 0) return nullptr;
    std::unique_ptr<Audio_device> d(New_device(kAudio_rate, kAudio_period));
    std::string why;
    const std::string tail = ": playing silently. cadnzplay -o FILE.wav renders the music.";
    if (!Load_rtaudio(&d->api, &why)) {
        *message = "No sound device (RtAudio: " + why + ")" + tail;
        return nullptr;
    }
    std::string reasons;
    bool open = false, known = !chosen || !*chosen;
    for (int i = 0; i < int(std::size(kSystems)); ++i) {
        const System& system = kSystems[i];
        if (chosen && *chosen && std::strcmp(chosen, system.env) != 0) continue;
        known = true;
        std::string reason;
        if (Open_on(d.get(), i, &reason)) {
            open = true;
            break;
        }
        reasons += (reasons.empty() ? "" : ", ") + std::string(system.name) + ": " + reason;
    }
    if (!known) {
        *message = std::string("CADNZ_AUDIO invalid: \"") + chosen + "\" (pulse, alsa, jack, none).";
        return nullptr;
    }
    if (!open) {
        *message = "No sound device (" + reasons + ")" + tail;
        return nullptr;
    }
    if (!make(d->rate, &d->synth, message)) {
        *message += ": playing silently.";
        d->api.close_stream(d->rt);
        return nullptr;
    }
    d->pulse_ns.store(Monotonic_ns());
    {
        Quiet_probe quiet;   // the stream's thread starts here
        if (d->api.start_stream(d->rt) != 0) {
            *message = std::string("No sound device (") + d->api.error(d->rt) + ")" + tail;
            d->api.close_stream(d->rt);
            if (d->synth.close) d->synth.close(d->synth.ctx);
            return nullptr;
        }
    }
    // RtAudio tells of a JACK server that went away on std::cerr by itself, from JACK's
    // thread; the layer says it in its own line (Audio_device_lost). That std::cerr is the
    // shared C++ library's (the programs may carry a copy of their own), and nothing of the
    // suite writes to it: it stays in its failed state while the stream is open.
    d->library_cerr = Library_cerr();
    if (d->library_cerr) d->library_cerr->setstate(std::ios::badbit);
    return d.release();
}

void Audio_device_send(Audio_device* d, uint64_t origin_ns, uint32_t tick, uint8_t b) {
    if (d->lost) return;
    if (origin_ns != d->run_origin) {
        d->run_origin = origin_ns;
        d->run = uint8_t(d->run + 1);
        d->origins[d->run].store(origin_ns, std::memory_order_release);
    }
    Audio_queue_push(&d->queue, Audio_event{tick, b, d->run});
}

bool Audio_device_lost(Audio_device* d, std::string* message) {
    if (d->lost || !d->rt) return false;
    if (Monotonic_ns() - d->pulse_ns.load(std::memory_order_relaxed) < kLost_ns) return false;
    d->lost = true;
    *message = "The sound device stopped: playing silently.";
    return true;
}

namespace {
// Waits (bounded) until `done` holds or the stream stops pulling; 1 ms steps.
template <class Done>
void Wait_for(Audio_device* d, uint64_t limit_ns, Done done) {
    const uint64_t start = Monotonic_ns();
    while (!done() && Monotonic_ns() - start < limit_ns &&
           Monotonic_ns() - d->pulse_ns.load(std::memory_order_relaxed) < kLost_ns / 5) {
        Pause_ms(1);
    }
}
}  // namespace

void Audio_device_close(Audio_device* d, bool quick) {
    if (!d) return;
    if (d->rt && !d->lost) {
        if (!quick) {
            // The note-offs just sent sound a latency later; then the releases ring out.
            const int64_t settle = d->rate / 20;   // 50 ms below -90 dBFS
            Wait_for(d, 3000000000u, [d, settle] {
                return Audio_queue_peek(&d->queue) == nullptr &&
                       d->quiet_frames.load(std::memory_order_relaxed) >= settle;
            });
        }
        d->fade.store(true, std::memory_order_relaxed);
        Wait_for(d, 200000000u, [d] { return d->faded.load(std::memory_order_acquire); });
    }
    if (d->rt && (d->lost || Monotonic_ns() - d->pulse_ns.load(std::memory_order_relaxed) > kLost_ns / 5)) {
        // A stream that stopped being pulled is left as it is: RtAudio closes a stream whose
        // JACK server went away on a thread of its own, and stopping it as well would wait
        // for a period that never comes. The record stays, as the library may still hold it.
        if (d->library_cerr) d->library_cerr->clear();
        return;
    }
    if (d->rt) {
        Quiet_probe quiet;
        d->api.stop_stream(d->rt);
        d->api.close_stream(d->rt);
        if (d->library_cerr) d->library_cerr->clear();
    }
    if (d->synth.close) d->synth.close(d->synth.ctx);
    delete d;
}

Audio_device_figures Audio_device_stats(Audio_device* d) {
    Audio_device_figures f;
    f.periods = d->periods.load();
    f.underruns = d->underruns.load();
    f.late = d->late.load();
    f.rate = d->rate;
    f.period = d->period;
    f.latency_frames = d->latency + Audio_limiter_delay(d->limiter);
    return f;
}

void Audio_device_hush(Audio_device* d) {
    if (!d || !d->rt || d->lost) return;
    d->fade.store(true, std::memory_order_relaxed);
    for (int i = 0; i < 50 && !d->faded.load(std::memory_order_acquire); ++i) {
        Pause_ms(1);
    }
}
