// dynload.cpp: dlopen and dlsym behind the calls of dynload.h, with one-line reasons.
#include "platform/dynload.h"

#include <dlfcn.h>

#include <mutex>

namespace {
// dlerror's text is per thread but is cleared by any later dl call, so a lookup and the
// reading of its reason happen under one lock.
std::mutex Loader_lock;
}  // namespace

void* Dyn_open(std::initializer_list<const char*> sonames, std::string* why) {
    std::lock_guard<std::mutex> hold(Loader_lock);
    std::string first_reason;
    for (const char* soname : sonames) {
        if (void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return library;
        if (first_reason.empty()) {
            const char* reason = dlerror();
            first_reason = reason ? reason : std::string(soname) + ": cannot be loaded";
        }
    }
    if (why) *why = sonames.size() == 0 ? std::string("no library named") : first_reason;
    return nullptr;
}

void* Dyn_symbol(void* library, const char* name, std::string* why) {
    std::lock_guard<std::mutex> hold(Loader_lock);
    dlerror();
    void* address = library ? dlsym(library, name) : nullptr;
    if (!address && why) *why = std::string(name) + " missing in the library";
    return address;
}

void* Dyn_global_symbol(const char* name) {
    std::lock_guard<std::mutex> hold(Loader_lock);
    return dlsym(RTLD_DEFAULT, name);
}

bool Dyn_loading() { return true; }
