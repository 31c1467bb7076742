// staged_file.cpp: the staged writer: the target's checks, the private temporary file, the
// commit by rename, the list of temporary files the signal path removes, and the removal of
// those that a killed writer left behind.
#include "platform/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/pc_internal.h"

namespace {

// The temporary files' names: "." NAME "." twelve letters and digits ".tmp", NAME the
// target's name part cut to 200 characters.
constexpr std::size_t kRandom_length = 12;
constexpr std::size_t kBase_length = 200;

// The temporary files open now. A slot is 0 (free), 1 (taken, name being written) or 2 (the
// name is complete): the signal path removes the files of the slots at 2 only.
constexpr int kSlots = 32;
struct Temp_slot {
    std::atomic<int> state{0};
    char path[PATH_MAX] = {};
};
// Constant-initialised (zero pages until a slot is used): a constructor run at start would
// touch all 32 pages of the table in every program.
constinit Temp_slot temp_slots[kSlots];

void On_fatal_signal(int sig) {
    Staged_files_abandon_all();
    End_with_signal(sig);
}

// Signals that end a program by default get a handler that first removes the temporary
// files; a signal the program handles itself or ignores is left as it is. Looked at on every
// open, as a program may have put a signal back to its default since.
void Guard_default_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
            (old.sa_flags & SA_SIGINFO))
            continue;
        struct sigaction sa{};
        sa.sa_handler = On_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

int Take_slot() {
    for (int i = 0; i < kSlots; ++i) {
        int free_state = 0;
        if (temp_slots[i].state.compare_exchange_strong(free_state, 1)) return i;
    }
    return -1;
}

void Release_slot(Staged_file& s) {
    if (s.slot >= 0) temp_slots[s.slot].state.store(0);
    s.slot = -1;
}

// Twelve letters and digits from the system's random source (the clock and a counter only
// if that source fails, where O_EXCL still keeps the open safe).
std::string Random_part() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandom_length];
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long mix = (unsigned long)now.tv_nsec * 2654435761u ^ (unsigned long)getpid() ^
                            (counter++ * 40503u);
        for (unsigned char& b : bytes) {
            mix = mix * 6364136223846793005ul + 1442695040888963407ul;
            b = (unsigned char)(mix >> 33);
        }
    }
    std::string part;
    for (unsigned char b : bytes) part += kChars[b % 62];
    return part;
}

// The reason for the caller, from the errno of the cause (EIO when none is known).
bool Fail(std::string* why, int error) {
    if (why) *why = std::strerror(error ? error : EIO);
    return false;
}

// Names of a descriptor already open in this program (what a shell redirected).
bool Names_descriptor(const std::string& path) {
    return path == "/dev/stdout" || path == "/dev/stderr" || path.rfind("/dev/fd/", 0) == 0 ||
           path.rfind("/proc/self/fd/", 0) == 0;
}

bool Attach_stream(Staged_file& s, std::string* why) {
    s.file = fdopen(s.fd, "wb");
    if (s.file) return true;
    const int error = errno;
    Staged_abandon(s);
    return Fail(why, error);
}

// A FIFO, a character device, or what a descriptor name names: opened as it is, without
// waiting for a reader, then written with blocking writes as any output stream.
bool Open_in_place(Staged_file& s, const std::string& path, bool descriptor, std::string* why) {
    s.target = path;
    s.fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (descriptor ? O_APPEND : 0));
    if (s.fd < 0) return Fail(why, errno);
    struct stat st{};
    int error = 0;
    if (fstat(s.fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !(descriptor && S_ISREG(st.st_mode)))
        error = ENOTSUP;   // changed under us, or a device of another kind
    else if (fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error) {
        close(s.fd);
        s.fd = -1;
        return Fail(why, error);
    }
    return Attach_stream(s, why);
}

// The refusal for an existing target of the kind `mode`, 0 for a regular file.
int Refusal(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISLNK(mode)) return ELOOP;   // replaced by a link while we looked
    return ENOTSUP;
}

// The rename itself on the disk; a directory that cannot be synced is no failure.
void Sync_directory_of(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
}

bool Is_temporary_of(const char* entry, const std::string& base) {
    const std::size_t n = std::strlen(entry);
    if (n != 1 + base.size() + 1 + kRandom_length + 4 || entry[0] != '.' ||
        base.compare(0, std::string::npos, entry + 1, base.size()) != 0 ||
        entry[1 + base.size()] != '.' || std::strcmp(entry + n - 4, ".tmp") != 0)
        return false;
    for (std::size_t i = 0; i < kRandom_length; ++i) {
        const char c = entry[2 + base.size() + i];
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

bool Is_open_here(const std::string& name) {
    for (const Temp_slot& slot : temp_slots)
        if (slot.state.load() == 2 && name == slot.path) return true;
    return false;
}

bool Same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A writer holds an exclusive lock on its temporary file for as long as it lives; the
// system drops it when the process ends, however it ends (SIGKILL, a crash, a power cut
// before a reboot). So a temporary file of this writer's naming that this user owns and that
// nobody holds locked is one a killed writer left: it is removed, while the lock is held and
// only if the name still names the file locked. A file system without locks keeps them all.
void Remove_stale_temporaries(const std::string& dir, const std::string& base) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        if (!Is_temporary_of(e->d_name, base)) continue;
        const std::string name = dir + e->d_name;
        if (Is_open_here(name)) continue;   // never even opened: a close would drop a lock on NFS
        struct stat st{}, held{}, again{};
        if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        if (fstat(fd, &held) == 0 && Same_file(st, held) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(name.c_str(), &again) == 0 && Same_file(held, again))
            unlink(name.c_str());
        close(fd);
    }
    closedir(d);
}

// Takes the lock of a temporary file just made. False when it is not to be used: another
// run's clean-up took it (and removes it) between its creation and this lock.
bool Lock_temporary(int fd, const std::string& name) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;   // no locks here: used as is
    struct stat held{}, named{};
    return fstat(fd, &held) == 0 && lstat(name.c_str(), &named) == 0 && Same_file(held, named);
}

// Makes and locks the temporary file beside s.target, in the slot taken for it; false with
// the reason in `why`, the slot given back.
bool Create_temporary(Staged_file& s, std::string* why) {
    const std::string& real = s.target;
    const std::size_t slash = real.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : real.substr(0, slash + 1);
    // The name part is shortened so that the temporary name stays within NAME_MAX.
    const std::string base = real.substr(dir.size()).substr(0, kBase_length);
    Remove_stale_temporaries(dir, base);
    for (int attempt = 0; s.fd < 0; ++attempt) {
        const std::string name = dir + "." + base + "." + Random_part() + ".tmp";
        if (name.size() >= PATH_MAX) {
            Release_slot(s);
            return Fail(why, ENAMETOOLONG);
        }
        std::memcpy(temp_slots[s.slot].path, name.c_str(), name.size() + 1);
        // The kernel applies the umask (and a default ACL) to a new file's 0666.
        s.fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (s.fd >= 0 && !Lock_temporary(s.fd, name)) {
            close(s.fd);   // taken for a killed run's file: the clean-up removes it
            s.fd = -1;
            if (attempt < 100) continue;
            Release_slot(s);
            return Fail(why, EEXIST);
        }
        if (s.fd >= 0) {
            s.temp = name;
            temp_slots[s.slot].state.store(2);
        } else if (errno != EEXIST || attempt == 100) {
            const int error = errno;
            Release_slot(s);
            return Fail(why, error);
        }
    }
    return true;
}

}  // namespace

void End_with_signal(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

bool Staged_open(Staged_file& s, const std::string& path, std::string* why) {
    Staged_abandon(s);
    s.target = path;
    if (path.empty()) return Fail(why, ENOENT);
    if (Names_descriptor(path)) return Open_in_place(s, path, true, why);

    // A symbolic link under the target's name is refused (Refusal), never followed nor
    // replaced: whoever made it, the file it names is not the one asked for by this name.
    const std::string& real = path;
    struct stat st{};
    const bool exists = lstat(real.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Fail(why, errno);
    if (exists) {
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return Open_in_place(s, real, false, why);
        if (const int refused = Refusal(st.st_mode)) return Fail(why, refused);
        // No write permission for anyone is refused even to the superuser, as the read-only
        // attribute of a DOS file would be.
        if ((st.st_mode & 0222) == 0) return Fail(why, EACCES);
        if (access(real.c_str(), W_OK) != 0) return Fail(why, errno);
    }
    s.target = real;

    s.slot = Take_slot();
    if (s.slot < 0) return Fail(why, EMFILE);
    Guard_default_signals();
    if (!Create_temporary(s, why)) return false;
    if (exists) {
        // Owner and group first: a change of owner clears set-id bits, which are dropped anyway.
        // Where neither is allowed the file is this user's, with the old permission bits.
        if (st.st_uid != geteuid() || st.st_gid != getegid()) {
            [[maybe_unused]] const bool kept = fchown(s.fd, st.st_uid, st.st_gid) == 0 ||
                                               fchown(s.fd, uid_t(-1), st.st_gid) == 0;
        }
        if (fchmod(s.fd, st.st_mode & 0777) != 0) {
            const int error = errno;
            Staged_abandon(s);
            return Fail(why, error);
        }
    }
    return Attach_stream(s, why);
}

bool Staged_write(Staged_file& s, const void* data, std::size_t size, std::string* why) {
    if (!s.file) return Fail(why, EBADF);
    errno = 0;
    if (std::fwrite(data, 1, size, s.file) == size) return true;
    return Fail(why, errno);
}

bool Staged_commit(Staged_file& s, std::string* why) {
    if (!s.file) return Fail(why, EBADF);
    int error = 0;
    errno = 0;
    if (std::fflush(s.file) != 0 && !error) error = errno ? errno : EIO;
    if (std::ferror(s.file) && !error) error = EIO;
    // A pipe or a terminal cannot be synced; that is no failure of the write.
    const bool durable = s.sync == Staged_sync::durable;
    if (!error && durable && fsync(s.fd) != 0 && (!s.temp.empty() || (errno != EINVAL && errno != EROFS)))
        error = errno;
    if (std::fclose(s.file) != 0 && !error) error = errno ? errno : EIO;
    s.file = nullptr;
    s.fd = -1;
    if (!error && !s.temp.empty()) {
        if (std::rename(s.temp.c_str(), s.target.c_str()) != 0) {
            error = errno;
        } else {
            s.temp.clear();
            if (durable) Sync_directory_of(s.target);
        }
    }
    Staged_abandon(s);
    if (error) return Fail(why, error);
    return true;
}

void Staged_abandon(Staged_file& s) {
    if (s.file) std::fclose(s.file);
    else if (s.fd >= 0) close(s.fd);
    s.file = nullptr;
    s.fd = -1;
    if (!s.temp.empty()) unlink(s.temp.c_str());
    s.temp.clear();
    Release_slot(s);
}

Staged_file::~Staged_file() { Staged_abandon(*this); }

bool Write_file_staged(const std::string& path, const void* data, std::size_t size, std::string* why,
                       Staged_sync sync) {
    Staged_file out;
    out.sync = sync;
    return Staged_open(out, path, why) && Staged_write(out, data, size, why) && Staged_commit(out, why);
}

void Staged_files_abandon_all() {
    for (Temp_slot& slot : temp_slots)
        if (slot.state.load() == 2) unlink(slot.path);
}
