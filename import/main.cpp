// main.cpp: cadnzimport, ABC tunes and Standard MIDI Files turned into scores.
//   cadnzimport FILE.abc|FILE.mid [-o OUT.CDZ] [--tune N] [--grid 1/N]
// Without -o (or with -o -) the score goes to standard output; an ABC file of several tunes
// takes --tune N for the tune with X:N, or writes each tune to a file named from its title
// beside the ABC file, never over a file that is there: a name taken gets a number.
// Each tune is read on its own: one that cannot be read is reported and the others are
// written. What was passed over goes to standard error in one line. Status 0 on success, 1
// when the file or a tune could not be read or written ("FILE:LINE:COLUMN: message" for
// ABC, "FILE: message (at byte N)" for MIDI), 2 for a usage error. --grid sets the note value
// a MIDI file's notes are placed on (1/16 by default).
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/staged_file.h"
#include "import/import.h"

namespace {

constexpr const char* kUsage =
    "usage: cadnzimport FILE.abc|FILE.mid [-o OUT.CDZ] [--tune N] [--grid 1/N]\n";

struct Import_options {
    const char* input = nullptr;
    const char* output = nullptr;
    int tune = -1;
    int grid = 16;
    bool grid_given = false;
};

// Empty when the arguments hold together, else what is wrong with them, for the line before
// the usage. `help`: --help or -h was given, which wins over everything else.
std::string Parse_arguments(int argc, char** argv, Import_options* o, bool* help) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) *help = true;
    if (*help) return "";
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-o") == 0) {
            if (i + 1 == argc) return "-o needs a file name (- for standard output)";
            if (o->output) return "-o given twice";
            o->output = argv[++i];
        } else if (std::strcmp(arg, "--tune") == 0) {
            if (o->tune >= 0) return "--tune given twice";
            char* end = nullptr;
            const long n = i + 1 == argc ? -1 : std::strtol(argv[++i], &end, 10);
            if (n < 0 || *end != '\0' || n > 1000000) return "--tune needs the number N of a tune's X:N";
            o->tune = int(n);
        } else if (std::strcmp(arg, "--grid") == 0) {
            const char* g = i + 1 == argc ? "" : argv[++i];
            char* end = nullptr;
            const long n = std::strncmp(g, "1/", 2) == 0 ? std::strtol(g + 2, &end, 10) : 0;
            if (!end || *end != '\0' || (n != 4 && n != 8 && n != 16 && n != 32 && n != 64))
                return "--grid needs 1/4, 1/8, 1/16, 1/32 or 1/64";
            o->grid = int(n);
            o->grid_given = true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return std::string("unknown option ") + arg;
        } else {
            if (o->input) return "one file at a time";
            o->input = arg;
        }
    }
    return o->input ? "" : "no file to import";
}

// The whole file into `bytes`; false with the reason in `why`.
bool Read_whole(const char* path, std::string* bytes, std::string* why) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    // Room for the whole file at once where its size is known, rather than growing by copies.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes->reserve(size_t(st.st_size));
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes->append(block, n);
    const bool good = !std::ferror(f);
    std::fclose(f);
    if (!good) *why = std::strerror(EIO);
    return good;
}

// The score goes to standard output, or through the suite's staged writer: under a private
// temporary name beside the target, renamed onto it only when every byte is written, so that
// on any failure the target stays as it was (a conversion: made again at will, so the
// writer does not wait for the disk). False with the reason in `why`.
bool Put_score(const std::string& target, const std::string& text, std::string* why) {
    if (target != "-") return Write_file_staged(target, text.data(), text.size(), why, Staged_sync::remade);
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

// The name a tune's score takes from its title: its letters and digits, upper case, at most
// 8, as the suite's own scores are named; TUNEn when the title has none.
std::string Title_base(const Import_tune& t) {
    std::string base;
    for (char c : t.title)
        if (std::isalnum(static_cast<unsigned char>(c)) && base.size() < 8)
            base += char(std::toupper(static_cast<unsigned char>(c)));
    if (base.empty()) base = "TUNE" + std::to_string(t.number);
    return base;
}

// The n-th name from `base`: BASE, BASE2, BASE3, ..., kept to 8 characters.
std::string Numbered(const std::string& base, int n) {
    if (n == 1) return base;
    const std::string suffix = std::to_string(n);
    return base.substr(0, 8 - std::min<size_t>(8, suffix.size())) + suffix;
}

// A score file in `dir` that nothing else holds: the name is made (empty) at once, so that
// no file there, nor one made meanwhile, is ever written over; the score then replaces it.
// Empty, with the reason in `why`, when none can be made or every number up to 999 is taken.
std::string Reserve_name(const std::string& dir, const std::string& base, std::string* why) {
    for (int n = 1; n < 1000; ++n) {
        const std::string path = dir + Numbered(base, n) + ".CDZ";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) break;
    }
    *why = std::strerror(errno);
    return "";
}

void Tell_losses(const char* input, const Import_tune& t) {
    const std::string dropped = Dropped_summary(t);
    std::string where = Dos_shown(input);
    if (t.number && !t.title.empty()) where += " (" + Dos_shown(t.title) + ")";
    if (!dropped.empty())
        std::fprintf(stderr, "%s: passed over %s\n", where.c_str(), Dos_shown(dropped).c_str());
    for (const std::string& n : t.notices)
        std::fprintf(stderr, "%s: %s\n", where.c_str(), Dos_shown(n).c_str());
}

// The directory part of a path, with its slash; empty for a name without one.
std::string Directory_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(path, size_t(slash - path) + 1) : std::string();
}

std::string Base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether `output` names the file being read (the same file under any name).
bool Same_file(const char* input, const char* output) {
    struct stat a{}, b{};
    return ::stat(input, &a) == 0 && ::stat(output, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// "FILE:LINE:COLUMN: message", or "FILE: message" for what has no place in the file.
void Tell_refused(const char* input, const Import_error& e) {
    const std::string file = Dos_shown(input), message = Dos_shown(e.message);
    if (e.line == 0) std::fprintf(stderr, "%s: %s\n", file.c_str(), message.c_str());
    else std::fprintf(stderr, "%s:%d:%d: %s\n", file.c_str(), e.line, e.column, message.c_str());
}

// One tune to standard output or to the file that -o names.
int Write_one(const Import_options& o, Import_tune& tune, const std::string& source) {
    const std::string text = Score_write(tune, source);
    Tell_losses(o.input, tune);
    const std::string target = o.output ? o.output : "-";
    std::string why;
    if (!Put_score(target, text, &why)) {
        std::fprintf(stderr, "%s: cannot write the score: %s\n", Dos_shown(target).c_str(), why.c_str());
        return 1;
    }
    return 0;
}

// Each tune to a file of its own beside the ABC file, the refused ones reported in file order
// among them; the last line counts what was written and what was refused.
int Write_each(const Import_options& o, std::vector<Import_tune>& tunes,
               const std::vector<Import_error>& refused, const std::string& source) {
    int written = 0, failed = 0;
    size_t next_refused = 0;
    for (Import_tune& t : tunes) {
        while (next_refused < refused.size() && refused[next_refused].line < t.first_line)
            Tell_refused(o.input, refused[next_refused++]);
        const std::string text = Score_write(t, source);
        Tell_losses(o.input, t);
        const std::string base = Title_base(t);
        std::string why;
        const std::string name = Reserve_name(Directory_of(o.input), base, &why);
        if (name.empty() || !Put_score(name, text, &why)) {
            const std::string shown = name.empty() ? Directory_of(o.input) + base + ".CDZ" : name;
            std::fprintf(stderr, "%s: cannot write the score: %s\n", Dos_shown(shown).c_str(), why.c_str());
            if (!name.empty()) ::unlink(name.c_str());
            ++failed;
            continue;
        }
        ++written;
        const std::string given = Base_name(name.c_str());
        if (given != base + ".CDZ")
            std::fprintf(stderr, "X:%d %s (%s.CDZ is taken)\n", t.number, Dos_shown(name).c_str(),
                         base.c_str());
        else
            std::fprintf(stderr, "X:%d %s\n", t.number, Dos_shown(name).c_str());
    }
    while (next_refused < refused.size()) Tell_refused(o.input, refused[next_refused++]);
    failed += int(refused.size());
    std::fprintf(stderr, "%s: %d %s written, %d refused\n", Dos_shown(o.input).c_str(), written,
                 written == 1 ? "tune" : "tunes", failed);
    return failed ? 1 : 0;
}

int Import_midi(const Import_options& o, const std::string& bytes, const std::string& source) {
    if (o.tune >= 0) {
        std::fprintf(stderr, "cadnzimport: --tune is for ABC files\n%s", kUsage);
        return 2;
    }
    Midi_options mo;
    mo.grid = o.grid;
    Import_tune tune;
    Import_error error;
    if (!Midi_read(bytes, mo, &tune, &error)) {
        std::fprintf(stderr, "%s: %s (at byte %d)\n", Dos_shown(o.input).c_str(),
                     Dos_shown(error.message).c_str(), error.column);
        return 1;
    }
    return Write_one(o, tune, source);
}

int Import_abc(const Import_options& o, const std::string& bytes, const std::string& source) {
    if (o.grid_given) {
        std::fprintf(stderr, "cadnzimport: --grid is for MIDI files\n%s", kUsage);
        return 2;
    }
    std::vector<Import_tune> tunes;
    std::vector<Import_error> refused;
    Abc_read(bytes, &tunes, &refused, o.tune);
    const size_t found = tunes.size() + refused.size();
    if (found == 1 && tunes.empty()) {
        Tell_refused(o.input, refused[0]);
        return 1;
    }
    if (found == 1) return Write_one(o, tunes[0], source);
    if (o.output) {
        std::fprintf(stderr, "cadnzimport: %s holds %zu tunes: choose one with --tune N, or leave out -o\n",
                     Dos_shown(o.input).c_str(), found);
        return 2;
    }
    return Write_each(o, tunes, refused, source);
}

}  // namespace

int main(int argc, char** argv) {
    // One conversion a process: memory freed (a list outgrown, a file's notes once placed) is
    // kept for the next allocation rather than given back and faulted in anew. Blocks up to
    // 32 MB come from the heap for the same reason.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    Import_options o;
    bool help = false;
    const std::string wrong = Parse_arguments(argc, argv, &o, &help);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!wrong.empty()) {
        std::fprintf(stderr, "cadnzimport: %s\n%s", Dos_shown(wrong).c_str(), kUsage);
        return 2;
    }
    if (o.output && std::strcmp(o.output, "-") != 0 && Same_file(o.input, o.output)) {
        std::fprintf(stderr, "cadnzimport: -o %s names the file being imported\n",
                     Dos_shown(o.output).c_str());
        return 2;
    }
    std::string bytes, why;
    if (!Read_whole(o.input, &bytes, &why)) {
        std::fprintf(stderr, "%s: cannot read the file: %s\n", Dos_shown(o.input).c_str(), why.c_str());
        return 1;
    }
    // A MIDI file by its header (its own, or the RIFF wrapping of an RMID file, which the
    // reader unwraps), or by its name when it is too damaged to show one.
    const bool riff_midi = bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 &&
                           bytes.compare(8, 4, "RMID") == 0;
    const bool midi = bytes.compare(0, 4, "MThd") == 0 || riff_midi ||
                      Dos_has_extension(o.input, ".mid") || Dos_has_extension(o.input, ".midi");
    const std::string source = Base_name(o.input);
    return midi ? Import_midi(o, bytes, source) : Import_abc(o, bytes, source);
}
