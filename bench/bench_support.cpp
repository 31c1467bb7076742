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

std::string Write_bench_file(const char* name, const std::string& text) {
    std::string path = std::string(std::getenv("CADNZ_RUNTIME_DIR")) + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size()) std::abort();
    std::fclose(out);
    return path;
}

int Run_benchmarks(int argc, char** argv, void (*setup)()) {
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
            if (getppid() != parent) _exit(0);
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1u;
        }
    return load;
}
