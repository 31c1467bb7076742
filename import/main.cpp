// main.cpp: cadnzimport, ABC tunes and Standard MIDI Files turned into scores.
//   cadnzimport FILE.abc|FILE.mid [-o OUT.CDZ] [--tune N] [--grid 1/N]
// Without -o (or with -o -) the score goes to standard output; an ABC file of several tunes
// takes --tune N for the tune with X:N, or writes each tune to a file named from its title
// beside the ABC file.
// What was passed over goes to standard error in one line. Status 0 on success, 1 on an error
// ("FILE:LINE:COLUMN: message" for ABC, "FILE: message (at byte N)" for MIDI), 2 for a usage
// error. --grid sets the note value a MIDI file's notes are placed on (1/16 by default).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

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
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return std::string("unknown option ") + arg;
        } else {
            if (o->input) return "one file at a time";
            o->input = arg;
        }
    }
    return o->input ? "" : "no file to import";
}

bool Read_whole(const char* path, std::string* bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes->append(block, n);
    const bool good = !std::ferror(f);
    std::fclose(f);
    if (!good) errno = EIO;
    return good;
}

bool Ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

// The score goes to standard output, or through the suite's staged writer: under a private
// temporary name beside the target, renamed onto it only when every byte is written, so that
// on any failure the target stays as it was (a conversion: made again at will, so the
// writer does not wait for the disk).
bool Put_score(const std::string& target, const std::string& text) {
    if (target == "-") return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                              std::fflush(stdout) == 0;
    if (const int error = Write_file_staged(target, text.data(), text.size(), Staged_sync::remade)) {
        errno = error;
        return false;
    }
    return true;
}

// A file name from a tune's title: its letters and digits, upper case, at most 8, as the
// suite's own scores are named; TUNEn when the title has none.
std::string Name_from_title(const Import_tune& t, std::set<std::string>* taken) {
    std::string base;
    for (char c : t.title)
        if (std::isalnum(static_cast<unsigned char>(c)) && base.size() < 8)
            base += char(std::toupper(static_cast<unsigned char>(c)));
    if (base.empty()) base = "TUNE" + std::to_string(t.number);
    std::string name = base;
    for (int n = 2; taken->count(name); ++n) {
        const std::string suffix = std::to_string(n);
        name = base.substr(0, 8 - std::min<size_t>(8, suffix.size())) + suffix;
    }
    taken->insert(name);
    return name + ".CDZ";
}

void Tell_losses(const char* input, const Import_tune& t) {
    const std::string dropped = Dropped_summary(t);
    std::string where = input;
    if (t.number && !t.title.empty()) where += " (" + t.title + ")";
    if (!dropped.empty()) std::fprintf(stderr, "%s: passed over %s\n", where.c_str(), dropped.c_str());
    for (const std::string& n : t.notices) std::fprintf(stderr, "%s: %s\n", where.c_str(), n.c_str());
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

}  // namespace

int main(int argc, char** argv) {
    Import_options o;
    bool help = false;
    const std::string wrong = Parse_arguments(argc, argv, &o, &help);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!wrong.empty()) {
        std::fprintf(stderr, "cadnzimport: %s\n%s", wrong.c_str(), kUsage);
        return 2;
    }
    std::string bytes;
    if (!Read_whole(o.input, &bytes)) {
        std::fprintf(stderr, "%s: cannot read the file: %s\n", o.input, std::strerror(errno));
        return 1;
    }
    // A MIDI file by its header, or by its name when it is too damaged to show one.
    const bool midi = bytes.compare(0, 4, "MThd") == 0 || Ends_with(o.input, ".mid") ||
                      Ends_with(o.input, ".midi");
    const std::string source = Base_name(o.input);
    Import_error error;
    std::vector<Import_tune> tunes;
    if (midi) {
        if (o.tune >= 0) {
            std::fputs("cadnzimport: --tune is for ABC files\n", stderr);
            return 2;
        }
        Midi_options mo;
        mo.grid = o.grid;
        tunes.emplace_back();
        if (!Midi_read(bytes, mo, &tunes.back(), &error)) {
            std::fprintf(stderr, "%s: %s (at byte %d)\n", o.input, error.message.c_str(), error.column);
            return 1;
        }
    } else if (!Abc_read(bytes, &tunes, &error)) {
        std::fprintf(stderr, "%s:%d:%d: %s\n", o.input, error.line, error.column, error.message.c_str());
        return 1;
    }

    if (o.tune >= 0) {
        std::vector<Import_tune> chosen;
        for (Import_tune& t : tunes)
            if (t.number == o.tune) {
                chosen.push_back(std::move(t));
                break;
            }
        if (chosen.empty()) {
            std::fprintf(stderr, "%s: no tune with X:%d\n", o.input, o.tune);
            return 1;
        }
        tunes = std::move(chosen);
    }

    if (tunes.size() == 1) {
        const std::string text = Score_write(tunes[0], source);
        Tell_losses(o.input, tunes[0]);
        const std::string target = o.output ? o.output : "-";
        if (!Put_score(target, text)) {
            std::fprintf(stderr, "%s: cannot write the score: %s\n", target.c_str(), std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (o.output) {
        std::fprintf(stderr, "cadnzimport: %s holds %zu tunes: choose one with --tune N, or leave out -o\n",
                     o.input, tunes.size());
        return 2;
    }
    std::set<std::string> taken;
    int status = 0;
    for (Import_tune& t : tunes) {
        const std::string name = Directory_of(o.input) + Name_from_title(t, &taken);
        const std::string text = Score_write(t, source);
        Tell_losses(o.input, t);
        if (!Put_score(name, text)) {
            std::fprintf(stderr, "%s: cannot write the score: %s\n", name.c_str(), std::strerror(errno));
            status = 1;
        } else {
            std::fprintf(stderr, "X:%d %s\n", t.number, name.c_str());
        }
    }
    return status;
}
