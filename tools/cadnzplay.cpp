// cadnzplay.cpp: the compiler/player on the command line, without a screen and without the
// launch token.
//   cadnzplay --measures SCORE     compiles and resolves SCORE and prints the measure list
//   cadnzplay SCORE                plays in real time to the outputs of CADNZ_MIDI_OUT, with a
//                                  one-line progress display; Ctrl+C ends at the next measure
//   cadnzplay -o FILE.mid SCORE    renders in virtual time into a Standard MIDI File
//   cadnzplay -o FILE.musicxml SCORE  writes the score as sheet music: .musicxml, .mxl, .ly,
//                                  or .pdf and .png through lilypond
//   cadnzplay --events SCORE       plays in virtual time and prints every byte on the MIDI
//                                  output: "<tick> <byte> ..." per tick with bytes
//   cadnzplay --ports              lists the MIDI output ports
//   --from LINE:COL                starts at the first measure not before that position
//                                  (line and column from 1, as every message counts them)
//   cadnzplay --help | --version   the usage and the options, or the version, on standard output
// Scoring errors go to standard error as "FILE:LINE:COLUMN: text" (the column left out where
// the compiler's is 0; "FILE: text" when the file cannot be read), link errors before the
// score as "cadnzplay: text" (status 1); usage errors say what is wrong, then print the usage
// (status 2). CADNZ_CLOCK=real or virtual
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
#include "notation/notation.h"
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

constexpr const char* kUsage_rest =
    "                 [--gain DB | --normalize[=LUFS]]\n"
    "                 | -o FILE.musicxml|.mxl|.ly|.pdf|.png]\n"
    "                 [--from LINE:COL] SCORE\n"
    "       cadnzplay --ports\n"
    "       cadnzplay --help | --version\n";

constexpr const char* kHelp_start =
    "Compiles a Cadenz score and plays it, exports it or prints it.\n"
    "  (no mode)        play in real time to the outputs CADNZ_MIDI_OUT names\n"
    "                   (Ctrl+C ends at the next measure)\n"
    "  -o FILE.mid      render a Standard MIDI File\n";

constexpr const char* kHelp_rest =
    "  --rate N         samples a second of the audio file (8000 to 192000; 48000)\n"
    "  --gain DB        the audio file louder or softer by DB decibels (-60 to 24)\n"
    "  --normalize[=LUFS]  the audio file at that integrated loudness (-70 to -5;\n"
    "                   -16), its true peak at most -1 dBTP\n"
    "  -o FILE.musicxml sheet music: MusicXML (.mxl compressed), LilyPond source (.ly),\n"
    "                   or printed through lilypond (.pdf, .png: the first page)\n"
    "  --events         print every byte sent to the MIDI output, tick by tick\n"
    "  --measures       print the measures as compiled and resolved\n"
    "  --from LINE:COL  start at the measure at that position (both counted from 1, as\n"
    "                   in \"Terminated at line 4, column 32\")\n"
    "  --ports          list the MIDI ports\n"
    "Status: 0 done, 1 a scoring or output error, 2 a usage error.\n";

// The usage and the help name the audio formats of kAudio_formats.
std::string Usage() {
    return "usage: cadnzplay [--measures | --events | -o FILE.mid" + Audio_format_list("|", "", "") +
           " [--rate N]\n" + kUsage_rest;
}

// "16-bit WAV"
std::string Format_text(const Audio_format& f) { return std::to_string(f.bits) + "-bit " + f.name; }

std::string Help() {
    std::string option = std::string("  -o FILE") + kAudio_formats[0].extension;
    option.resize(19, ' ');
    std::string line = option + "render the built-in sound: " + Format_text(kAudio_formats[0]);
    std::string others;
    for (std::size_t i = 1; i < sizeof kAudio_formats / sizeof kAudio_formats[0]; ++i)
        others += std::string(others.empty() ? "" : ", ") + "FILE" + kAudio_formats[i].extension + ": " +
                  Format_text(kAudio_formats[i]);
    if (!others.empty()) line += " (" + others + ")";
    return kHelp_start + line + "\n" + kHelp_rest;
}

// What an audio file's option goes with: "--rate goes with -o FILE.wav or FILE.flac".
std::string Goes_with_audio(const char* option) {
    return std::string(option) + " goes with -o " + Audio_format_list("FILE", ", ", " or ");
}

enum class Play_mode { play, measures, events, export_file, ports };

struct Play_options {
    Play_mode mode = Play_mode::play;
    bool mode_given = false;
    bool help = false, version = false;
    const char* score = nullptr;
    const char* output = nullptr;   // -o
    bool audio = false;             // -o names a .wav or .flac file
    int rate = 0;                   // --rate
    bool gain = false;              // --gain DB
    double gain_db = 0;
    bool normalize = false;         // --normalize[=LUFS]
    double lufs = -16;
    bool from = false;
    unsigned from_line = 0, from_column = 0;
};

// LINE:COL, both decimal, line 1..65535 and column 0..65535 (column 0, as the compiler
// reports a place right after a line end, is the line's start like column 1).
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

// The value options: --rate, --gain, --normalize[=LUFS], --from. At argv[*i]; `*i` moves past
// a value taken. What is wrong, or an empty text; `*known` false for any other argument.
std::string Parse_value_option(int argc, char** argv, int* i, Play_options* options, bool* known) {
    const char* arg = argv[*i];
    const char* value = *i + 1 < argc ? argv[*i + 1] : nullptr;
    char* end = nullptr;
    *known = true;
    if (std::strcmp(arg, "--rate") == 0) {
        const long rate = value ? std::strtol(value, &end, 10) : 0;
        if (!value || end == value || *end != '\0' || rate < 8000 || rate > 192000)
            return "--rate needs a number from 8000 to 192000";
        if (options->rate) return "--rate given twice";
        options->rate = int(rate);
        ++*i;
    } else if (std::strcmp(arg, "--gain") == 0) {
        const double db = value ? std::strtod(value, &end) : 0;
        if (!value || end == value || *end != '\0' || !(db >= -60 && db <= 24))
            return "--gain needs a number of decibels from -60 to 24";
        if (options->gain) return "--gain given twice";
        options->gain = true;
        options->gain_db = db;
        ++*i;
    } else if (std::strcmp(arg, "--normalize") == 0 || std::strncmp(arg, "--normalize=", 12) == 0) {
        if (options->normalize) return "--normalize given twice";
        options->normalize = true;
        if (arg[11] == '=') {
            options->lufs = std::strtod(arg + 12, &end);
            if (end == arg + 12 || *end != '\0' || !(options->lufs >= -70 && options->lufs <= -5))
                return "--normalize=LUFS needs a loudness from -70 to -5";
        }
    } else if (std::strcmp(arg, "--from") == 0) {
        if (options->from) return "--from given twice";
        if (!value || !Parse_position(argv[++*i], &options->from_line, &options->from_column))
            return "--from needs LINE:COL, LINE 1 or more";
        options->from = true;
    } else {
        *known = false;
    }
    return {};
}

// What the options given together allow, once all are read.
std::string Check_together(Play_options* options) {
    if (options->mode == Play_mode::ports) {
        if (options->score) return "--ports takes no score";
        if (options->from) return "--ports takes no --from";
        return {};
    }
    if (!options->score) return "no score given";
    if (options->mode == Play_mode::export_file) {
        options->audio = Audio_file_kind(options->output);
        if (!options->audio && Notation_kind_of(options->output) == Notation_kind::none &&
            !Dos_has_extension(options->output, ".mid"))
            return "-o needs a file name ending in .mid, " + Audio_format_list("", ", ", ", ") +
                   ", .musicxml, .mxl, .ly, .pdf or .png";
    }
    if (options->rate && !options->audio) return Goes_with_audio("--rate");
    if (options->gain && !options->audio) return Goes_with_audio("--gain");
    if (options->normalize && !options->audio) return Goes_with_audio("--normalize");
    if (options->gain && options->normalize) return "--gain or --normalize, not both";
    // Sheet music is of the whole score.
    if (options->from && options->output && Notation_kind_of(options->output) != Notation_kind::none)
        return "--from does not go with sheet music";
    return {};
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
        bool known = false;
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
        } else if (std::string wrong = Parse_value_option(argc, argv, &i, options, &known); known) {
            if (!wrong.empty()) return wrong;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return "unknown option " + Dos_shown(arg);
        } else {
            if (options->score) return "one score at a time";
            options->score = arg;
        }
    }
    return Check_together(options);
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
// way every note is ended before the program ends with the signal's status, and the
// recordings (smf: and events: files) keep what was played. An export (-o) is no recording:
// every signal, the first Ctrl+C too, ends it with the signal's status and leaves the file
// that stood under its name.
std::atomic<int> Ending_signal{0};
std::atomic<int> Interrupts_seen{0};
bool Exporting = false;   // set before the handlers are installed

void On_signal(int sig) {
    const bool first_interrupt = sig == SIGINT && Interrupts_seen++ == 0;
    if (!first_interrupt || Exporting) {
        Ending_signal = sig;
        Playing.abort.store(true);
        Midi_outputs_interrupted();
    }
    // After the abort, so that an export never takes it for a stop at the next measure.
    if (first_interrupt) Bios().stop_latch.store(1);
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

// Errors in the form editors jump to. The score's path, once scoring has begun: an error
// before it comes from the link's set-up and names the program instead.
const char* Scoring_score = nullptr;   // the score as named on the command line
std::string Scoring_path;
void Scoring_begins(const char*) { Scoring_path = Dos_resolve(Score_file_name(Scoring_score)); }

std::string Located(const char* formatted, uint32_t line, uint32_t column) {
    const char* blank = std::strchr(formatted, ' ');   // "line/column text"
    const std::string text = blank ? blank + 1 : formatted;
    if (Scoring_path.empty()) return "cadnzplay: " + text;
    // 1/0 is before the first character: the file itself could not be read.
    if (line == 1 && column == 0) return Scoring_path + ": " + text;
    std::string at = Scoring_path + ":" + std::to_string(line) + ":";
    if (column) at += std::to_string(column) + ":";
    return at + " " + text;
}

void Report_fatal_on_stderr(const char* formatted, uint32_t line, uint32_t column) {
    Progress_display.Finish();
    const std::string located = Located(formatted, line, column);
    if (Defer_fatal) {
        Deferred_fatal = located;
        return;
    }
    std::fprintf(stderr, "%s\n", located.c_str());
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
    std::vector<Output_choice>* outputs;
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
    if (Ending_signal.load()) return false;   // nothing played: no output is touched
    if (!Start_measure(Measure_list())) {
        run.nothing_left = true;
        if (!Link.fb01_messages) return false;
    }
    // The length, and the most it can be with a pause after each change of configuration.
    uint32_t total = 0;
    uint64_t longest = 0;
    for (const MeasureRecord* m = Start_measure(Measure_list()); m; m = m->next) {
        total += m->length;
        longest += uint64_t(m->length) + kConfigurationPause;
    }
    for (Output_choice& o : *run.outputs) o.longest_ticks = longest;
    // A MIDI file carries the music's metre, key, tempo, title and instruments.
    if (run.options->mode == Play_mode::export_file && !run.options->audio) {
        std::string names[26];
        int programs[26];
        Notation_voice_names(names, programs);
        Notation_midi_plan(Start_measure(Measure_list()), Score_file_name(run.options->score), names, &Smf_music);
    }
    std::string why;
    if (!Midi_outputs_open(*run.outputs, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return false;
    }
    if (run.nothing_left) return true;
    const Play_options& options = *run.options;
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
    std::fprintf(stderr, "cadnzplay: cannot start %s: %s\n", Dos_shown(image).c_str(), std::strerror(errno));
    return 1;
}

// Sheet music: the score compiled and written as notation, with a notice for each measure
// written to the nearest notation.
int Export_notation(const Play_options& options) {
    Set_fatal_reporter(Report_fatal_on_stderr);
    std::vector<std::string> notices;
    std::string why;
    int status = 1;
    // Ctrl+C or an ending signal stops lilypond and writes nothing.
    Notation_cancelled = [] { return Ending_signal.load() != 0 || Interrupts_seen.load() != 0; };
    try {
        status = Notation_export(Score_file_name(options.score), options.output, &notices, &why) ? 0 : 1;
    } catch (const Fatal_unwind&) {
        status = 1;
    }
    for (const std::string& n : notices) std::fprintf(stderr, "cadnzplay: %s\n", n.c_str());
    if (!why.empty()) std::fprintf(stderr, "cadnzplay: %s\n", why.c_str());
    Free_measures();
    if (const int sig = Ending_signal.load()) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return status;
}

// The run, to the outputs chosen.
int Compile_and_play(const Play_options& options, std::vector<Output_choice>& outputs) {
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

// The outputs of the mode: the event log on standard output, the file, or what
// CADNZ_MIDI_OUT chooses; the built-in responder answers the uploads in the first two. False
// with `why` set when CADNZ_MIDI_OUT names no output.
bool Choose_outputs(const Play_options& options, std::vector<Output_choice>* outputs, std::string* why) {
    switch (options.mode) {
    case Play_mode::events:
        Choose_clock(Clock_kind::virtual_time);
        return true;
    case Play_mode::export_file:
        Choose_clock(Clock_kind::virtual_time);
        if (options.audio) {
            // The built-in sound into the file. Of CADNZ_MIDI_OUT, gm asks for General MIDI
            // and an event log logs what is rendered; nothing else plays beside a render.
            std::vector<Output_choice> named;
            if (!Parse_midi_out(std::getenv("CADNZ_MIDI_OUT"), &named, why)) return false;
            for (const Output_choice& o : named)
                if (o.kind == Output_kind::gm || o.kind == Output_kind::events) outputs->push_back(o);
            Output_choice file{Output_kind::audio, options.output, options.rate ? options.rate : kAudio_rate};
            file.gain_db = options.gain_db;
            file.normalize = options.normalize;
            file.lufs = options.lufs;
            outputs->push_back(file);
        } else {
            outputs->push_back({Output_kind::smf, options.output});
            outputs->back().product = true;
        }
        return true;
    case Play_mode::play:
        Choose_clock(Clock_kind::real_time);
        return Parse_midi_out(std::getenv("CADNZ_MIDI_OUT"), outputs, why);
    default: return true;
    }
}

// Plays to the outputs (the event log on standard output among them for --events) and puts
// their files in place; the status, with every failure told on standard error.
int Play_to_outputs(const Play_options& options, std::vector<Output_choice>& outputs) {
    Devices_install(Link);
    Event_log* log = nullptr;
    if (options.mode == Play_mode::events) {
        log = Event_log_open(1, false);
        Defer_fatal = true;
        Midi_out_add(Midi_sink{[](void* ctx, uint8_t b) { Event_log_byte(static_cast<Event_log*>(ctx), b); }, log});
    }
    int status = 0;
    try {
        status = Compile_and_play(options, outputs);
    } catch (const Fatal_unwind&) {
        status = 1;
    }
    // Files are put in place only after a play that ended without an error (a stop request
    // or an ending signal among those); after a signal the export is left out.
    std::string why;
    if (!Midi_outputs_close(status == 0, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        status = 1;
    }
    if (std::string failure; log && !Event_log_close(log, &failure)) {
        Deferred_fatal.clear();   // the log's own failure is the one to tell
        std::fprintf(stderr, "Cannot write the event log: %s.\n", failure.c_str());
        status = 1;
    }
    if (!Deferred_fatal.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", Deferred_fatal.c_str());
    }
    return status;
}

// The end of every run that got this far: standard output flushed (a full disk told), and an
// ending signal raised again so that the caller sees it.
int Finish_run(int status) {
    Free_measures();
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (status == 0)
            std::fprintf(stderr, "Cannot write standard output: %s.\n", std::strerror(errno ? errno : EIO));
        status = 1;
    }
    if (const int sig = Ending_signal.load()) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return status;
}

// --help, --version and usage errors: the status when the run ends here, else -1.
int Answer_without_a_score(const Play_options& options, const std::string& wrong) {
    if (!wrong.empty()) {
        std::fprintf(stderr, "cadnzplay: %s\n%s", wrong.c_str(), Usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(Usage().c_str(), stdout);
        std::fputs(Help().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.version) {
        std::puts("cadnzplay (Cadenz) " CADNZ_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Play_options options;
    const std::string wrong = Parse_arguments(argc, argv, &options);
    if (const int status = Answer_without_a_score(options, wrong); status >= 0) return status;
    if (!Dyn_loading() && Needs_libraries(options)) return Hand_to_full_image(argv);
    if (options.mode == Play_mode::ports) return Midi_list_ports(stdout) ? 0 : 1;
    Use_private_runtime();
    Runtime_dir_check();
    Bios();   // mapped now: the signal handler uses it
    Exporting = options.mode == Play_mode::export_file;
    Install_signals();

    const char* message = nullptr;
    if (!Read_link_settings(&message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    if (options.mode == Play_mode::export_file && Notation_kind_of(options.output) != Notation_kind::none)
        return Export_notation(options);
    if (options.from) {
        // The player keeps the start column as a character offset, from 0.
        Player.started_from_editor = true;
        Player.start_line = uint16_t(options.from_line);
        Player.start_column = uint16_t(options.from_column ? options.from_column - 1 : 0);
    }
    std::vector<Output_choice> outputs;
    std::string why;
    if (!Choose_outputs(options, &outputs, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    Set_fatal_reporter(Report_fatal_on_stderr);
    Scoring_score = options.score;
    Run_display.scoring = Scoring_begins;
    Midi_outputs_on_notice([](const char* line) { Progress_display.Notice(line); });
    int status = 0;
    if (options.mode == Play_mode::measures) {
        try {
            status = Compile_and_print(options.score);
        } catch (const Fatal_unwind&) {
            status = 1;
        }
    } else {
        status = Play_to_outputs(options, outputs);
    }
    return Finish_run(status);
}
