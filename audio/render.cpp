// render.cpp: rendering into a file in virtual time. Each byte comes with its tick; the
// synthesizer renders up to the tick's sample (tick * 1405 * rate / 1193182, rounded down),
// then takes the byte. The samples go to libsndfile (loaded on first use): 16-bit WAV or
// 24-bit FLAC, clipped at full scale, written under a private name beside the target and
// renamed into place only when complete.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "platform/dynload.h"

namespace {

constexpr int kChunk = 1024;                 // frames rendered at a time
constexpr float kQuiet = 3.1622777e-5f;      // -90 dBFS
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

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Ends_with(const std::string& s, const char* end) {
    const std::size_t n = std::strlen(end);
    return s.size() > n && Lower(s.substr(s.size() - n)) == end;
}

}  // namespace

struct Audio_file {
    Sndfile_api api{};
    Audio_synth synth;
    int rate = 0;
    std::string path, temp;
    int fd = -1;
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

// The mode a new file gets: the one of the file that stands at `path` (a link is replaced,
// not followed), else 0666 less the umask.
mode_t Mode_for(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void Remove_temp(Audio_file* f) {
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    if (!f->temp.empty()) unlink(f->temp.c_str());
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
    // A private name beside the target, so the rename stays on one file system.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    f->fd = mkostemp(temp.data(), O_CLOEXEC);
    if (f->fd < 0) {
        *message = "Cannot write " + path + ": " + std::strerror(errno);
        delete f;
        return nullptr;
    }
    f->temp = temp;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = Ends_with(path, ".flac") ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24)
                                           : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    f->file = f->api.open_fd(f->fd, SFM_WRITE, &info, 0);
    if (!f->file) {
        *message = "Cannot write " + path + ": " + f->api.strerror(nullptr);
        Remove_temp(f);
        delete f;
        return nullptr;
    }
    f->api.command(f->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return f;
}

void Audio_file_send(Audio_file* f, uint32_t tick, uint8_t b) {
    const uint64_t due = uint64_t(tick) * 1405u * uint64_t(f->rate) / 1193182u;
    if (due > f->frames) Render(f, due - f->frames);
    f->synth.byte(f->synth.ctx, b);
}

uint64_t Audio_file_frames(const Audio_file* f) { return f->frames; }

bool Audio_file_close(Audio_file* f, bool keep, std::string* message) {
    bool good = true;
    if (keep) {
        const int block = f->rate / 100;   // 10 ms
        float peak = 1;
        for (int64_t left = int64_t(kTail_seconds) * f->rate; left > 0 && peak >= kQuiet; left -= block)
            Render(f, uint64_t(block), &peak);
    }
    if (f->api.close(f->file) != 0) f->failed = true;
    if (keep && !f->failed && fchmod(f->fd, Mode_for(f->path)) == 0 && fsync(f->fd) == 0 &&
        close(f->fd) == 0) {
        f->fd = -1;
        if (rename(f->temp.c_str(), f->path.c_str()) != 0) good = false;
    } else if (keep) {
        good = false;
    }
    if (keep && !good) *message = "Cannot write " + f->path + ": " + std::strerror(errno ? errno : EIO);
    if (!good || !keep || f->fd >= 0) Remove_temp(f);
    if (f->synth.close) f->synth.close(f->synth.ctx);
    delete f;
    return good;
}

void Audio_file_discard(Audio_file* f) {
    if (f && !f->temp.empty()) unlink(f->temp.c_str());
}
