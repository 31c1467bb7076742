// dynload.h: shared libraries loaded when a feature first needs them, not when a program
// starts, so that a program pays for a library (its load, its relocations, its constructors)
// only on the path that uses it, and runs where the library is missing until that path is
// taken. The caller names the library by its sonames, most wanted first (e.g.
// {"librtaudio.so.7", "librtaudio.so.6"}), and binds each routine into a pointer whose type
// comes from the library's own header, so the compiler checks every call:
//
//     decltype(&sf_open) open_file = nullptr;    // the header is included for its types only
//     void* lib = Dyn_open({"libsndfile.so.1"}, &why);
//     if (!lib || !Dyn_bind(lib, "sf_open", &open_file, &why)) ...report why...
//
// Libraries stay loaded for the life of the process (never unloaded: their threads and
// atexit handlers may outlive any caller). Opening the same library again is cheap and gives
// the same handle. Safe to call from any thread; not from a signal handler. A program linked
// whole takes whole_image.cpp in place of dynload.cpp: the same calls, loading nothing.
#pragma once
#include <initializer_list>
#include <string>

// The first of `sonames` that loads (all symbols bound now, kept local to the library);
// null when none does, with `why` (optional) set to one line naming the first soname and the
// loader's reason, e.g. "libsndfile.so.1: cannot open shared object file".
void* Dyn_open(std::initializer_list<const char*> sonames, std::string* why);

// The address of `name` in `library`; null when missing, with `why` (optional) set to
// "<name> missing in the library".
void* Dyn_symbol(void* library, const char* name, std::string* why);

// The address of `name` among the symbols the process has loaded so far (the program's and
// its libraries'); null when none has it.
void* Dyn_global_symbol(const char* name);

// False in a program linked whole (with no dynamic loader), where every Dyn_open fails: such
// a program hands whatever needs a shared library to an image that can load one.
bool Dyn_loading();

// Binds `name` into `*routine`, typed as the caller declared it; false when missing.
template <class Routine>
bool Dyn_bind(void* library, const char* name, Routine** routine, std::string* why) {
    void* address = Dyn_symbol(library, name, why);
    *routine = reinterpret_cast<Routine*>(address);
    return address != nullptr;
}
