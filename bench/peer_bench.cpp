// peer_bench.cpp: the command line against its peers, as whole processes side by side in one
// run: abc2midi converting each tune of bench/data from ABC against `cadnzplay -o` on the same
// tune written as a score (time a tune, and the ratio abc2midi / cadnzplay per tune and for
// the batch), abc2midi against `cadnzimport` reading the same ABC tune into a score (with -o,
// which syncs the score to the disk before it replaces the target, and to standard output
// redirected into a file, as abc2midi writes its own), `cadnzplay -o x.musicxml` against
// `cadnzplay -o x.mid` on the same score (sheet music against the MIDI file: the same
// compile), and the start of `cadnzplay --measures` on a one-note score against /bin/true,
// the floor of starting any process. Each round runs every pair once, the two in turn first,
// so that both see the same machine; medians and the range over the rounds are printed.
//   bench_peer [--rounds=N] [--data=DIR] [--abc2midi=PATH]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_times.h"

namespace {

namespace fs = std::filesystem;

// The processor time of both, summed over the rounds, and their ratio: steadier than the
// wall time on a loaded machine, where a short process waits for a core longer than it runs.
void Print_cpu(const std::vector<Pair_times>& pairs) {
    double peer = 0, ours = 0;
    for (const Pair_times& p : pairs)
        for (std::size_t i = 0; i < p.peer_cpu.size(); ++i) {
            peer += p.peer_cpu[i];
            ours += p.ours_cpu[i];
        }
    const double runs = double(pairs.size() * pairs.front().peer_cpu.size());
    std::printf("%-14s %9.2f %9.2f   %5.2f  (processor time a run, user + system)\n", "cpu",
                1e3 * peer / runs, 1e3 * ours / runs, peer / ours);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 30;
    std::string data = CADNZ_BENCH_DATA, abc2midi = "/usr/bin/abc2midi";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--data=", 7) == 0) data = argv[i] + 7;
        else if (std::strncmp(argv[i], "--abc2midi=", 11) == 0) abc2midi = argv[i] + 11;
        else {
            std::fprintf(stderr, "usage: bench_peer [--rounds=N] [--data=DIR] [--abc2midi=PATH]\n");
            return 2;
        }
    }
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const std::string cadnzplay = (bin / "cadnzplay").string(), cadnzimport = (bin / "cadnzimport").string();
    if (access(abc2midi.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_peer: %s missing (bench/setup.sh installs it)\n", abc2midi.c_str());
        return 1;
    }
    std::vector<std::string> tunes;
    for (const auto& entry : fs::directory_iterator(data))
        if (entry.path().extension() == ".CDZ") tunes.push_back(entry.path().stem().string());
    std::sort(tunes.begin(), tunes.end());
    if (tunes.empty()) {
        std::fprintf(stderr, "bench_peer: no tunes in %s\n", data.c_str());
        return 1;
    }

    // Outputs and the one-note score in a directory of the run's own; a runtime directory set
    // by the caller would be a session's screen, so cadnzplay starts as from a plain shell.
    std::string out = (fs::temp_directory_path() / "cadnz-peer-XXXXXX").string();
    if (!mkdtemp(out.data())) return 1;
    unsetenv("CADNZ_RUNTIME_DIR");
    unsetenv("CADNZ_CLOCK");
    const std::string one_note = out + "/ONE.CDZ";
    std::ofstream(one_note) << "Q0\n";

    const std::string load_before = Load_average();
    // The comparisons, each abc2midi on a tune against one of ours on the same tune: the
    // score played into a MIDI file, and the ABC tune imported with -o and to a file.
    struct Comparison {
        std::vector<Pair_times> tunes;
        Pair_times batch;
        std::vector<std::string> (*ours)(const std::string& tool, const std::string& tune,
                                         const std::string& out);
        const std::string* tool;
        const char* ours_out;   // ours' standard output in `out`, or null for /dev/null
        // The other side: abc2midi on the tune, or for the sheet music the MIDI file.
        std::vector<std::string> (*peer)(const std::string& tool, const std::string& tune,
                                         const std::string& out);
        const std::string* peer_tool;
    };
    const auto abc = [](const std::string& tool, const std::string& tune, const std::string& dir) {
        return std::vector<std::string>{tool, tune + ".ABC", "-o", dir + "/peer.mid"};
    };
    const auto notation = [](const std::string& tool, const std::string& tune, const std::string& dir) {
        return std::vector<std::string>{tool, "-o", dir + "/ours.musicxml", tune + ".CDZ"};
    };
    const auto play = [](const std::string& tool, const std::string& tune, const std::string& dir) {
        return std::vector<std::string>{tool, "-o", dir + "/ours.mid", tune + ".CDZ"};
    };
    const auto import_o = [](const std::string& tool, const std::string& tune, const std::string& dir) {
        return std::vector<std::string>{tool, tune + ".ABC", "-o", dir + "/OURS.CDZ"};
    };
    const auto import_out = [](const std::string& tool, const std::string& tune, const std::string&) {
        return std::vector<std::string>{tool, tune + ".ABC"};
    };
    Comparison runs[4] = {
        {std::vector<Pair_times>(tunes.size()), {"batch", {}, {}, {}, {}}, play, &cadnzplay, nullptr, abc, &abc2midi},
        {std::vector<Pair_times>(tunes.size()), {"batch", {}, {}, {}, {}}, import_o, &cadnzimport, nullptr, abc, &abc2midi},
        {std::vector<Pair_times>(tunes.size()), {"batch", {}, {}, {}, {}}, import_out, &cadnzimport, "STREAM.CDZ", abc,
         &abc2midi},
        {std::vector<Pair_times>(tunes.size()), {"batch", {}, {}, {}, {}}, notation, &cadnzplay, nullptr, play, &cadnzplay},
    };
    std::vector<Pair_times>& pairs = runs[0].tunes;
    Pair_times start{"start", {}, {}, {}, {}};
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        for (Comparison& c : runs) {
            double peer_sum = 0, ours_sum = 0;
            for (std::size_t t = 0; t < tunes.size() && ok; ++t) {
                c.tunes[t].name = tunes[t];
                const std::string tune = data + "/" + tunes[t];
                ok = Time_pair(r, c.peer(*c.peer_tool, tune, out), c.ours(*c.tool, tune, out), &c.tunes[t],
                               c.ours_out ? out + "/" + c.ours_out : "/dev/null");
                if (!ok) break;
                peer_sum += c.tunes[t].peer.back();
                ours_sum += c.tunes[t].ours.back();
            }
            if (!ok) break;
            c.batch.peer.push_back(peer_sum);
            c.batch.ours.push_back(ours_sum);
        }
        for (int k = 0; k < 5 && ok; ++k)
            ok = Time_pair(r + k, {"/bin/true"}, {cadnzplay, "--measures", one_note}, &start);
    }
    fs::remove_all(out);
    if (!ok) return 1;

    std::printf("%d rounds; load average %s before, %s after\n\n", rounds, load_before.c_str(),
                Load_average().c_str());
    std::printf("%-14s %9s %9s   %s\n", "tune", "abc2midi", "cadnzplay", "ratio abc2midi / cadnzplay");
    std::printf("%-14s %9s %9s   %s\n", "", "ms", "ms", "median (range over rounds)");
    for (const Pair_times& p : pairs) Print_row(p);
    Print_row(runs[0].batch);
    std::printf("\n%-14s %9s %9s   %s\n", "import -o", "abc2midi", "import", "ratio abc2midi / cadnzimport -o");
    std::printf("%-14s %9s %9s   %s\n", "", "ms", "ms", "median (range over rounds)");
    for (const Pair_times& p : runs[1].tunes) Print_row(p);
    Print_row(runs[1].batch);
    Print_cpu(runs[1].tunes);
    std::printf("\n%-14s %9s %9s   %s\n", "import >", "abc2midi", "import", "ratio abc2midi / cadnzimport > file");
    std::printf("%-14s %9s %9s   %s\n", "", "ms", "ms", "median (range over rounds)");
    for (const Pair_times& p : runs[2].tunes) Print_row(p);
    Print_row(runs[2].batch);
    Print_cpu(runs[2].tunes);
    std::printf("\n%-14s %9s %9s   %s\n", "sheet music", "-o .mid", ".musicxml",
                "ratio cadnzplay -o .mid / -o .musicxml");
    std::printf("%-14s %9s %9s   %s\n", "", "ms", "ms", "median (range over rounds)");
    for (const Pair_times& p : runs[3].tunes) Print_row(p);
    Print_row(runs[3].batch);
    Print_cpu(runs[3].tunes);
    std::printf("\n%-14s %9s %9s   %s\n", "start", "true", "cadnzplay",
                "ratio /bin/true / cadnzplay --measures");
    Print_row(start);
    std::printf("(cadnzplay --measures takes %.2f x the time of /bin/true)\n",
                1 / Median(Ratios(start)));
    return 0;
}
