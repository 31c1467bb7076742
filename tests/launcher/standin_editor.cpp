// standin_editor.cpp: a stand-in for the score editor in the launcher's end-to-end tests,
// started by cadnz under the name cadnzmed. Each run appends one line to standin.log in the
// current directory: "run <n> <score name> <signature found 0/1> <line> <column>". As the
// score editor does, a run that finds the signature takes the position and clears the area;
// the first STANDIN_PLAYS runs (default 2) then ask to play as the editor's Play does: the
// scratch score CADNZMED.CDZ and the signature with a start position. The first play's scratch
// score is sound; the second has an error in line 2 ("V9"), which the compiler/player reports
// and writes back as line 2, column 5.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/bios.h"
#include "platform/handoff.h"

namespace {

struct Play_request {
    const char* score;
    uint16_t line, column;   // the M the cursor stands on: line from 1, offset from 0
};
constexpr Play_request kPlays[] = {
    {"Q 0 1 2 3 M1\nQ 4 5 6 7 M2\n", 2, 10},
    {"Q 0 1 M1\nQ 2 V9 M2\n", 1, 6},
};

int Runs_so_far() {
    std::ifstream log("standin.log");
    int runs = 0;
    for (std::string line; std::getline(log, line);) ++runs;
    return runs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], kLaunchToken) != 0) return 1;
    const char* plays_text = std::getenv("STANDIN_PLAYS");
    const int plays = plays_text ? std::atoi(plays_text) : 2;
    const int run = Runs_so_far() + 1;

    uint8_t* area = Bios().handoff;
    const bool found = std::memcmp(area, kLaunchToken, kLaunchTokenLength) == 0;
    const unsigned line = area[6] | (area[7] << 8), column = area[8] | (area[9] << 8);
    if (found) std::memset(area, 0, 16);
    std::ofstream("standin.log", std::ios::app)
        << "run " << run << ' ' << argv[2] << ' ' << found << ' ' << (found ? line : 0) << ' '
        << (found ? column : 0) << '\n';

    if (run > plays) return 0;
    const Play_request& play = kPlays[(run - 1) % 2];
    std::ofstream("CADNZMED.CDZ", std::ios::binary) << play.score;
    std::memcpy(area, kLaunchToken, kLaunchTokenLength);
    area[6] = uint8_t(play.line);
    area[7] = uint8_t(play.line >> 8);
    area[8] = uint8_t(play.column);
    area[9] = uint8_t(play.column >> 8);
    return 0;
}
