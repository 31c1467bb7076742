// whole_image.cpp: what a program linked whole (no dynamic loader) takes in place of
// dynload.cpp and user_name.cpp. It can load no shared library, so Dyn_open always fails with
// a reason; and it does not ask the password database, whose lookups would load the C
// library's own modules: the user id stands for the name.
#include <unistd.h>

#include "platform/dynload.h"
#include "platform/pc_internal.h"

void* Dyn_open(std::initializer_list<const char*> sonames, std::string* why) {
    if (why) {
        const std::string first = sonames.size() ? *sonames.begin() : "a library";
        *why = first + ": this program is linked whole and loads no library";
    }
    return nullptr;
}

void* Dyn_symbol(void*, const char* name, std::string* why) {
    if (why) *why = std::string(name) + " missing in the library";
    return nullptr;
}

void* Dyn_global_symbol(const char*) { return nullptr; }

bool Dyn_loading() { return false; }

std::string User_name() { return std::to_string(geteuid()); }
