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
#include <stdexcept>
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

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
    throw std::runtime_error("runtime directory " + path + ": " + what +
                             (err ? std::string(": ") + std::strerror(err) : std::string()));
}

// Creates `path` (mode 0700) when missing; refuses anything that is not a directory of ours
// closed to group and others: the mappings hold the screen and the hand-off area.
void Make_private_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot create", path, errno);
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) Fail("cannot inspect", path, errno);
    if (!S_ISDIR(st.st_mode)) Fail("is not a directory", path, 0);
    if (st.st_uid != geteuid()) Fail("belongs to another user", path, 0);
    if ((st.st_mode & 077) != 0) Fail("is open to other users (mode must be 0700)", path, 0);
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
// terminals at once keeps two screens and two keyboards.
std::string Choose_dir() {
    if (const char* own = std::getenv("CADNZ_RUNTIME_DIR"); own && *own) return own;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = xdg && *xdg ? std::string(xdg) + "/cadnz" : "/tmp/cadnz-" + User_name();
    Make_private_dir(base);
    const int base_fd = Open_lock(base + "/" + kBaseLock, O_RDWR | O_CREAT);
    if (base_fd < 0) Fail("cannot open " + std::string(kBaseLock), base, errno);
    if (!Lock(base_fd, LOCK_EX)) {
        const int error = errno;
        close(base_fd);
        Fail("cannot lock " + std::string(kBaseLock), base, error);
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
    if (error) Fail("cannot make a session", base, error);
    setenv("CADNZ_RUNTIME_DIR", session.c_str(), 1);
    if (own_session.path.empty()) std::atexit(Remove_own_session);
    own_session = {session, getpid()};
    return session;
}

const std::string& Dir_locked() {
    if (runtime.path.empty()) {
        std::string path = Choose_dir();
        Make_private_dir(path);
        if (path != own_session.path) Join_session(path);
        runtime.path = path;
    }
    return runtime.path;
}

// Closes the descriptor on every way out of Map_shared.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

const std::string& Runtime_dir() {
    std::lock_guard<std::mutex> hold(runtime.lock);
    if (runtime.private_memory) return runtime.path;   // empty: there is no directory
    return Dir_locked();
}

void Runtime_dir_use_private_memory() {
    std::lock_guard<std::mutex> hold(runtime.lock);
    runtime.private_memory = true;
}

void Runtime_dir_check() {
    try {
        Runtime_dir();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, e.what());
        std::exit(1);
    }
}

unsigned Runtime_dir_epoch() { return runtime.epoch.load(std::memory_order_acquire); }

void* Map_shared(const char* name, std::size_t size, bool* created,
                 void (*prepare)(void* memory, bool created)) {
    std::lock_guard<std::mutex> hold(runtime.lock);
    for (const Mapping& m : runtime.mappings)
        if (m.name == name && m.size == size) {
            if (created) *created = false;
            return m.memory;
        }
    if (runtime.private_memory) {
        void* memory =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) Fail("cannot map " + std::string(name), "(private)", errno);
        if (prepare) prepare(memory, true);
        runtime.mappings.push_back({name, size, memory});
        if (created) *created = true;
        return memory;
    }
    std::string path = Dir_locked() + "/" + name;
    Fd file{open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (file.fd < 0) Fail("cannot open " + std::string(name), runtime.path, errno);
    // The file lock orders the programs that map the file at the same moment: one of them
    // sizes and prepares it, the others see it prepared.
    while (flock(file.fd, LOCK_EX) != 0)
        if (errno != EINTR) Fail("cannot lock " + std::string(name), runtime.path, errno);
    struct stat st{};
    if (fstat(file.fd, &st) != 0) Fail("cannot inspect " + std::string(name), runtime.path, errno);
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        Fail(std::string(name) + " is not a private file of this user", runtime.path, 0);
    bool fresh = std::size_t(st.st_size) != size;
    if (fresh) {
        // A file of another size is another layout: start it over zero-filled.
        if (ftruncate(file.fd, 0) != 0 || ftruncate(file.fd, off_t(size)) != 0)
            Fail("cannot size " + std::string(name), runtime.path, errno);
    }
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
    if (memory == MAP_FAILED) Fail("cannot map " + std::string(name), runtime.path, errno);
    if (prepare) prepare(memory, fresh);
    flock(file.fd, LOCK_UN);
    runtime.mappings.push_back({name, size, memory});
    if (created) *created = fresh;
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
