// bench_support.h: what every benchmark program shares: a private headless runtime directory
// (the programs' windows draw into video memory only) and score files written into it.
#pragma once
#include <string>

// Writes `text` as the file `name` of the benchmark's runtime directory; returns its path.
std::string Write_bench_file(const char* name, const std::string& text);

// A dense score of eight instruments (about 67 s) in different note values (32nds, 16ths,
// triplet 8ths, 8ths, dotted 8ths, quarters), with rests and ties, a pan pattern change every
// measure and a program change every fourth part: about 40 notes a second.
std::string Dense_score();

// The benchmark program's main: makes and removes the runtime directory around the run;
// `setup` (optional) runs once inside it before the benchmarks.
int Run_benchmarks(int argc, char** argv, void (*setup)() = nullptr);

// A load generator beside the benchmark: `--load=N` among the arguments (taken out before the
// benchmark library sees them) starts N processes that spin at normal priority until the
// benchmark program ends. Returns N.
int Start_load(int* argc, char** argv);
