// export.cpp: a score file into one notation file: compile, build the written score, write
// MusicXML or LilyPond through the staged writer, or have lilypond print it to PDF or PNG.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "link/link.h"
#include "notation/notation.h"
#include "platform/dos.h"
#include "platform/staged_file.h"

namespace {

std::string Read_text(const std::string& path) {
    std::string text;
    std::FILE* f = Dos_fopen(path, "rb");
    if (!f) return text;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

std::string Trimmed(const std::string& text) {
    const std::size_t a = text.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return text.substr(a, text.find_last_not_of(" \t\r") - a + 1);
}

// A field "Name: value" of a comment line, the name matched case-blind.
bool Head_field(const std::string& line, const char* name, std::string* value) {
    const std::size_t n = std::strlen(name);
    if (line.size() <= n || strncasecmp(line.c_str(), name, n) != 0 || line[n] != ':') return false;
    *value = Trimmed(line.substr(n + 1));
    return !value->empty();
}

// Text as UTF-8: valid sequences as they are, any other byte read as Latin-1, so that an
// old score's comment never makes the XML or the LilyPond source unreadable.
std::string As_utf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = n > 0 && i + std::size_t(n) <= text.size();
        for (int k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + std::size_t(k)]) >> 6) == 2;
        if (valid) {
            out.append(text, i, std::size_t(n));
            i += std::size_t(n);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}

// The program on PATH, or empty.
std::string Find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st{};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

// Removes the private directory and the files lilypond left in it.
void Remove_directory(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

bool Cancelled() { return Notation_cancelled && Notation_cancelled(); }

// How long lilypond may take before it is ended: a long score takes seconds, a hung one
// would hold the export for ever.
constexpr int kLilypondSeconds = 300;

std::string Needs_lilypond(Notation_kind kind) {
    return std::string(kind == Notation_kind::pdf ? "PDF" : "PNG") +
           " output needs LilyPond: install the Debian package lilypond";
}

// Writes an output file through the staged writer; false with the reason in `why`.
bool Write_output(const std::string& output, const void* data, std::size_t size, std::string* why) {
    std::string reason;
    if (!Write_file_staged(output, data, size, &reason, Staged_sync::remade)) {
        *why = "cannot write " + output + ": " + reason;
        return false;
    }
    return true;
}

// A private directory for lilypond's files, removed with them on every way out.
struct Private_directory {
    std::string path;
    ~Private_directory() { Remove_directory(path); }
};

// Starts lilypond printing `base`.ly in `dir`, its output to `log`, no terminal input; its
// pid, or -1 with the reason in `why`. An argument vector, no shell: nothing in a file name
// is ever read as a command.
pid_t Start_lilypond(const std::string& program, Notation_kind kind, const std::string& dir, const std::string& base,
                     const std::string& log, std::string* why) {
    std::vector<std::string> args = {program, "-dno-point-and-click", "--loglevel=ERROR"};
    if (kind == Notation_kind::png) {
        args.push_back("--png");
        args.push_back("-dresolution=110");
    } else {
        args.push_back("--pdf");
    }
    args.push_back("-o");
    args.push_back(base);
    args.push_back(base + ".ly");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) *why = "cannot start lilypond: " + std::string(std::strerror(errno));
    return child;
}

// Waits for lilypond, asking between polls whether to stop: true once it has ended, its
// `status` set; otherwise it is killed and `why` says whether on a stop or after too long.
bool Wait_for_lilypond(pid_t child, int* status, std::string* why) {
    bool stopped = false;
    for (int waited = 0; waited < kLilypondSeconds * 50; ++waited) {
        const pid_t r = waitpid(child, status, WNOHANG);
        if (r == child) return true;
        if (r < 0 && errno != EINTR) break;
        if (Cancelled()) {
            stopped = true;
            break;
        }
        const timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    *why = stopped ? "Stopped."
                   : "lilypond took more than " + std::to_string(kLilypondSeconds) + " seconds and was stopped";
    return false;
}

// Runs `program` on the source in a private directory: the PDF, or the PNG of the score (or
// of its first page), in `bytes`; false with the reason in `why`.
bool Run_lilypond(const std::string& program, const std::string& source, Notation_kind kind, std::string* bytes,
                  std::string* why) {
    const char* tmp = std::getenv("TMPDIR");
    std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/cadnz-ly.XXXXXX";
    if (!mkdtemp(made.data())) {
        *why = "cannot make a directory for lilypond: " + std::string(std::strerror(errno));
        return false;
    }
    const Private_directory dir{made};
    const std::string base = dir.path + "/score", log = dir.path + "/log";
    std::string reason;
    if (!Write_file_staged(base + ".ly", source.data(), source.size(), &reason, Staged_sync::remade)) {
        *why = "cannot write the LilyPond source: " + reason;
        return false;
    }
    const pid_t child = Start_lilypond(program, kind, dir.path, base, log, why);
    if (child < 0) return false;
    int status = 0;
    if (!Wait_for_lilypond(child, &status, why)) return false;
    std::string produced = base + (kind == Notation_kind::png ? ".png" : ".pdf");
    if (kind == Notation_kind::png && access(produced.c_str(), R_OK) != 0) produced = base + "-page1.png";
    *bytes = Read_text(produced);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes->empty()) {
        std::string first = Read_text(log);   // its first line says why
        const std::size_t nl = first.find('\n');
        if (nl != std::string::npos) first.erase(nl);
        *why = "lilypond failed" + (first.empty() ? std::string() : ": " + first);
        return false;
    }
    return true;
}

}  // namespace

bool (*Notation_cancelled)() = nullptr;

Notation_kind Notation_kind_of(const std::string& path) {
    if (Dos_has_extension(path, ".musicxml") || Dos_has_extension(path, ".xml")) return Notation_kind::musicxml;
    if (Dos_has_extension(path, ".mxl")) return Notation_kind::mxl;
    if (Dos_has_extension(path, ".ly")) return Notation_kind::lilypond;
    if (Dos_has_extension(path, ".pdf")) return Notation_kind::pdf;
    if (Dos_has_extension(path, ".png")) return Notation_kind::png;
    return Notation_kind::none;
}

void Score_head(const std::string& path, std::string* title, std::string* composer) {
    title->clear();
    composer->clear();
    const std::string text = Read_text(path);
    std::vector<std::string> head;   // the leading comment lines, without their slash
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(at, end - at));
        at = end + 1;
        if (line.empty()) continue;
        if (line[0] != '/') break;
        head.push_back(Trimmed(line.substr(1)));
    }
    std::string value;
    for (const std::string& line : head) {
        if (title->empty() && Head_field(line, "Title", &value)) *title = value;
        if (composer->empty() && Head_field(line, "Composer", &value)) *composer = value;
    }
    if (title->empty() && head.size() >= 2 && head[1].rfind("Imported by cadnzimport", 0) == 0 &&
        head[0] != "(no title)")
        *title = head[0];
    if (title->empty()) {
        std::string base = Dos_base_name(path.c_str());
        const std::size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) base.erase(dot);
        *title = base;
    }
    *title = As_utf8(*title);
    *composer = As_utf8(*composer);
}

bool Lilypond_render(const std::string& source, Notation_kind kind, const std::string& output, std::string* why) {
    const std::string program = Find_program("lilypond");
    if (program.empty()) {
        *why = Needs_lilypond(kind);
        return false;
    }
    std::string bytes;
    if (!Run_lilypond(program, source, kind, &bytes, why)) return false;
    if (Cancelled()) {
        *why = "Stopped.";
        return false;
    }
    return Write_output(output, bytes.data(), bytes.size(), why);
}

void Notation_voice_names(std::string name[26], int program[26]) {
    for (int letter = 0; letter < 26; ++letter) {
        if (Link.fb01_messages) {
            // The voice's name in the working bank: 7 characters, blanks at the end dropped.
            const uint8_t* voice = Bank_slot(Working_bank, letter + 1);
            std::string text;
            for (int k = 0; k < 7; ++k) text += voice[k] >= 0x20 && voice[k] < 0x7F ? char(voice[k]) : ' ';
            name[letter] = Trimmed(text);
            program[letter] = -1;
        } else {
            program[letter] = Link.voice_map[letter] & 0x7F;
            name[letter] = Gm_program_name(program[letter]);
        }
    }
}

bool Notation_score_of(const std::string& score_path, Written_score* score, std::string* why) {
    Notation_input input;
    MeasureRecord* head = score_music(score_path.c_str(), Link.channel_map);
    if (!Stop_requested) {
        for (const MeasureRecord* m = head; m; m = m->next) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(m);
            input.compiled.emplace_back(bytes, bytes + m->size);
        }
        resolve_measures(head);
    }
    if (Stop_requested) {
        *why = "Stopped.";
        return false;
    }
    input.resolved = head;
    input.source = Read_text(score_path);
    Notation_voice_names(input.voice_name, input.voice_program);
    Score_head(score_path, &input.title, &input.composer);
    *score = Notation_build(input);
    return true;
}

bool Notation_export(const std::string& score_path, const std::string& output, std::vector<std::string>* notices,
                     std::string* why) {
    const Notation_kind kind = Notation_kind_of(output);
    if (kind == Notation_kind::none) {
        *why = "no notation format ends " + output;
        return false;
    }
    // PDF and PNG need the program before any work is done.
    if ((kind == Notation_kind::pdf || kind == Notation_kind::png) && Find_program("lilypond").empty()) {
        *why = Needs_lilypond(kind);
        return false;
    }
    Written_score score;
    if (!Notation_score_of(score_path, &score, why)) return false;
    if (score.bars.empty()) {
        *why = "the score has no notes to write";
        return false;
    }
    if (notices) *notices = score.notices;

    if (Cancelled()) {
        *why = "Stopped.";
        return false;
    }
    switch (kind) {
    case Notation_kind::musicxml:
    case Notation_kind::lilypond: {
        const std::string text = kind == Notation_kind::musicxml ? Musicxml_text(score) : Lilypond_text(score);
        return Write_output(output, text.data(), text.size(), why);
    }
    case Notation_kind::mxl: {
        const std::vector<uint8_t> bytes = Mxl_bytes(Musicxml_text(score));
        return Write_output(output, bytes.data(), bytes.size(), why);
    }
    default:
        return Lilypond_render(Lilypond_text(score), kind, output, why);
    }
}
