// runtime_dir.h: the directory in which the programs of one suite session share the emulated
// PC's memory (video memory, BIOS data area). $CADNZ_RUNTIME_DIR when set; else a session of
// its own for the program the user started: <base>/<process id>-<six random characters>,
// base being $XDG_RUNTIME_DIR/cadnz or else /tmp/cadnz-<user>, exported as
// CADNZ_RUNTIME_DIR to the programs it starts and removed when it ends. Every program using a
// session holds a shared lock (flock) on its file "lock" while it runs; a session whose lock
// nobody holds (left by a program that was killed) is removed by the next program that makes
// one. Liveness is never judged by process ids, which another PID namespace sharing the base
// directory would reuse. Directories are created with mode 0700, their files 0600; one that
// exists but belongs to another user or is open to others is refused. A caller that can go
// on without the directory asks Runtime_dir_ready, which returns the reason; everywhere else
// a directory or a mapping that cannot be had ends the program with one line on standard
// error ("PROGRAM: runtime directory PATH: reason") and status 1: without its shared memory
// no program has a screen or a keyboard.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

// The directory made ready (created on first use, checked): false with the reason in `why`
// (when given: "runtime directory PATH: reason") when it cannot be created or is unsafe.
bool Runtime_dir_ready(std::string* why);
// The directory path, made ready as above; the program ends (see above) when it cannot be.
const std::string& Runtime_dir();

// For a program's start, before anything uses the shared memory: the directory made ready,
// or the program ended as above. Every program calls it first, before its terminal changes
// mode, so that a refused directory is told on a terminal as the user left it.
void Runtime_dir_check();

// Maps the file `name` of the runtime directory (created 0600 and sized to `size` bytes,
// zero-filled when new) shared between processes. Never unmapped: it lives for the process.
// `created` (optional) tells whether the file was new or of the wrong size. Asking again for
// the same name and size returns the same mapping. `prepare` (optional) runs once per mapping
// while the file is locked against the other programs of the session, with `created` as
// above: the place to check a layout mark and write start values without a race.
void* Map_shared(const char* name, std::size_t size, bool* created = nullptr,
                 void (*prepare)(void* memory, bool created) = nullptr);

// For a program that shares its screen and low memory with no other program (cadnzplay
// without CADNZ_RUNTIME_DIR): from now on Map_shared gives memory of the process's own,
// anonymous and zero-filled, with no directory and no files made; Runtime_dir is then
// empty. Called before the first mapping; undone by Runtime_dir_reset_for_tests.
void Runtime_dir_use_private_memory();

// Changes whenever Runtime_dir_reset_for_tests runs: a pointer kept from Map_shared is of
// the current directory while the epoch it was taken in is still current.
unsigned Runtime_dir_epoch();

// The fast path for an accessor called often (Video(), Bios()): the mapping kept with the
// epoch it was made in, mapped again (through Map_shared) after a test's reset.
struct Shared_cache {
    std::atomic<unsigned> epoch{0};
    std::atomic<void*> memory{nullptr};
};
void* Map_shared_cached(Shared_cache& cache, const char* name, std::size_t size,
                        void (*prepare)(void* memory, bool created));

// Forgets the cached directory and mappings, so that a test can switch CADNZ_RUNTIME_DIR.
void Runtime_dir_reset_for_tests();
