// runtime_dir.h: the directory in which the programs of one suite session share the emulated
// PC's memory (video memory, BIOS data area). $CADNZ_RUNTIME_DIR when set, else
// $XDG_RUNTIME_DIR/cadnz, else /tmp/cadnz-<user>; created with mode 0700, its files 0600.
// A directory that exists but belongs to another user or is open to others is refused.
#pragma once
#include <cstddef>
#include <string>

// The directory path, created on first use. Throws std::runtime_error with a clear text
// when it cannot be created or is unsafe.
const std::string& Runtime_dir();

// Maps the file `name` of the runtime directory (created 0600 and sized to `size` bytes,
// zero-filled when new) shared between processes. Never unmapped: it lives for the process.
// `created` (optional) tells whether the file was new or of the wrong size.
void* Map_shared(const char* name, std::size_t size, bool* created = nullptr);

// Forgets the cached directory and mappings, so that a test can switch CADNZ_RUNTIME_DIR.
void Runtime_dir_reset_for_tests();
