// render.cpp: rendering into a file in virtual time. Each byte comes with its tick; the
// synthesizer renders up to the tick's sample (tick * 1405 * rate / 1193182, rounded down),
// then takes the byte. The samples go to libsndfile (loaded on first use): 16-bit WAV or
// 24-bit FLAC, clipped at full scale, written through the suite's staged file (a private
// name beside the target, renamed into place only when complete, the target's mode kept).
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "platform/dos.h"
#include "platform/dynload.h"
#include "platform/staged_file.h"
#include "platform/timer.h"

namespace {

constexpr int kChunk = 1024;                 // frames rendered at a time
constexpr int kTail_seconds = 10;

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

bool Ends_with(const std::string& s, const char* end) {
    const std::size_t n = std::strlen(end);
    return s.size() > n && Dos_lower(s.substr(s.size() - n)) == end;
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
    uint64_t frames = 0;   // rendered and written
    float left[kChunk], right[kChunk], frame[2 * kChunk];
};

namespace {

// Renders `count` frames into the file; the peak of the last chunk to `peak`.
void Render(Audio_file* f, uint64_t count, float* peak = nullptr) {
    while (count > 0) {
        const int n = int(std::min<uint64_t>(count, kChunk));
        f->synth.render(f->synth.ctx, f->left, f->right, n);
        float p = 0;
        for (int i = 0; i < n; ++i) {
            f->frame[2 * i] = f->left[i];
            f->frame[2 * i + 1] = f->right[i];
            p = std::max(p, std::max(std::fabs(f->left[i]), std::fabs(f->right[i])));
        }
        if (peak) *peak = p;
        if (!f->failed && f->api.writef_float(f->file, f->frame, n) != n) f->failed = true;
        f->frames += uint64_t(n);
        count -= uint64_t(n);
    }
}

}  // namespace

bool Audio_file_kind(const std::string& path) {
    return Ends_with(path, ".wav") || Ends_with(path, ".flac");
}

Audio_file* Audio_file_open(const std::string& path, int rate, Audio_synth synth,
                            std::string* message) {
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
    if (!Staged_open(f->staged, path)) {
        *message = "Cannot write " + path + ": " + std::strerror(f->staged.error);
        delete f;
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = Ends_with(path, ".flac") ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24)
                                           : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    f->file = f->api.open_fd(f->staged.fd, SFM_WRITE, &info, 0);
    if (!f->file) {
        *message = "Cannot write " + path + ": " + f->api.strerror(nullptr);
        delete f;   // the staged file is discarded
        return nullptr;
    }
    f->api.command(f->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return f;
}

void Audio_file_send(Audio_file* f, uint32_t tick, uint8_t b) {
    const uint64_t due = uint64_t(tick) * kTick_divisor * uint64_t(f->rate) / kPitHz;
    if (due > f->frames) Render(f, due - f->frames);
    f->synth.byte(f->synth.ctx, b);
}

bool Audio_file_close(Audio_file* f, bool keep, std::string* message) {
    if (keep) {
        const int block = f->rate / 100;   // 10 ms
        float peak = 1;
        for (int64_t left = int64_t(kTail_seconds) * f->rate; left > 0 && peak >= kAudio_quiet; left -= block)
            Render(f, uint64_t(block), &peak);
    }
    if (f->api.close(f->file) != 0) f->failed = true;
    bool good = true;
    if (keep) {
        if (f->failed) f->staged.error = EIO;
        good = Staged_commit(f->staged);
        if (!good) *message = "Cannot write " + f->path + ": " + std::strerror(f->staged.error);
    }
    Staged_abandon(f->staged);
    if (f->synth.close) f->synth.close(f->synth.ctx);
    delete f;
    return good;
}

void Audio_file_discard(Audio_file* f) {
    if (f && !f->staged.temp.empty()) unlink(f->staged.temp.c_str());
}
