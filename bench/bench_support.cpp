// bench_support.cpp: the benchmarks' runtime directory and score files.
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

// Works only once CADNZ_RUNTIME_DIR is set, which Run_benchmarks does before any benchmark runs. A
// file already under that name is overwritten; a failed open or short fwrite aborts the program.
std::string Write_bench_file(const char* name, const std::string& text) {
    std::string path = std::string(std::getenv("CADNZ_RUNTIME_DIR")) + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size()) std::abort();
    std::fclose(out);
    return path;
}

namespace {
constexpr int kMeasures = 24;   // of 2368 ticks (2.79 s) each
}  // namespace

// The lines of the eight instruments, repeated in every measure.
std::string Dense_score() {
    // Row v is written after "V" and the digit v + 1, so the first row goes to V1 and the last to
    // V8.
    static const char* const kLines[8] = {
        "T0 1 2 3 4 5 6 7 8 9 A B C D E F G F E D C B A 9 8 7 6 5 4 3 2 1 ",
        "S0 2 4 5 7 9 B C C B 9 7 5 4 2 0 ",
        "I:0 4 7 0 4 7 0 4 7 0 4 7 ",
        "I-7 $ -5 $ -3 -3 -1 $ ",
        "I.2 S4 I.5 S7 I.9 SB I.C SE ",
        "Q-7 -5 -3 -5 ",
        "S7 7 $ 7 9 9 $ 9 B B $ B C C C C ",
        "Q.0 I4 Q.7 I$ ",
    };
    std::string score;
    for (int m = 0; m < kMeasures; ++m) {
        // With 24 measures this is true at m = 0, 4, ... 20: P00 to P05, with voice letters A to E
        // and then A again.
        if (m % 4 == 0) {   // a part of its own, with instrument 1's voice changed
            score.append("P0").push_back("0123456789ABCDEF"[m / 4 % 16]);
            score.append(" V1 Y").push_back(char('A' + m / 4 % 5));
            score.push_back(' ');
        }
        score.append("Z").push_back(char('0' + m % 10));
        score.push_back(' ');
        for (int v = 0; v < 8; ++v) {
            score.append("V").push_back(char('1' + v));
            score.append(" ").append(kLines[v]).append("\n");
        }
        score.append("M\n");
    }
    return score;
}

int Run_benchmarks(int argc, char** argv, void (*setup)()) {
    // mkdtemp replaces the XXXXXX in place, so templ then names the real directory for setenv and
    // remove_all.
    std::string templ = (std::filesystem::temp_directory_path() / "cadnz-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) return 1;
    setenv("CADNZ_RUNTIME_DIR", templ.c_str(), 1);
    setenv("CADNZ_HEADLESS", "1", 1);
    if (setup) setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(templ);
    return 0;
}

// Kept arguments move down over the removed ones: "prog --load=4 --x" leaves argc 2 with "--x" at
// argv[1]. The last --load wins.
int Start_load(int* argc, char** argv) {
    int load = 0, kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], "--load=", 7) == 0)
            load = std::atoi(argv[i] + 7);
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    const pid_t parent = getpid();
    for (int i = 0; i < load; ++i)
        if (fork() == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);   // ends with the benchmark, however it ends
            // A parent that died before prctl took effect sends no signal; the changed parent id
            // reveals that case.
            if (getppid() != parent) _exit(0);
            // volatile keeps the compiler from dropping the additions.
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1u;
        }
    return load;
}
