// compiler_bench.cpp: scoring and resolving a generated score of more than 10 MB and 2 million
// notes: MB/s of score text, notes/s, and the memory the measure list takes per note.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "compiler/compiler.h"

namespace {

constexpr long kMeasures = 40000;   // of 64 notes each: 2.56 million notes, 10.8 MB

// A score as composers write them: eight instruments a measure, each with its loudness, note
// values, dots, accidentals, directions, rests and an articulation mark; a comment line and
// a key change now and then.
std::string Generate_score(long* notes) {
    static const char* const kPhrases[8] = {
        "Q0 2 4# 5 I7 9& A B ",   "I+3 5 Q.7 I9 +A% C $ 2 ", "H-5 Q7 I9 A Q.C I2 0 5 ",
        "S0 1 2 3 4 5 6 7 ",      "Q1 3& 5; I8 A C E ",    "I9 B D F -4 6 8 A ",
        "Q:0 4 7 0 4 7 I$ 2 ",    "W-7, I9 B $ +2' 4 ",
    };
    static const char* const kNames[8] = {"/ flute\n",  "/ oboe\n",  "/ violin\n", "/ viola\n",
                                          "/ cello\n",  "/ horn\n",  "/ harp\n",   "/ bass\n"};
    std::string score;
    score.reserve(12 << 20);
    *notes = 0;
    for (long m = 0; m < kMeasures; ++m) {
        if (m % 16 == 0) {
            score += "/ generated section with a new key and loudness\n";
            score += (m / 16) % 2 ? "K2# " : "K3& ";
        }
        for (int v = 0; v < 8; ++v) {
            score += "V";
            score += char('1' + v);
            score += " L";
            score += "89ABCDEF"[(m + v) % 8];
            score += " ";
            score += kPhrases[(m + v) % 8];
            score += kNames[v];
            *notes += 8;
        }
        score += "M\n";
    }
    return score;
}

struct List_size {
    long measures = 0, notes = 0, bytes = 0;
};
List_size Measure_bytes(const MeasureRecord* head) {
    List_size s;
    for (const MeasureRecord* m = head; m; m = m->next) {
        ++s.measures;
        s.bytes += m->size;
        for (int i = 0; i < 8; ++i) s.notes += m->note_count[i];
    }
    return s;
}

// The generated score, written once into the benchmark's runtime directory.
struct Score_file {
    std::string text, path;
    long notes = 0;
};
const Score_file& Generated() {
    static const Score_file file = [] {
        Score_file f;
        f.text = Generate_score(&f.notes);
        f.path = Write_bench_file("BENCH.CDZ", f.text);
        return f;
    }();
    return file;
}

const uint8_t kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 7};

void BM_score_and_resolve(benchmark::State& state) {
    const Score_file& file = Generated();
    const std::string& score = file.text;
    const std::string& path = file.path;
    const long notes = file.notes;
    const uint8_t* channels = kChannels;
    List_size size;
    size_t heap = 0;
    for (auto _ : state) {
        size_t heap_before = mallinfo2().uordblks;
        MeasureRecord* head = score_music(path.c_str(), channels);
        resolve_measures(head);
        state.PauseTiming();
        heap = mallinfo2().uordblks - heap_before;
        size = Measure_bytes(head);
        Free_measures();
        state.ResumeTiming();
    }

    if (size.notes != notes) state.SkipWithError("the score did not compile to every note");
    if (score.size() < 10000000 || notes < 2000000) state.SkipWithError("the score is too small");
    const double fixed = double(sizeof(MeasureRecord));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(score.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * size.notes);
    state.counters["score_MB"] = double(score.size()) / 1e6;
    state.counters["MB_per_s"] = benchmark::Counter(
        double(state.iterations()) * double(score.size()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["notes"] = double(size.notes);
    state.counters["measures"] = double(size.measures);
    // Sum of the records' size fields per note, and what remains beyond 4 bytes a note and
    // the fixed fields of each measure (0: no hidden per-note cost).
    state.counters["record_bytes_per_note"] = double(size.bytes) / double(size.notes);
    state.counters["bytes_beyond_layout"] =
        double(size.bytes) - 4.0 * double(size.notes) - fixed * double(size.measures);
    // What the heap really gave the list: the records plus the allocator's own overhead.
    state.counters["heap_bytes_per_note"] = double(heap) / double(size.notes);
}
BENCHMARK(BM_score_and_resolve)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Note resolution alone, on the list as scored: notes/s of the pass.
void BM_resolve(benchmark::State& state) {
    const Score_file& file = Generated();
    for (auto _ : state) {
        state.PauseTiming();
        MeasureRecord* head = score_music(file.path.c_str(), kChannels);
        state.ResumeTiming();
        resolve_measures(head);
        state.PauseTiming();
        Free_measures();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * file.notes);
}
BENCHMARK(BM_resolve)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

// The scoring window draws into video memory only: a private headless runtime directory.
int main(int argc, char** argv) { return Run_benchmarks(argc, argv); }
