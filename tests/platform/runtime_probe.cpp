// runtime_probe.cpp: prints its runtime directory, after mapping video memory there; with
// the argument "nested" it also runs itself, as the launcher runs its children, and prints the
// child's line.
#include <cstdio>
#include <cstring>

#include "platform/runtime_dir.h"
#include "platform/video.h"

int main(int argc, char** argv) {
    Video();
    std::printf("%s\n", Runtime_dir().c_str());
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "nested") == 0) {
        std::FILE* child = popen(argv[0], "r");
        if (!child) return 1;
        char line[4096];
        while (std::fgets(line, sizeof line, child)) std::fputs(line, stdout);
        return pclose(child) == 0 ? 0 : 1;
    }
    return 0;
}
