// cadnzplay.cpp: the compiler/player on the command line, without a screen and without the
// launch token.
//   cadnzplay --measures SCORE     compiles and resolves SCORE and prints the measure list
//   cadnzplay SCORE                plays in real time to the outputs of CADNZ_MIDI_OUT, with a
//                                  one-line progress display; Ctrl+C ends at the next measure
//   cadnzplay -o FILE.mid SCORE    renders in virtual time into a Standard MIDI File
//   cadnzplay --events SCORE       plays in virtual time and prints every byte on the MIDI
//                                  output: "<tick> <byte> ..." per tick with bytes
//   cadnzplay --ports              lists the MIDI output ports
//   --from LINE:COL                starts as a hand-off position would (line from 1, column
//                                  from 0)
//   cadnzplay --help | --version   the usage and the options, or the version, on standard output
// Scoring and link errors go to standard error as "line/column text" (status 1); usage
// errors say what is wrong, then print the usage (status 2). CADNZ_CLOCK=real or virtual
// overrides the clock a mode chooses.
// The program on the path is linked whole and loads no shared library; a run that needs one
// (playing, an audio file, the port list) it hands to the full image of this same program,
// CADNZ_FULL_IMAGE from its own directory, with the same arguments and environment.
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio.h"
#include "compiler/compiler.h"
#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/dynload.h"
#include "platform/runtime_dir.h"
#include "platform/timer.h"
#include "player/play.h"
#include "player/player.h"
#include "tick/tick.h"
#include "tools/measure_dump.h"

namespace {

constexpr const char* kUsage =
    "usage: cadnzplay [--measures | --events | -o FILE.mid|.wav|.flac [--rate N]]\n"
    "                 [--from LINE:COL] SCORE\n"
    "       cadnzplay --ports\n"
    "       cadnzplay --help | --version\n";

constexpr const char* kHelp =
    "Compiles a Cadenz score and plays it, exports it or prints it.\n"
    "  (no mode)        play in real time to the outputs CADNZ_MIDI_OUT names\n"
    "                   (Ctrl+C ends at the next measure)\n"
    "  -o FILE.mid      render a Standard MIDI File\n"
    "  -o FILE.wav      render the built-in sound: 16-bit WAV (FILE.flac: 24-bit FLAC)\n"
    "  --rate N         samples a second of the audio file (8000 to 192000; 48000)\n"
    "  --events         print every byte sent to the MIDI output, tick by tick\n"
    "  --measures       print the measures as compiled and resolved\n"
    "  --from LINE:COL  start at that position (line from 1, column from 0)\n"
    "  --ports          list the MIDI ports\n"
    "Status: 0 done, 1 a scoring or output error, 2 a usage error.\n";

enum class Play_mode { play, measures, events, export_file, ports };

struct Play_options {
    Play_mode mode = Play_mode::play;
    bool mode_given = false;
    bool help = false, version = false;
    const char* score = nullptr;
    const char* output = nullptr;   // -o
    bool audio = false;             // -o names a .wav or .flac file
    int rate = 0;                   // --rate
    bool from = false;
    unsigned from_line = 0, from_column = 0;
};

// LINE:COL, both decimal, line 1..65535 and column 0..65535.
bool Parse_position(const char* text, unsigned* line, unsigned* column) {
    char* end = nullptr;
    const unsigned long l = std::strtoul(text, &end, 10);
    if (end == text || *end != ':' || l < 1 || l > 65535) return false;
    const char* col = end + 1;
    const unsigned long c = std::strtoul(col, &end, 10);
    if (end == col || *end != '\0' || c > 65535) return false;
    *line = unsigned(l);
    *column = unsigned(c);
    return true;
}

// Options first or after the score, in any order; exactly one score and at most one mode.
// --help and --version win over everything else. Returns what is wrong, or an empty text.
std::string Parse_arguments(int argc, char** argv, Play_options* options) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            options->help = true;
        else if (std::strcmp(argv[i], "--version") == 0)
            options->version = true;
    if (options->help || options->version) return {};

    const auto set_mode = [options](Play_mode mode) {
        if (options->mode_given) return false;
        options->mode = mode;
        options->mode_given = true;
        return true;
    };
    constexpr const char* kOneMode = "one of --measures, --events, -o and --ports at a time";
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--measures") == 0) {
            if (!set_mode(Play_mode::measures)) return kOneMode;
        } else if (std::strcmp(arg, "--events") == 0) {
            if (!set_mode(Play_mode::events)) return kOneMode;
        } else if (std::strcmp(arg, "--ports") == 0) {
            if (!set_mode(Play_mode::ports)) return kOneMode;
        } else if (std::strcmp(arg, "-o") == 0) {
            if (i + 1 == argc) return "-o needs a file name";
            if (!set_mode(Play_mode::export_file)) return kOneMode;
            options->output = argv[++i];
        } else if (std::strcmp(arg, "--rate") == 0) {
            char* end = nullptr;
            const long rate = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 == argc || end == argv[i + 1] || *end != '\0' || rate < 8000 || rate > 192000)
                return "--rate needs a number from 8000 to 192000";
            if (options->rate) return "--rate given twice";
            options->rate = int(rate);
            ++i;
        } else if (std::strcmp(arg, "--from") == 0) {
            if (options->from) return "--from given twice";
            if (i + 1 == argc ||
                !Parse_position(argv[++i], &options->from_line, &options->from_column))
                return "--from needs LINE:COL, LINE 1 or more";
            options->from = true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return std::string("unknown option ") + arg;
        } else {
            if (options->score) return "one score at a time";
            options->score = arg;
        }
    }
    if (options->mode == Play_mode::ports) {
        if (options->score) return "--ports takes no score";
        if (options->from) return "--ports takes no --from";
        return {};
    }
    if (!options->score) return "no score given";
    if (options->mode == Play_mode::export_file) {
        options->audio = Audio_file_kind(options->output);
        const std::size_t n = std::strlen(options->output);
        if (!options->audio && (n < 5 || strcasecmp(options->output + n - 4, ".mid") != 0))
            return "-o needs a file name ending in .mid, .wav or .flac";
    }
    if (options->rate && !options->audio) return "--rate goes with -o FILE.wav or FILE.flac";
    return {};
}

// A stop writes its position into the BIOS data area's hand-off area; without a runtime
// directory of the user's, this run keeps its low memory (and video memory, should anything
// draw) in memory of its own, so no running session's is touched and nothing is made on
// disk. The terminal backend is never started.
void Use_private_runtime() {
    setenv("CADNZ_HEADLESS", "1", 1);
    const char* dir = std::getenv("CADNZ_RUNTIME_DIR");
    if (!dir || !*dir) Runtime_dir_use_private_memory();
}

// Signals: the first Ctrl+C is the stop request (compiling stops, playing ends at the next
// measure); a second one, SIGTERM and SIGHUP end playing at once (a compile in progress runs
// to its end first), and so does SIGPIPE (the reader of the event log went away). Either
// way every note is ended before the program ends with the signal's status.
std::atomic<int> Ending_signal{0};
std::atomic<int> Interrupts_seen{0};

void On_signal(int sig) {
    if (sig == SIGINT && Interrupts_seen++ == 0) {
        Bios().stop_latch.store(1);
        return;
    }
    Ending_signal = sig;
    Playing.abort.store(true);
}

void Install_signals() {
    struct sigaction sa{};
    sa.sa_handler = On_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

// The one-line progress display on a terminal. Playing: the measure, its line and column,
// the time played and the score's length. Rendering an audio file: after a second, a bar of
// the part rendered.
struct Progress {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    bool shown = false;
    uint32_t total_ticks = 0;   // the score's length from its start measure

    static void Time(char* out, std::size_t size, uint32_t ticks) {
        const unsigned tenths = unsigned(uint64_t(ticks) * 10 * kTimerDivisor / kPitHz);
        std::snprintf(out, size, "%u:%02u.%u", tenths / 600, tenths / 10 % 60, tenths % 10);
    }
    void Show_playing() {
        unsigned measure = 0;
        const unsigned line = Playing.line.load(), column = Playing.column.load();
        for (const MeasureRecord* m = Measure_list(); m; m = m->next) {
            ++measure;
            if (m->line == line && m->column == column) break;
        }
        char played[16], total[16];
        Time(played, sizeof played, Midi_sounding_clock());
        Time(total, sizeof total, total_ticks);
        std::fprintf(stderr, "\rMeasure %u, line %u:%u  %s / %s\033[K", measure, line, column,
                     played, total);
    }
    void Show_bar() {
        constexpr int kWidth = 40;
        const uint32_t now = std::min(Midi_clock(), total_ticks);
        const int filled = total_ticks ? int(uint64_t(now) * kWidth / total_ticks) : kWidth;
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        std::fprintf(stderr, "\rRendering [%s] %3u%%", bar,
                     unsigned(total_ticks ? uint64_t(now) * 100 / total_ticks : 100));
    }
    void Start(bool rendering) {
        if (!isatty(2)) return;
        thread = std::thread([this, rendering] {
            std::unique_lock<std::mutex> hold(lock);
            const auto begun = std::chrono::steady_clock::now();
            while (!wake.wait_for(hold, std::chrono::milliseconds(200), [this] { return done; })) {
                if (rendering && std::chrono::steady_clock::now() - begun < std::chrono::seconds(1))
                    continue;
                shown = true;
                rendering ? Show_bar() : Show_playing();
            }
            if (shown) std::fputs("\n", stderr);
        });
    }
    // A line of its own while the display runs (the display goes on below it).
    void Notice(const char* line) {
        std::lock_guard<std::mutex> hold(lock);
        std::fprintf(stderr, shown ? "\r%s\033[K\n" : "%s\n", line);
    }
    // Ends the display's line, so that what follows starts on a line of its own.
    void Finish() {
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }
    ~Progress() { Finish(); }
};
Progress Progress_display;

// With the event log on standard output, a fatal error is told after the log has ended its
// last line, so that on a terminal the message stands on a line of its own.
bool Defer_fatal = false;
std::string Deferred_fatal;

void Report_fatal_on_stderr(const char* formatted, uint32_t, uint32_t) {
    Progress_display.Finish();
    if (Defer_fatal) {
        Deferred_fatal = formatted;
        return;
    }
    std::fprintf(stderr, "%s\n", formatted);
}

void Report_stop_on_stderr(const char* text) {
    Progress_display.Finish();
    std::fprintf(stderr, "%s\n", text);
}

// The clock a mode plays on, unless CADNZ_CLOCK names one.
void Choose_clock(Clock_kind kind) {
    const char* env = std::getenv("CADNZ_CLOCK");
    if (env && std::strcmp(env, "real") == 0) kind = Clock_kind::real_time;
    if (env && std::strcmp(env, "virtual") == 0) kind = Clock_kind::virtual_time;
    Timer_select_clock(kind);
}

int Compile_and_print(const char* score) {
    if (!Compile_score(Score_file_name(score))) {
        std::fputs("Stopped.\n", stderr);
        return 1;
    }
    Print_measures(stdout, Measure_list());
    return 0;
}

// What the run needs once the score is resolved.
struct Run_context {
    const Play_options* options;
    const std::vector<Output_choice>* outputs;
    bool nothing_left = false;   // the start lies after the last measure
};

// Once the score is resolved: nothing is played when no measure is left from the start
// position; otherwise the outputs are opened (only now, so that a score that does not
// compile opens none and a file already under an output's name stays as it was), and the
// progress display starts when playing in real time. A synthesizer that takes the FB-01
// uploads still gets them when nothing is left, as a run of the player always sends them
// before it looks for the start.
bool Before_play(void* context) {
    Run_context& run = *static_cast<Run_context*>(context);
    if (!Start_measure(Measure_list())) {
        run.nothing_left = true;
        if (!Link.fb01_messages) return false;
    }
    std::string why;
    if (!Midi_outputs_open(*run.outputs, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return false;
    }
    if (run.nothing_left) return true;
    const Play_options& options = *run.options;
    uint32_t total = 0;
    for (const MeasureRecord* m = Start_measure(Measure_list()); m; m = m->next) total += m->length;
    Progress_display.total_ticks = total;
    if (options.mode == Play_mode::play || options.audio)
        Progress_display.Start(options.mode != Play_mode::play);
    return true;
}

// Playing reaches a port or the sound device, an audio file is written through the sound
// libraries, and the port list comes from the MIDI library.
bool Needs_libraries(const Play_options& options) {
    return options.mode == Play_mode::play || options.mode == Play_mode::ports || options.audio;
}

// Replaces this process by the full image; returns only when that cannot start.
int Hand_to_full_image(char** argv) {
    const std::string image = Dos_program_dir() + "/" CADNZ_FULL_IMAGE;
    execv(image.c_str(), argv);
    std::fprintf(stderr, "cadnzplay: cannot start %s: %s\n", image.c_str(), std::strerror(errno));
    return 1;
}

// The run, to the outputs chosen.
int Compile_and_play(const Play_options& options, const std::vector<Output_choice>& outputs) {
    Run_context run{&options, &outputs};
    Play_setup setup;
    setup.report_stop = Report_stop_on_stderr;
    setup.before_play = Before_play;
    setup.before_play_context = &run;
    const Run_end end = Run_score(options.score, setup);
    Progress_display.Finish();
    if (end == Run_end::stopped) std::fputs("Stopped.\n", stderr);
    if (run.nothing_left) {
        std::fprintf(stderr, "Nothing left to play from line %u, column %u.\n",
                     options.from_line, options.from_column);
        return 1;
    }
    return end == Run_end::played ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Play_options options;
    const std::string wrong = Parse_arguments(argc, argv, &options);
    if (!wrong.empty()) {
        std::fprintf(stderr, "cadnzplay: %s\n%s", wrong.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.version) {
        std::puts("cadnzplay (Cadenz) " CADNZ_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!Dyn_loading() && Needs_libraries(options)) return Hand_to_full_image(argv);
    if (options.mode == Play_mode::ports) return Midi_list_ports(stdout) ? 0 : 1;
    Use_private_runtime();
    Runtime_dir_check();
    Bios();   // mapped now: the signal handler uses it
    Install_signals();

    const char* message = nullptr;
    if (!Read_link_settings(&message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    if (options.from) {
        Player.started_from_editor = true;
        Player.start_line = uint16_t(options.from_line);
        Player.start_column = uint16_t(options.from_column);
    }

    // The outputs of the mode: the event log on standard output, the file, or what
    // CADNZ_MIDI_OUT chooses; the built-in responder answers the uploads in the first two.
    std::vector<Output_choice> outputs;
    std::string why;
    switch (options.mode) {
    case Play_mode::events:
        Choose_clock(Clock_kind::virtual_time);
        break;
    case Play_mode::export_file:
        Choose_clock(Clock_kind::virtual_time);
        if (options.audio) {
            // The built-in sound into the file. Of CADNZ_MIDI_OUT, gm asks for General MIDI
            // and an event log logs what is rendered; nothing else plays beside a render.
            std::vector<Output_choice> named;
            if (!Parse_midi_out(std::getenv("CADNZ_MIDI_OUT"), &named, &why)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return 1;
            }
            for (const Output_choice& o : named)
                if (o.kind == Output_kind::gm || o.kind == Output_kind::events) outputs.push_back(o);
            outputs.push_back({Output_kind::audio, options.output, options.rate ? options.rate : kAudio_rate});
        } else {
            outputs.push_back({Output_kind::smf, options.output});
        }
        break;
    case Play_mode::play:
        Choose_clock(Clock_kind::real_time);
        if (!Parse_midi_out(std::getenv("CADNZ_MIDI_OUT"), &outputs, &why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        break;
    default: break;
    }

    Set_fatal_reporter(Report_fatal_on_stderr);
    Midi_outputs_on_notice([](const char* line) { Progress_display.Notice(line); });
    int status = 0;
    Event_log* log = nullptr;
    if (options.mode == Play_mode::measures) {
        try {
            status = Compile_and_print(options.score);
        } catch (const Fatal_unwind&) {
            status = 1;
        }
    } else {
        Devices_install(Link);
        if (options.mode == Play_mode::events) {
            log = Event_log_open(1, false);
            Defer_fatal = true;
            Midi_out_add(Midi_sink{[](void* ctx, uint8_t b) {
                                       Event_log_byte(static_cast<Event_log*>(ctx), b);
                                   },
                                   log});
        }
        try {
            status = Compile_and_play(options, outputs);
        } catch (const Fatal_unwind&) {
            status = 1;
        }
        // Files are put in place only after a play that ended as it should (a stop request
        // among those), never after an error or an ending signal.
        const bool complete = status == 0 && Ending_signal.load() == 0;
        if (Ending_signal.load()) Midi_outputs_interrupted();
        if (!Midi_outputs_close(complete, &why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            status = 1;
        }
        if (log && Event_log_close(log) != 0) status = 1;
        if (!Deferred_fatal.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", Deferred_fatal.c_str());
        }
    }
    Free_measures();
    if (std::fflush(stdout) != 0) status = 1;
    if (const int sig = Ending_signal.load()) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return status;
}
