// editor_bench.cpp: the score editor on a score of 100 000 lines: lines/s of the load, and the
// time of each key of a script of edits and page moves through the whole text (the mean and
// the slowest key), inserting and deleting lines near the top included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "editor/editor.h"
#include "platform/keyboard.h"
#include "ui/kit.h"

namespace {

constexpr long kLines = 100000;

constexpr uint16_t kShiftUp = 0x4838, kShiftDown = 0x5032, kShiftIns = 0x5230,
                   kShiftDel = 0x532E, kShiftHome = 0x4737, kShiftEnd = 0x4F31;

// A score as composers write it: measures of eight instruments, comments now and then.
std::string Generate_score() {
    static const char* const kLinesOfAMeasure[] = {
        "V1 L9 Q0 2 4# 5 I7 9& A B", "V2 LA I+3 5 Q.7 I9 +A% C $ 2", "/ strings enter here",
        "V3 LB H-5 Q7 I9 A Q.C I2 0 5", "V4 L8 S0 1 2 3 4 5 6 7", "M",
    };
    std::string score;
    for (long i = 0; i < kLines; ++i) {
        score += kLinesOfAMeasure[i % 6];
        score += '\n';
    }
    return score;
}

const std::string& Score_path() {
    static const std::string path = [] {
        return Write_bench_file("BENCH.CDZ", Generate_score());
    }();
    return path;
}

// The editor's screen and the score loaded, as the program entry builds them.
void Open_editor() {
    Editor_reset();
    Open_text_window();
    Open_title_window("BENCH.CDZ");
    if (!Load(Score_path().c_str())) std::abort();
}

void Close_editor() {
    Close_all_windows();
    Free_text();
}

long Text_lines() {
    long n = 0;
    for (const Line* line = Editor.begin->next; line != Editor.end; line = line->next) ++n;
    return n;
}

void BM_load(benchmark::State& state) {
    Score_path();
    long lines = 0;
    for (auto _ : state) {
        Open_editor();
        state.PauseTiming();
        lines = Text_lines();
        Close_editor();
        state.ResumeTiming();
    }
    if (lines != kLines) state.SkipWithError("the score did not load whole");
    state.SetItemsProcessed(int64_t(state.iterations()) * lines);
    state.counters["lines_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_load)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void Append(std::vector<uint16_t>& script, uint16_t key, int times = 1) {
    for (int i = 0; i < times; ++i) script.push_back(key);
}

void Append_text(std::vector<uint16_t>& script, const char* text) {
    for (const char* c = text; *c; ++c) script.push_back(uint16_t(uint8_t(*c)));
}

// One pass: a line inserted and deleted near the top (renumbering the whole text), then page
// by page to the middle, where the cursor moves, scrolls, types in both modes, marks and
// unmarks a block and shifts the view, then to the end and back to the top. The text and the
// state are the same after every pass except for the characters typed.
std::vector<uint16_t> Script() {
    std::vector<uint16_t> s;
    Append(s, kShiftHome);
    Append(s, kKeyDown);
    Append(s, kShiftIns);
    Append_text(s, "M1 2 3 4");
    Append(s, kShiftDel);
    Append(s, kKeyPgDn, int(kLines / 2 / 14));
    Append(s, kKeyDown, 20);
    Append(s, kKeyUp, 20);
    Append(s, kKeyEnd);
    Append(s, kKeyRight, 3);   // the view shifts: whole redraws
    Append(s, kKeyHome);
    Append(s, kKeyLeft, 3);
    Append(s, kKeyIns);
    Append_text(s, "abc");
    Append(s, kKeyBackspace, 3);
    Append(s, kKeyDel, 3);
    Append(s, kKeyIns);
    Append_text(s, "Q0 5");
    Append(s, kKeyTab, 12);
    Append(s, kKeyShiftTab, 12);
    Append(s, kShiftDown, 5);
    Append(s, kKeyUp);
    Append(s, kShiftUp, 5);
    Append(s, kKeyEnter, 3);
    Append(s, kShiftEnd);
    Append(s, kKeyPgUp, 10);
    Append(s, kShiftHome);
    return s;
}

void BM_keys(benchmark::State& state) {
    Score_path();
    Open_editor();
    const std::vector<uint16_t> script = Script();
    using Clock = std::chrono::steady_clock;
    double worst_us = 0;
    for (auto _ : state) {
        for (uint16_t key : script) {
            const auto start = Clock::now();
            // As the edit mode's loop runs each key.
            Status_update();
            Place_cursor(Editor.cursor_row, Editor.cursor_col);
            Edit_key(key);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            if (us > worst_us) worst_us = us;
        }
    }
    const long lines = Text_lines();
    if (lines != kLines || Editor.marked_count != 0) state.SkipWithError("the script changed the text");
    Close_editor();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(script.size()));
    state.counters["keys_per_pass"] = double(script.size());
    state.counters["seconds_per_key"] = benchmark::Counter(
        double(state.iterations()) * double(script.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_key_us"] = worst_us;
}
BENCHMARK(BM_keys)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// The editor draws into video memory only: a private headless runtime directory.
int main(int argc, char** argv) { return Run_benchmarks(argc, argv, Kit_init); }
