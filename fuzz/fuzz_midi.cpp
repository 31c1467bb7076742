// fuzz_midi.cpp: the MIDI file reader on any bytes, on every grid. A file is read or refused
// with the byte where it went wrong, never a crash, a leak or undefined behaviour, and every
// file read gives a score that compiles.
#include <cstdint>

#include "fuzz/fuzz_import_check.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr int kGrids[] = {4, 8, 16, 32, 64};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Import_check_start();
    return 0;
}

// The first byte chooses the grid; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    Midi_options options;
    options.grid = kGrids[data[0] % 5];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    Import_tune tune;
    Import_error error;
    if (!Midi_read(bytes, options, &tune, &error)) {
        FUZZ_CHECK(!error.message.empty() && error.column >= 0 && size_t(error.column) <= bytes.size());
        return 0;
    }
    Check_score_compiles(tune);
    return 0;
}
