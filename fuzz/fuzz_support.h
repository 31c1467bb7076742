// fuzz_support.h: what the fuzz targets share: a program's start without a terminal or a
// runtime directory (the emulated PC's memory in anonymous memory of the process), a scratch
// directory for the files a target hands to the code under test, and the trap that turns a
// broken property into a crash the fuzzer reports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Headless, private memory, the scratch directory made; called once from
// LLVMFuzzerInitialize.
void Fuzz_start();
// A file of the scratch directory.
std::string Fuzz_file(const char* name);
// Writes `size` bytes to `path`.
void Fuzz_write(const std::string& path, const uint8_t* data, std::size_t size);
std::string Fuzz_read(const std::string& path);

// Inputs made of two parts: a little-endian u16 at `data` gives the first part's length (cut
// to what follows); the second part is the rest. False when fewer than two bytes came.
struct Fuzz_parts {
    const uint8_t* first;
    std::size_t first_size;
    const uint8_t* second;
    std::size_t second_size;
};
bool Fuzz_split(const uint8_t* data, std::size_t size, Fuzz_parts* parts);

// A property the code under test must keep; the fuzzer reports the input that breaks it.
#define FUZZ_CHECK(condition)                                                                 \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            Fuzz_fail(#condition, __FILE__, __LINE__);                                        \
        }                                                                                     \
    } while (0)
[[noreturn]] void Fuzz_fail(const char* what, const char* file, int line);
