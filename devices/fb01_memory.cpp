// fb01_memory.cpp: the module's factory state and the state file that keeps its writable
// memory (configurations 0..19, voice banks 1 and 2) between runs. The file is only ever a
// regular file of the suite's: anything else under its name (a FIFO, a device, a directory)
// is neither waited on nor fed, and a damaged file is moved aside, never overwritten unseen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devices/devices.h"
#include "devices/models.h"
#include "platform/dos.h"
#include "platform/staged_file.h"

namespace {

// State file: "CDZFB01" and a version byte 1; configurations 0..19 (160 bytes each); banks
// 1 and 2 (3104 bytes each); a 32-bit FNV-1a hash of everything before it, low byte first.
constexpr char kMagic[8] = {'C', 'D', 'Z', 'F', 'B', '0', '1', 1};
constexpr std::size_t kStateSize =
    sizeof kMagic + kFb01StoredConfigurations * kConfigurationSize + 2 * kBankSize + 4;

uint32_t Hash(const uint8_t* data, std::size_t size) {
    uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

// Factory configuration 0 gives instrument 1 all eight notes on channel 1, so that a
// keyboard plays chords; the others are the suite's new configuration (eight instruments of
// one note on channels 1 to 8).
Configuration Factory_configuration(int n) {
    Configuration c = New_configuration();
    if (n == 0) {
        std::memcpy(c.bytes, "Poly 8  ", 8);
        for (int i = 1; i <= kFb01Instruments; ++i) Set_field(c, Ins_notes(i), i == 1 ? 8 : 0);
    }
    return c;
}

// Every directory of `path` made where missing; false with the reason in `why`.
bool Make_directories(const std::string& path, std::string* why) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string State_directory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/cadnz";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/cadnz";
}

// The state image put in place as `name`, its directories made first; false with the
// reason in `why`. Only a regular file is replaced.
bool Put_state_file(const std::string& name, const uint8_t* image, std::string* why) {
    if (!Make_directories(State_directory(), why)) return false;
    struct stat st{};
    const bool exists = lstat(name.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        *why = "a symbolic link, which is not replaced";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        *why = "not a regular file";   // the staged writer would feed a FIFO or a device
        return false;
    }
    return Write_file_staged(name, image, kStateSize, why);
}

}  // namespace

void Fb01_reset(Fb01_model& m, double output_rate) {
    // Made anew in place: assigning a fresh record would build all of it on the stack first.
    std::destroy_at(&m);
    std::construct_at(&m);
    Fm_reset(m.chip, output_rate);
    for (int n = 0; n < kFb01StoredConfigurations; ++n) m.configurations[n] = Factory_configuration(n);
    for (int bank = 1; bank <= kFb01Banks; ++bank) std::memcpy(m.banks[bank - 1], Fb01_factory_bank(bank), kBankSize);
    Fb01_use_configuration(m, 0);
}

std::string Fb01_state_file() { return State_directory() + "/fb01.state"; }

std::string Fb01_load_state(Fb01_model& m) {
    const std::string file = Fb01_state_file();
    const std::string name = Dos_shown(file);   // for the messages
    const std::string factory = "; the synthesizer starts in its factory state.";
    // Without blocking: a FIFO under the name would wait for a writer at open, forever.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? "" : name + ": cannot be read (" + std::strerror(errno) + ")" + factory;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return name + ": not a regular file" + factory;
    }
    static uint8_t image[kStateSize + 1];
    std::size_t got = 0;
    int error = 0;
    while (got < sizeof image) {
        const ssize_t n = read(fd, image + got, sizeof image - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    close(fd);
    if (error) return name + ": cannot be read (" + std::strerror(error) + ")" + factory;
    const uint8_t* hash = image + kStateSize - 4;
    const uint32_t stored = uint32_t(hash[0]) | uint32_t(hash[1]) << 8 | uint32_t(hash[2]) << 16 | uint32_t(hash[3]) << 24;
    if (got != kStateSize || std::memcmp(image, kMagic, sizeof kMagic) != 0 || stored != Hash(image, kStateSize - 4)) {
        // Kept beside it, so that the next save (the factory state and what comes after)
        // does not take the only copy of what it held.
        const std::string kept = file + ".damaged";
        if (std::rename(file.c_str(), kept.c_str()) == 0)
            return name + ": damaged, kept as " + Dos_shown(kept) + factory;
        return name + ": damaged" + factory;
    }
    const uint8_t* at = image + sizeof kMagic;
    for (int n = 0; n < kFb01StoredConfigurations; ++n, at += kConfigurationSize)
        std::memcpy(m.configurations[n].bytes, at, kConfigurationSize);
    for (int bank = 0; bank < 2; ++bank, at += kBankSize) std::memcpy(m.banks[bank], at, kBankSize);
    Fb01_use_configuration(m, m.current_configuration);
    return "";
}

bool Fb01_save_state(const Fb01_model& m, std::string* why) {
    static uint8_t image[kStateSize];
    uint8_t* at = image;
    std::memcpy(at, kMagic, sizeof kMagic);
    at += sizeof kMagic;
    for (int n = 0; n < kFb01StoredConfigurations; ++n, at += kConfigurationSize)
        std::memcpy(at, m.configurations[n].bytes, kConfigurationSize);
    for (int bank = 0; bank < 2; ++bank, at += kBankSize) std::memcpy(at, m.banks[bank], kBankSize);
    const uint32_t h = Hash(image, kStateSize - 4);
    for (int i = 0; i < 4; ++i) *at++ = uint8_t(h >> (8 * i));

    const std::string name = Fb01_state_file();
    std::string reason;
    const bool saved = Put_state_file(name, image, &reason);
    if (why) *why = saved ? "" : "Cannot save " + Dos_shown(name) + ": " + reason + ".";
    return saved;
}
