// fuzz_abc.cpp: the ABC reader on any text. Every tune is read or refused with its place in
// the text, never a crash, a leak or undefined behaviour, and every tune read gives a score
// that compiles.
#include <cstdint>

#include "fuzz/fuzz_import_check.h"
#include "fuzz/fuzz_support.h"

namespace {

// A tune's work grows with its text (whole-bar rests and repeats multiply it); longer inputs
// are passed over so that no run takes long.
constexpr std::size_t kMaxInput = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Import_check_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Import_tune> tunes;
    std::vector<Import_error> refused;
    Abc_read(text, &tunes, &refused);
    for (const Import_error& e : refused) FUZZ_CHECK(!e.message.empty() && e.line >= 0 && e.column >= 0);
    for (Import_tune& t : tunes) Check_score_compiles(t);
    return 0;
}
