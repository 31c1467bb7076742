// runtime_dir.cpp: the runtime directory and its shared mappings.
#include "platform/runtime_dir.h"
#include "platform/pc_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

struct Mapping {
    std::string name;
    std::size_t size;
    void* memory;
};

// The directory and the mappings made in it, forgotten together by a test's reset.
struct Runtime_state {
    std::mutex lock;
    std::string path;   // empty until first use
    std::vector<Mapping> mappings;
    std::atomic<unsigned> epoch{1};
    bool private_memory = false;   // mappings in anonymous memory, no directory
};

Runtime_state runtime;

// "runtime directory PATH: what[: reason]" in `why`; false, for the caller to return.
bool Fail(std::string* why, const std::string& what, const std::string& path, int err) {
    if (why)
        *why = "runtime directory " + path + ": " + what +
               (err ? std::string(": ") + std::strerror(err) : std::string());
    return false;
}

// A program whose shared memory cannot be had cannot go on: the reason after the program's
// name, then status 1.
[[noreturn]] void End_program(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    std::exit(1);
}

// Creates `path` (mode 0700) when missing; refuses anything that is not a directory of ours
// closed to group and others: the mappings hold the screen and the hand-off area.
bool Make_private_dir(const std::string& path, std::string* why) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(why, "cannot create", path, errno);
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return Fail(why, "cannot inspect", path, errno);
    if (!S_ISDIR(st.st_mode)) return Fail(why, "is not a directory", path, 0);
    if (st.st_uid != geteuid()) return Fail(why, "belongs to another user", path, 0);
    if ((st.st_mode & 077) != 0) return Fail(why, "is open to other users (mode must be 0700)", path, 0);
    return true;
}

// A session directory: "<process id>-<six characters>" (only the characters make it
// unique: programs in other PID namespaces may share the base directory); a directory of
// digits alone is a session of an earlier version.
bool Is_session_name(const std::string& name) {
    return !name.empty() && name[0] >= '0' && name[0] <= '9';
}

// Every program that uses a session holds a shared lock on the session's lock file for as
// long as it runs (the kernel drops it however the program ends); a session whose lock
// nobody holds is stale. The base directory's lock orders the making of a session (the
// directory and its held lock appear as one step) against the removal of stale ones.
constexpr const char* kSessionLock = "lock";
constexpr const char* kBaseLock = ".lock";

int Open_lock(const std::string& path, int flags) {
    return open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool Lock(int fd, int operation) {
    while (flock(fd, operation) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Sessions whose lock nobody holds: left by programs that ended without removing theirs (a
// signal, a crash), or made by an earlier version, which kept no lock. Stale memory there (a
// play request in the hand-off area, say) must not reach a new session. Called with the
// base directory locked.
void Remove_stale_sessions(const std::string& base) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (!Is_session_name(name) || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        const int fd = Open_lock(entry.path().string() + "/" + kSessionLock, O_RDONLY);
        if (fd < 0 && errno != ENOENT) continue;   // cannot tell: kept
        const bool stale = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
        if (fd >= 0) close(fd);
    }
}

// The session directory this program made, removed when it ends normally; programs it starts
// (through the inherited CADNZ_RUNTIME_DIR) only use it.
struct Own_session {
    std::string path;
    pid_t maker = 0;
};
Own_session own_session;
int session_lock_fd = -1;   // held for the life of the program

void Remove_own_session() {
    if (own_session.path.empty() || own_session.maker != getpid()) return;   // a forked copy
    std::error_code ignored;
    std::filesystem::remove_all(own_session.path, ignored);
}

// The session's lock taken by a program that joins it (one started with CADNZ_RUNTIME_DIR),
// so that the session stays while it runs even if its maker has ended. A directory without
// a lock file (one the user chose) has nothing to hold.
void Join_session(const std::string& dir) {
    if (session_lock_fd >= 0) close(session_lock_fd);
    session_lock_fd = Open_lock(dir + "/" + kSessionLock, O_RDONLY);
    if (session_lock_fd >= 0 && !Lock(session_lock_fd, LOCK_SH)) {
        close(session_lock_fd);
        session_lock_fd = -1;
    }
}

// $CADNZ_RUNTIME_DIR when set. Otherwise each program started by the user (the launcher, or
// cadnzplay) is a PC of its own: a new directory under the user's base directory, handed to
// the programs it starts through CADNZ_RUNTIME_DIR, so that the suite running in two
// terminals at once keeps two screens and two keyboards. False with the reason in `why`.
bool Choose_dir(std::string* path, std::string* why) {
    if (const char* own = std::getenv("CADNZ_RUNTIME_DIR"); own && *own) {
        *path = own;
        return true;
    }
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = xdg && *xdg ? std::string(xdg) + "/cadnz" : "/tmp/cadnz-" + User_name();
    if (!Make_private_dir(base, why)) return false;
    const int base_fd = Open_lock(base + "/" + kBaseLock, O_RDWR | O_CREAT);
    if (base_fd < 0) return Fail(why, "cannot open " + std::string(kBaseLock), base, errno);
    if (!Lock(base_fd, LOCK_EX)) {
        const int error = errno;
        close(base_fd);
        return Fail(why, "cannot lock " + std::string(kBaseLock), base, error);
    }
    Remove_stale_sessions(base);
    std::string session = base + "/" + std::to_string(getpid()) + "-XXXXXX";
    int error = 0;
    if (!mkdtemp(session.data())) {
        error = errno;
    } else {
        if (session_lock_fd >= 0) close(session_lock_fd);
        session_lock_fd = Open_lock(session + "/" + kSessionLock, O_RDWR | O_CREAT);
        if (session_lock_fd < 0 || !Lock(session_lock_fd, LOCK_SH)) error = errno ? errno : EIO;
    }
    close(base_fd);   // the session now stands with its lock held
    if (error) return Fail(why, "cannot make a session", base, error);
    setenv("CADNZ_RUNTIME_DIR", session.c_str(), 1);
    if (own_session.path.empty()) std::atexit(Remove_own_session);
    own_session = {session, getpid()};
    *path = session;
    return true;
}

// The directory in runtime.path, made ready on first use; false with the reason in `why`.
// Called with runtime.lock held.
bool Dir_locked(std::string* why) {
    if (!runtime.path.empty()) return true;
    std::string path;
    if (!Choose_dir(&path, why) || !Make_private_dir(path, why)) return false;
    if (path != own_session.path) Join_session(path);
    runtime.path = path;
    return true;
}

// A mapping that cannot be made: null, the reason in `why` as Fail gives it.
void* No_map(std::string* why, const std::string& what, const std::string& path, int err) {
    Fail(why, what, path, err);
    return nullptr;
}

// Closes the descriptor on every way out of Map_shared.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool Runtime_dir_ready(std::string* why) {
    std::lock_guard<std::mutex> hold(runtime.lock);
    return runtime.private_memory || Dir_locked(why);   // private memory: there is no directory
}

const std::string& Runtime_dir() {
    std::string why;
    if (!Runtime_dir_ready(&why)) End_program(why);
    return runtime.path;   // empty for private memory
}

void Runtime_dir_use_private_memory() {
    std::lock_guard<std::mutex> hold(runtime.lock);
    runtime.private_memory = true;
}

void Runtime_dir_check() { Runtime_dir(); }

unsigned Runtime_dir_epoch() { return runtime.epoch.load(std::memory_order_acquire); }

namespace {

// The file `name` of the directory mapped, or null with the reason in `why`. Called with
// runtime.lock held.
void* Map_file(const char* name, std::size_t size, bool* fresh, void (*prepare)(void* memory, bool created),
               std::string* why) {
    if (!Dir_locked(why)) return nullptr;
    const std::string path = runtime.path + "/" + name;
    Fd file{open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (file.fd < 0) return No_map(why, "cannot open " + std::string(name), runtime.path, errno);
    // The file lock orders the programs that map the file at the same moment: one of them
    // sizes and prepares it, the others see it prepared.
    while (flock(file.fd, LOCK_EX) != 0)
        if (errno != EINTR) return No_map(why, "cannot lock " + std::string(name), runtime.path, errno);
    struct stat st{};
    if (fstat(file.fd, &st) != 0)
        return No_map(why, "cannot inspect " + std::string(name), runtime.path, errno);
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return No_map(why, std::string(name) + " is not a private file of this user", runtime.path, 0);
    *fresh = std::size_t(st.st_size) != size;
    // A file of another size is another layout: start it over zero-filled.
    if (*fresh && (ftruncate(file.fd, 0) != 0 || ftruncate(file.fd, off_t(size)) != 0))
        return No_map(why, "cannot size " + std::string(name), runtime.path, errno);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
    if (memory == MAP_FAILED) return No_map(why, "cannot map " + std::string(name), runtime.path, errno);
    if (prepare) prepare(memory, *fresh);
    flock(file.fd, LOCK_UN);
    return memory;
}

// The mapping of `name`, the one made before or a new one; null with the reason in `why`.
void* Map_locked(const char* name, std::size_t size, bool* created, void (*prepare)(void* memory, bool created),
                 std::string* why) {
    std::lock_guard<std::mutex> hold(runtime.lock);
    for (const Mapping& m : runtime.mappings)
        if (m.name == name && m.size == size) {
            if (created) *created = false;
            return m.memory;
        }
    bool fresh = true;
    void* memory = nullptr;
    if (runtime.private_memory) {
        memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return No_map(why, "cannot map " + std::string(name), "(private)", errno);
        if (prepare) prepare(memory, true);
    } else {
        memory = Map_file(name, size, &fresh, prepare, why);
        if (!memory) return nullptr;
    }
    runtime.mappings.push_back({name, size, memory});
    if (created) *created = fresh;
    return memory;
}

}  // namespace

void* Map_shared(const char* name, std::size_t size, bool* created,
                 void (*prepare)(void* memory, bool created)) {
    std::string why;
    void* memory = Map_locked(name, size, created, prepare, &why);
    if (!memory) End_program(why);
    return memory;
}

void Runtime_dir_reset_for_tests() {
    std::lock_guard<std::mutex> hold(runtime.lock);
    runtime.path.clear();
    runtime.private_memory = false;
    runtime.mappings.clear();   // the old mappings stay mapped: pointers to them remain valid
    runtime.epoch.fetch_add(1, std::memory_order_acq_rel);
}

void* Map_shared_cached(Shared_cache& cache, const char* name, std::size_t size,
                        void (*prepare)(void* memory, bool created)) {
    // The epoch is read first and stored last, so a current epoch always comes with the
    // mapping that was made in it.
    unsigned epoch = Runtime_dir_epoch();
    if (cache.epoch.load(std::memory_order_acquire) == epoch)
        if (void* memory = cache.memory.load(std::memory_order_acquire)) return memory;
    void* memory = Map_shared(name, size, nullptr, prepare);
    cache.memory.store(memory, std::memory_order_release);
    cache.epoch.store(epoch, std::memory_order_release);
    return memory;
}
