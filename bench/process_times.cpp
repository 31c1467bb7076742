// process_times.cpp: whole processes spawned, waited for and timed, in pairs.
#include "bench/process_times.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

// Spawns programs, waits for them and measures them, then reduces paired runs to one table row.
// Time_pair calls Run once for each side and appends the results to a Pair_times, which Print_row
// condenses through Ratios and Median. Run returns the wall time but leaves the processor time in
// the global Last_cpu_s, so a caller must copy that before the next Run.
extern char** environ;

double Now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double Last_cpu_s = 0;

double Run(const std::vector<std::string>& argv, const std::string& out) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double start = Now_s();
    pid_t pid = 0;
    // There is no PATH search, so argv[0] must be a usable path; failure comes back as a non-zero
    // error number.
    const int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait, so it is repeated until the child is reaped.
    while (wait4(pid, &status, 0, &usage) < 0) {}
    const double took = Now_s() - start;
    Last_cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // For sorted 1, 2, 4, 9 the middle pair is v[1] and v[2], giving 3.
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> Ratios(const Pair_times& p) {
    std::vector<double> r;
    for (std::size_t i = 0; i < p.peer.size(); ++i) r.push_back(p.peer[i] / p.ours[i]);
    return r;
}

void Print_row(const Pair_times& p) {
    const std::vector<double> r = Ratios(p);
    // The ratio is the median of the rounds' ratios, not the ratio of the medians: peer 2, 4, 9
    // against ours 1, 4, 3 gives 2, not 4/3.
    std::printf("%-14s %9.2f %9.2f   %5.2f  (%4.2f to %4.2f)\n", p.name.c_str(),
                1e3 * Median(p.peer), 1e3 * Median(p.ours), Median(r),
                *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
}

bool Time_pair(int round, const std::vector<std::string>& peer,
               const std::vector<std::string>& ours, Pair_times* into,
               const std::string& ours_out) {
    double a, b, a_cpu, b_cpu;
    if (round % 2 == 0) {
        a = Run(peer);
        a_cpu = Last_cpu_s;
        b = Run(ours, ours_out);
        b_cpu = Last_cpu_s;
    } else {
        b = Run(ours, ours_out);
        b_cpu = Last_cpu_s;
        a = Run(peer);
        a_cpu = Last_cpu_s;
    }
    // Nothing is appended unless both runs succeeded, which keeps the four vectors equally long
    // and index i on one round. If both failed, only the peer is named.
    if (a < 0 || b < 0) {
        std::fprintf(stderr, "%s failed\n", (a < 0 ? peer : ours)[0].c_str());
        return false;
    }
    into->peer.push_back(a);
    into->ours.push_back(b);
    into->peer_cpu.push_back(a_cpu);
    into->ours_cpu.push_back(b_cpu);
    return true;
}

std::string Load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

