// fuzz_support.cpp: the fuzz targets' start, scratch files and failure trap.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/runtime_dir.h"

namespace {
// Set once by Fuzz_start; until then Fuzz_file would name files in the root directory.
std::string Scratch;
}

void Fuzz_start() {
    setenv("CADNZ_HEADLESS", "1", 1);
    unsetenv("CADNZ_RUNTIME_DIR");
    Runtime_dir_use_private_memory();
    std::string templ = (std::filesystem::temp_directory_path() / "cadnzfuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the name is kept only after it succeeds.
    if (!mkdtemp(templ.data())) std::abort();
    Scratch = templ;
    // Runs on normal exit only: abort, and so a failed check, leaves the scratch files behind.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(Scratch, ec);
    });
}

std::string Fuzz_file(const char* name) { return Scratch + "/" + name; }

void Fuzz_write(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// A file that cannot be opened reads as empty, just like an empty one.
std::string Fuzz_read(const std::string& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

bool Fuzz_split(const uint8_t* data, std::size_t size, Fuzz_parts* parts) {
    if (size < 2) return false;
    // The length is cut to the bytes after the prefix: 05 00 with three bytes following gives a
    // first part of 3 and an empty second.
    const std::size_t first = std::min(std::size_t(data[0] | data[1] << 8), size - 2);
    *parts = Fuzz_parts{data + 2, first, data + 2 + first, size - 2 - first};
    return true;
}

void Fuzz_fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}
