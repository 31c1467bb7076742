// user_name.cpp: the user's name from the password database, for the shared runtime base.
#include <pwd.h>
#include <unistd.h>

#include "platform/pc_internal.h"

std::string User_name() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    return std::to_string(geteuid());
}
