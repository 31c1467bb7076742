// import_bench.cpp: cadnzimport at scale against its peers, as whole processes side by side in
// one run. A tune of bench/data repeated 1, 10, 100 and 1000 times is imported from ABC (beside
// abc2midi reading the same text) and from the MIDI file abc2midi makes of it (beside midi2abc
// reading the same file); one long bar of 200 000 notes without a bar line is imported beside
// abc2midi. Each round runs every pair once, the two in turn first; medians and the range over
// the rounds are printed, with the importer's time for a thousand notes, which stays level
// when the time grows with the length alone.
//   bench_import [--rounds=N] [--tune=FILE.ABC] [--abc2midi=PATH] [--midi2abc=PATH]
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/process_times.h"

namespace {

namespace fs = std::filesystem;

std::string Read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tune with its music (every line after K:) written `times` times over.
std::string Repeated(const std::string& tune, int times) {
    const size_t key = tune.find("\nK:");
    const size_t body = tune.find('\n', key + 1) + 1;
    std::string music = tune.substr(body);
    while (!music.empty() && music.back() == '\n') music.pop_back();
    std::string out = tune.substr(0, body);
    for (int i = 0; i < times; ++i) out += music + "\n";
    return out;
}

// The notes written in an ABC text: its note letters outside the header fields.
long Note_letters(const std::string& abc) {
    long n = 0;
    std::istringstream lines(abc);
    for (std::string l; std::getline(lines, l);)
        if (!(l.size() > 1 && std::isalpha(static_cast<unsigned char>(l[0])) && l[1] == ':'))
            for (char c : l) n += (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g');
    return n;
}

// One bar of `notes` sixteenths, no bar line until the end, twenty notes a line.
std::string Long_bar(int notes) {
    std::string out = "X:1\nT:One long bar\nM:none\nL:1/16\nQ:1/4=120\nK:C\n";
    const char* scale = "CDEFGABc";
    for (int i = 0; i < notes; ++i) {
        out += scale[i % 8];
        if (i % 20 == 19) out += '\n';
    }
    return out + "|\n";
}

struct Case {
    std::string name;
    long notes;
    std::vector<std::string> peer, ours;
    Pair_times times;
    bool peer_ok = true;   // false: the peer fails on this input, ours is timed alone
};

// Both in turn, or ours alone where the peer fails.
bool Time_case(int round, Case& c, const std::string& ours_out) {
    c.times.name = c.name;
    if (c.peer_ok) return Time_pair(round, c.peer, c.ours, &c.times, ours_out);
    const double t = Run(c.ours, ours_out);
    if (t < 0) return false;
    c.times.ours.push_back(t);
    return true;
}

void Print_case(const Case& c) {
    if (c.peer_ok) Print_row(c.times);
    else std::printf("%-14s %9s %9.2f   (%s fails on it)\n", c.name.c_str(), "-", 1e3 * Median(c.times.ours), c.peer[0].c_str());
    std::printf("%-14s %9s %9.3f   ms for 1000 notes (%ld notes)\n", "", "",
                1e6 * Median(c.times.ours) / double(c.notes), c.notes);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    std::string tune_file = std::string(CADNZ_BENCH_DATA) + "/TUNE09.ABC";
    std::string abc2midi = "/usr/bin/abc2midi", midi2abc = "/usr/bin/midi2abc";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--tune=", 7) == 0) tune_file = argv[i] + 7;
        else if (std::strncmp(argv[i], "--abc2midi=", 11) == 0) abc2midi = argv[i] + 11;
        else if (std::strncmp(argv[i], "--midi2abc=", 11) == 0) midi2abc = argv[i] + 11;
        else {
            std::fprintf(stderr, "usage: bench_import [--rounds=N] [--tune=FILE.ABC] [--abc2midi=PATH] [--midi2abc=PATH]\n");
            return 2;
        }
    }
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const std::string cadnzimport = (bin / "cadnzimport").string(), cadnzplay = (bin / "cadnzplay").string();
    for (const std::string& peer : {abc2midi, midi2abc})
        if (access(peer.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_import: %s missing (bench/setup.sh installs it)\n", peer.c_str());
            return 1;
        }
    const std::string tune = Read_text(tune_file);
    if (tune.find("\nK:") == std::string::npos) {
        std::fprintf(stderr, "bench_import: no tune in %s\n", tune_file.c_str());
        return 1;
    }
    std::string out = (fs::temp_directory_path() / "cadnz-import-XXXXXX").string();
    if (!mkdtemp(out.data())) return 1;

    // The inputs, and the MIDI files of the repeated tunes: imported, and played into a file
    // by cadnzplay (not timed).
    std::vector<Case> cases;
    for (int times : {1, 10, 100, 1000}) {
        const std::string abc = Repeated(tune, times), stem = out + "/rep" + std::to_string(times);
        std::ofstream(stem + ".abc") << abc;
        if (Run({cadnzimport, stem + ".abc", "-o", stem + ".CDZ"}) < 0 ||
            Run({cadnzplay, "-o", stem + ".mid", stem + ".CDZ"}) < 0) {
            std::fprintf(stderr, "bench_import: could not make %s.mid\n", stem.c_str());
            return 1;
        }
        const long notes = Note_letters(abc);
        Case from_abc{"abc x" + std::to_string(times), notes,
                      {abc2midi, stem + ".abc", "-o", out + "/peer.mid"}, {cadnzimport, stem + ".abc"}, {}};
        from_abc.peer_ok = Run(from_abc.peer) >= 0;
        cases.push_back(from_abc);
        cases.push_back({"midi x" + std::to_string(times), notes,
                         {midi2abc, stem + ".mid", "-o", out + "/peer.abc"}, {cadnzimport, stem + ".mid"}, {}});
    }
    std::ofstream(out + "/bar.abc") << Long_bar(200000);
    Case bar{"long bar", 200000, {abc2midi, out + "/bar.abc", "-o", out + "/peer.mid"}, {cadnzimport, out + "/bar.abc"}, {}};
    bar.peer_ok = Run(bar.peer) >= 0;
    cases.push_back(bar);

    const std::string load_before = Load_average();
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r)
        for (Case& c : cases)
            if (!(ok = Time_case(r, c, out + "/OURS.CDZ"))) break;
    fs::remove_all(out);
    if (!ok) return 1;

    std::printf("%d rounds of %s; load average %s before, %s after\n\n", rounds, tune_file.c_str(),
                load_before.c_str(), Load_average().c_str());
    std::printf("%-14s %9s %9s   %s\n", "input", "peer", "import", "ratio peer / cadnzimport (abc2midi for ABC,");
    std::printf("%-14s %9s %9s   %s\n", "", "ms", "ms", "midi2abc for MIDI), median (range over rounds)");
    for (const Case& c : cases) Print_case(c);
    return 0;
}
