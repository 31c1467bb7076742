// jack_files.cpp: a test's JACK server forked and ended; /dev/shm read before and after it,
// its files removed.
#include "tests/support/jack_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/timer.h"

pid_t Jack_server_fork(const std::string& log) {
    const pid_t jackd = fork();
    if (jackd == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) dup2(out, 1), dup2(out, 2);
        execlp("jackd", "jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    return jackd;
}

void Jack_server_stop(pid_t jackd) {
    if (jackd <= 0) return;
    kill(jackd, SIGTERM);
    for (int waited = 0; waitpid(jackd, nullptr, WNOHANG) == 0; ++waited) {
        if (waited == 500) kill(jackd, SIGKILL);
        Pause_ms(10);
    }
}

namespace {

constexpr const char* kShm = "/dev/shm";

std::set<std::string> Names_in(const char* dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// True while any process named jackd runs (another test's server, or the machine's).
bool Jackd_running() {
    for (const std::string& pid : Names_in("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "jackd") return true;
    }
    return false;
}

}  // namespace

Jack_files Jack_files_before(const std::string& server) { return {server, Names_in(kShm)}; }

void Jack_files_remove(const Jack_files& files) {
    const bool alone = !Jackd_running();
    for (const std::string& name : Names_in(kShm)) {
        const bool named = name.find("_" + files.server + "_") != std::string::npos ||
                           name.rfind("jack_" + files.server, 0) == 0;
        // JACK's machine-wide table of servers outlives the last server; with none running it
        // serves nobody, and left behind it fills up with the servers of killed runs.
        const bool table = name == "jack-shm-registry" || name.rfind("jack_db-", 0) == 0;
        const bool shared = name.rfind("jack", 0) == 0 && (!files.before.count(name) || table) && alone;
        if (!named && !shared) continue;
        std::error_code ec;
        std::filesystem::remove_all(std::string(kShm) + "/" + name, ec);
    }
}
