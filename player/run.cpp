// run.cpp: the compiler/player's run from the link's set-up to the end of playing, shared by
// cadnzmcp, cadnzplay, the benchmark and the tests.
#include "compiler/compiler.h"
#include "link/link.h"
#include "player/play.h"
#include "player/player.h"

namespace {

// The card's interface mode word, written when the record goes: on every way out of a run.
struct Card_mode_at_exit {
    Card_mode_at_exit() = default;
    ~Card_mode_at_exit() { Link_leave(); }
    Card_mode_at_exit(const Card_mode_at_exit&) = delete;
    Card_mode_at_exit& operator=(const Card_mode_at_exit&) = delete;
};

}  // namespace

bool Compile_score(const std::string& path) {
    MeasureRecord* head = score_music(path.c_str(), Link.channel_map);
    if (!Stop_requested) resolve_measures(head);
    return !Stop_requested;
}

Run_end Run_score(const char* name, const Play_setup& setup) {
    Card_mode_at_exit mode_word;
    // Nothing is read yet: a failure of the link's set-up shows the score's start, 1/0.
    Reader_position = Score_position{};
    Fatal_if(Link_init());
    const std::string path = Score_file_name(name);
    if (!Compile_score(path)) return Run_end::stopped;
    Play_setup play = setup;
    play.bank = Working_bank.bytes;
    play.voice_map = Link.voice_map;
    if (play.before_play && !play.before_play(play.before_play_context)) return Run_end::declined;
    Play_score(path.c_str(), play);
    return Run_end::played;
}
