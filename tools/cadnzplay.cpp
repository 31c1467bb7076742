// cadnzplay.cpp: the score compiler on the command line, without a screen and without the
// launch token. `cadnzplay --measures SCORE` compiles and resolves SCORE and prints the
// measure list. Scoring errors go to standard error as "line/column text" (status 1); usage
// errors print the usage (status 2).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "compiler/compiler.h"
#include "link/link.h"
#include "player/player.h"
#include "tools/measure_dump.h"
#include "ui/kit.h"

namespace {

constexpr const char* kUsage = "usage: cadnzplay --measures SCORE\n";

enum class Play_mode { none, measures };

struct Play_options {
    Play_mode mode = Play_mode::none;
    const char* score = nullptr;
};

// Options first or after the score, in any order; exactly one score and one mode.
bool Parse_arguments(int argc, char** argv, Play_options* options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--measures") == 0) {
            if (options->mode != Play_mode::none) return false;
            options->mode = Play_mode::measures;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return false;   // unknown option
        } else {
            if (options->score) return false;
            options->score = arg;
        }
    }
    return options->mode != Play_mode::none && options->score;
}

// The compiler's scoring window draws into video memory through the kit; without a runtime
// directory of the user's this run gets a private one, removed when the tool ends, so no
// screen of a running session is touched. The terminal backend is never started.
struct Private_runtime {
    std::string path;
    Private_runtime() {
        setenv("CADNZ_HEADLESS", "1", 1);
        if (std::getenv("CADNZ_RUNTIME_DIR")) return;
        std::string templ =
            (std::filesystem::temp_directory_path() / "cadnzplay-XXXXXX").string();
        if (!mkdtemp(templ.data())) return;   // the platform's default directory then
        path = templ;
        setenv("CADNZ_RUNTIME_DIR", path.c_str(), 1);
    }
    ~Private_runtime() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    Private_runtime(const Private_runtime&) = delete;
    Private_runtime& operator=(const Private_runtime&) = delete;
};

void Report_fatal_on_stderr(const char* formatted, uint16_t, uint16_t) {
    std::fprintf(stderr, "%s\n", formatted);
}

}  // namespace

int main(int argc, char** argv) {
    Play_options options;
    if (!Parse_arguments(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Private_runtime runtime;

    const char* message = nullptr;
    if (!Read_link_settings(&message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }

    Set_fatal_reporter(Report_fatal_on_stderr);
    int status = 0;
    try {
        std::string path = Score_file_name(options.score);
        MeasureRecord* head = score_music(path.c_str(), Link.channel_map);
        if (!Stop_requested) resolve_measures(head);
        if (Stop_requested) {
            std::fputs("Stopped.\n", stderr);
            status = 1;
        } else {
            Print_measures(stdout, head);
        }
    } catch (const Fatal_unwind&) {
        status = 1;
    }
    Free_measures();
    Close_all_windows();   // the scoring window, off a screen the user's session may share
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}
