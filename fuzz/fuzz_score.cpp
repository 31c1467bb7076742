// fuzz_score.cpp: the score compiler and the resolver on any text. Every input ends in a
// measure list or in a scoring error; the list is freed either way.
#include <cstdint>

#include "compiler/compiler.h"
#include "fuzz/fuzz_support.h"

namespace {

// Work grows with the text (reiterations and repeated parts multiply it); longer inputs are
// passed over so that no run takes long.
constexpr std::size_t kMaxInput = 4096;

std::string Score;
const uint8_t kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 7};

void Quiet(const char*, uint32_t, uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_start();
    Score = Fuzz_file("FUZZ.CDZ");
    Set_fatal_reporter(Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    Fuzz_write(Score, data, size);
    Stop_requested = false;
    try {
        MeasureRecord* head = score_music(Score.c_str(), kChannels);
        resolve_measures(head);
        for (const MeasureRecord* m = head; m; m = m->next)
            FUZZ_CHECK(m->size >= sizeof(MeasureRecord));
    } catch (const Fatal_unwind&) {
    }
    Free_measures();
    return 0;
}
