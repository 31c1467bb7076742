// fuzz_import_check.cpp: a tune's score written to the scratch directory and compiled; the
// compiler's fatal error, which an imported score must never meet, is reported with its text.
#include "fuzz/fuzz_import_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "compiler/compiler.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Score;
const uint8_t kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 7};
std::string Last_error;

void Keep(const char* formatted, uint32_t, uint32_t) { Last_error = formatted; }

}  // namespace

void Import_check_start() {
    Fuzz_start();
    Score = Fuzz_file("IMPORT.CDZ");
    Set_fatal_reporter(Keep);
}

void Check_score_compiles(Import_tune& tune) {
    const std::string text = Score_write(tune, "fuzz");
    Fuzz_write(Score, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Stop_requested = false;
    bool compiled = true;
    try {
        resolve_measures(score_music(Score.c_str(), kChannels));
    } catch (const Fatal_unwind&) {
        compiled = false;
    }
    Free_measures();
    if (!compiled) {
        std::fprintf(stderr, "the imported score does not compile: %s\n%s\n", Last_error.c_str(), text.c_str());
        FUZZ_CHECK(compiled);
    }
}
