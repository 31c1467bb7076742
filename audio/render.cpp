// render.cpp: rendering into a file in virtual time. Each byte comes with its tick; the
// synthesizer renders up to the tick's sample (tick * 1405 * rate / 1193182, rounded down),
// then takes the byte; a synthesizer that takes bytes ahead (Audio_synth::byte_at) is handed
// each byte with its frame at once, and the file's render follows kAudio_ahead frames behind.
// The samples, scaled by the file's gain and through the peak limiter (its delay taken off
// the front), go to libsndfile (loaded on first use) in the format of the name's extension
// (kAudio_formats), written through the suite's staged file (a private name beside the
// target, renamed into place only when complete, the target's mode kept).
// A WAV file's sizes are 32-bit: a render that may pass them is written as RF64 from its
// start, never as a WAV whose sizes wrap.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "platform/dos.h"
#include "platform/dynload.h"
#include "platform/staged_file.h"
#include "platform/timer.h"

namespace {

constexpr int kChunk = 1024;                 // frames rendered at a time
constexpr int kTail_seconds = 10;
// The RIFF size (the file less its first 8 bytes) is a 32-bit field; libsndfile's WAV header
// before the samples is 44 bytes.
constexpr uint64_t kWav_limit = 0xFFFFFFFFull + 8;
constexpr uint64_t kWav_header = 44;
constexpr uint64_t kWav_frame_bytes = 4;   // 16-bit stereo
constexpr const char* kWav_too_long = "a WAV file holds at most 4 GiB; FILE.flac takes any length";
constexpr const char* kNot_a_file =
    "not a regular file (an audio file cannot be fed to a FIFO or a device)";

struct Sndfile_api {
    decltype(&sf_open_fd) open_fd;
    decltype(&sf_writef_float) writef_float;
    decltype(&sf_command) command;
    decltype(&sf_close) close;
    decltype(&sf_strerror) strerror;
};

bool Load_sndfile(Sndfile_api* api, std::string* why) {
    void* lib = Dyn_open({"libsndfile.so.1"}, why);
    return lib && Dyn_bind(lib, "sf_open_fd", &api->open_fd, why) &&
           Dyn_bind(lib, "sf_writef_float", &api->writef_float, why) &&
           Dyn_bind(lib, "sf_command", &api->command, why) &&
           Dyn_bind(lib, "sf_close", &api->close, why) &&
           Dyn_bind(lib, "sf_strerror", &api->strerror, why);
}


}  // namespace

struct Audio_file {
    Sndfile_api api{};
    Audio_synth synth;
    int rate = 0;
    std::string path;
    Staged_file staged;   // libsndfile writes through its descriptor
    SNDFILE* file = nullptr;
    bool failed = false;
    int error = 0;           // errno of the first failed write, 0 when not known
    uint64_t max_frames = 0;   // a plain WAV holds no more; 0 for no limit
    bool too_long = false;     // the render passed max_frames
    uint64_t written = 0;   // frames in the file
    uint64_t frames = 0;   // rendered (in this pass)
    uint64_t last = 0;     // the frame of the last byte handed over (in this pass)
    float left[kChunk], right[kChunk], frame[2 * kChunk];
    // The mix: the render scaled by `gain`, then limited; the limiter's delay is taken off
    // the front of the file (`skip` frames still to drop) and flushed at the end.
    float gain = 1.0f;
    Audio_limiter limiter;
    int skip = 0;
    // Normalising: the first pass measures (writing nothing) and keeps the bytes with their
    // frames; the second renders them again on `again`.
    bool measuring = false;
    double target = 0;             // LUFS
    Audio_synth again;
    Loudness_meter meter;
    struct Timed_byte {
        uint64_t frame;
        uint8_t byte;
    };
    std::vector<Timed_byte> bytes;
};

namespace {

// The `n` frames in f->left and f->right through the gain and the limiter into the file.
void Mix_and_write(Audio_file* f, int n) {
    if (f->gain != 1.0f)
        for (int i = 0; i < n; ++i) f->left[i] *= f->gain, f->right[i] *= f->gain;
    Audio_limiter_run(f->limiter, f->left, f->right, n);
    const int skipped = std::min(f->skip, n);
    f->skip -= skipped;
    for (int i = skipped; i < n; ++i) {
        f->frame[2 * (i - skipped)] = f->left[i];
        f->frame[2 * (i - skipped) + 1] = f->right[i];
    }
    const int out = n - skipped;
    if (f->failed || out <= 0) return;
    if (f->max_frames && f->written + uint64_t(out) > f->max_frames) {
        f->failed = f->too_long = true;   // the sizes would wrap: never put in place
        f->error = EFBIG;
        return;
    }
    errno = 0;
    if (f->api.writef_float(f->file, f->frame, out) != out) {
        f->failed = true;
        f->error = errno;
    }
    f->written += uint64_t(out);
}

// Renders `count` frames into the file (or the meter); the peak of the last chunk, before
// the mix, to `peak`.
void Render(Audio_file* f, uint64_t count, float* peak = nullptr) {
    while (count > 0) {
        const int n = int(std::min<uint64_t>(count, kChunk));
        f->synth.render(f->synth.ctx, f->left, f->right, n);
        float p = 0;
        for (int i = 0; i < n; ++i) p = std::max(p, std::max(std::fabs(f->left[i]), std::fabs(f->right[i])));
        if (peak) *peak = p;
        if (f->measuring)
            Loudness_add(f->meter, f->left, f->right, n);
        else
            Mix_and_write(f, n);
        f->frames += uint64_t(n);
        count -= uint64_t(n);
    }
}

// The tail: until a block of 10 ms peaks below -90 dBFS, at most kTail_seconds; it stops
// at once when `cancel` is set. A synthesizer that renders ahead is let run a quarter second
// past each block, the most it may render in vain after the tail's end.
void Render_tail(Audio_file* f, const std::atomic<bool>* cancel) {
    const int block = f->rate / 100;
    float peak = 1;
    for (int64_t left = int64_t(kTail_seconds) * f->rate;
         left > 0 && peak >= kAudio_quiet && !(cancel && cancel->load()); left -= block) {
        if (f->synth.until) f->synth.until(f->synth.ctx, f->frames + uint64_t(f->rate / 4));
        Render(f, uint64_t(block), &peak);
    }
}

// The limiter's last frames out, silence in behind them.
void Flush(Audio_file* f) {
    const int n = Audio_limiter_delay(f->limiter);
    std::fill(f->left, f->left + n, 0.0f);
    std::fill(f->right, f->right + n, 0.0f);
    Mix_and_write(f, n);
}

// The byte `b` at `frame` (at the latest frame rendered or handed over, should it be earlier):
// handed over ahead when the synthesizer takes it so, the render kept kAudio_ahead behind;
// else the render brought up to the frame first.
void Deliver(Audio_file* f, uint64_t frame, uint8_t b) {
    frame = std::max({frame, f->frames, f->last});
    f->last = frame;
    if (f->synth.byte_at && f->synth.byte_at(f->synth.ctx, frame, b)) {
        if (frame > f->frames + kAudio_ahead) Render(f, frame - kAudio_ahead - f->frames);
    } else {
        if (frame > f->frames) Render(f, frame - f->frames);
        f->synth.byte(f->synth.ctx, b);
    }
    if (f->measuring) f->bytes.push_back({frame, b});
}

// The render up to `frame`, the synthesizer told first that no byte comes before it.
void Render_to(Audio_file* f, uint64_t frame) {
    if (f->synth.until) f->synth.until(f->synth.ctx, frame);
    if (frame > f->frames) Render(f, frame - f->frames);
}

// After the measuring pass: the gain that brings the render to its target loudness with its
// true peak at most -1 dBTP, and the same bytes at the same frames rendered again with it,
// as long as the first pass.
void Render_normalized(Audio_file* f) {
    const uint64_t length = f->frames;
    const double loudness = Loudness_integrated(f->meter), peak = Loudness_true_peak(f->meter);
    double db = std::isfinite(loudness) ? f->target - loudness : 0.0;
    if (std::isfinite(peak)) db = std::min(db, -1.0 - peak);
    if (f->synth.close) f->synth.close(f->synth.ctx);
    f->synth = f->again;
    f->again = Audio_synth{};
    f->measuring = false;
    f->frames = f->last = 0;
    f->gain = float(std::pow(10.0, db / 20.0));
    for (const Audio_file::Timed_byte& t : f->bytes) Deliver(f, t.frame, t.byte);
    Render_to(f, length);
}

}  // namespace

uint64_t Audio_file_most_bytes(uint64_t ticks, int rate) {
    const uint64_t frames = ticks * kTick_divisor * uint64_t(rate) / kPitHz +
                            uint64_t(kTail_seconds) * uint64_t(rate) + uint64_t(rate / 100) + kChunk;
    return kWav_header + frames * kWav_frame_bytes;
}

bool Audio_file_needs_rf64(uint64_t ticks, int rate) {
    return Audio_file_most_bytes(ticks, rate) > kWav_limit;
}

Audio_file* Audio_file_open(const std::string& path, int rate, Audio_synth synth,
                            std::string* message, uint64_t longest_ticks) {
    auto* f = new Audio_file;
    std::string why;
    if (!Load_sndfile(&f->api, &why)) {
        *message = "Cannot write audio files (libsndfile: " + why + ").";
        delete f;
        return nullptr;
    }
    f->synth = synth;
    f->rate = rate;
    f->path = path;
    f->staged.sync = Staged_sync::remade;   // an export, made again by running again
    // libsndfile seeks back to write the sizes into the header: a FIFO or a device cannot
    // take the file, and is not even opened (a reader on a FIFO would see an empty file).
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        *message = "Cannot write " + Dos_shown(path) + ": " + kNot_a_file;
        delete f;
        return nullptr;
    }
    if (!Staged_open(f->staged, path, &why)) {
        *message = "Cannot write " + Dos_shown(path) + ": " + why;
        delete f;
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    const bool rf64 = Audio_file_needs_rf64(longest_ticks, rate);
    const Audio_format* format = Audio_format_of(path);
    info.format = format ? format->sndfile_format : kAudio_formats[0].sndfile_format;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        // A WAV file's sizes are 32-bit: RF64, the same samples with 64-bit sizes, for a
        // render that may pass them; else a plain WAV that must never grow past them.
        if (rf64)
            info.format = SF_FORMAT_RF64 | (info.format & SF_FORMAT_SUBMASK);
        else
            f->max_frames = (kWav_limit - kWav_header) / kWav_frame_bytes;
    }
    errno = 0;
    f->file = f->api.open_fd(f->staged.fd, SFM_WRITE, &info, 0);
    if (!f->file) {
        // The header is the first write: a full disk or a quota shows here already.
        const int error = errno;
        *message = "Cannot write " + Dos_shown(path) + ": " +
                   (error ? std::strerror(error) : f->api.strerror(nullptr));
        delete f;   // the staged file is discarded
        return nullptr;
    }
    f->api.command(f->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    Audio_limiter_start(f->limiter, rate);
    f->skip = Audio_limiter_delay(f->limiter);
    return f;
}

void Audio_file_gain(Audio_file* f, double db) { f->gain = float(std::pow(10.0, db / 20.0)); }

void Audio_file_normalize(Audio_file* f, Audio_synth again, double lufs) {
    f->measuring = true;
    f->target = lufs;
    f->again = again;
    Loudness_start(f->meter, f->rate);
}

void Audio_file_send(Audio_file* f, uint32_t tick, uint8_t b) {
    Deliver(f, uint64_t(tick) * kTick_divisor * uint64_t(f->rate) / kPitHz, b);
}

bool Audio_file_close(Audio_file* f, bool keep, std::string* message,
                      const std::atomic<bool>* cancel) {
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    if (keep) {
        Render_to(f, f->last);   // what the bytes handed over ahead still owe
        Render_tail(f, cancel);
        if (f->measuring && !cancelled()) Render_normalized(f);
        Flush(f);
    }
    errno = 0;
    if (f->api.close(f->file) != 0 && !f->failed) {
        f->failed = true;   // the header's sizes, written last
        f->error = errno;
    }
    bool good = true;
    if (keep && !cancelled()) {
        // A failed write of libsndfile's is told with its own reason; the commit is not tried.
        std::string why = f->failed ? std::strerror(f->error ? f->error : EIO) : "";
        good = !f->failed && Staged_commit(f->staged, &why);
        if (!good && f->too_long)
            *message = "Cannot write " + Dos_shown(f->path) + ": " + kWav_too_long;
        else if (!good)
            *message = "Cannot write " + Dos_shown(f->path) + ": " + why;
    }
    Staged_abandon(f->staged);
    if (f->synth.close) f->synth.close(f->synth.ctx);
    if (f->again.close) f->again.close(f->again.ctx);
    delete f;
    return good;
}

void Audio_file_discard(Audio_file* f) {
    if (f && !f->staged.temp.empty()) unlink(f->staged.temp.c_str());
}
