// process_times.h: whole processes timed side by side, for the benchmarks that measure a
// program of the suite against its peer: the wall time from spawn to reaped and the
// processor time (user and system, from wait4) of each run, pairs run in turn first so that
// both see the same machine, medians and the range of the ratio over the rounds.
#pragma once
#include <string>
#include <vector>

double Now_s();
// The processor time (user and system) of the last process Run waited for.
extern double Last_cpu_s;
// Runs `argv` with its output to `out` (/dev/null unless given) and its errors to /dev/null;
// the wall time from spawn to reaped, or -1 when it could not start or did not end with
// status 0.
double Run(const std::vector<std::string>& argv, const std::string& out = "/dev/null");
double Median(std::vector<double> v);

struct Pair_times {
    std::string name;
    std::vector<double> peer, ours;           // seconds, one per round
    std::vector<double> peer_cpu, ours_cpu;   // processor seconds, one per round
};
// The ratio peer / ours of each round.
std::vector<double> Ratios(const Pair_times& p);
// "name  peer ms  ours ms  ratio (range)".
void Print_row(const Pair_times& p);
// Times `peer` and `ours` once in the order the round gives, the standard output of ours to
// `ours_out`; false (with the failing program named) when either failed.
bool Time_pair(int round, const std::vector<std::string>& peer, const std::vector<std::string>& ours,
               Pair_times* into, const std::string& ours_out = "/dev/null");
std::string Load_average();
