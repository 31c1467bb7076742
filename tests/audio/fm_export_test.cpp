// fm_export_test.cpp: a score for an FB-01 or for the card's own synthesizer through
// cadnzplay: rendered by the FM sound module into a WAV file, the same on every run and the
// same on either path, and its bytes in the event log on either path.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/test_env.h"

namespace {

class Fm_export : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "CADNZ_CLOCK", "CADNZ_MIDI_OUT"})
            unsetenv(name);
        Write_file(scratch.file("S.CDZ"), "V1 Q0 1 I$ V2 H4 M V1 YB Q7 9 V2 YC H0\n");
    }
    Child_result Play(const char* synthesizer, std::vector<std::string> args) {
        args.push_back(scratch.file("S.CDZ"));
        return Run_child("cadnzplay", args, {{"MIDI-SYNTHESIZER", synthesizer}}, scratch.path);
    }
};

// The largest 16-bit sample of a WAV file's data (after its 44-byte header).
int Peak(const std::string& wav) {
    int peak = 0;
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
        peak = std::max(peak, std::abs(int(int16_t(uint8_t(wav[at]) | uint8_t(wav[at + 1]) << 8))));
    return peak;
}

TEST_F(Fm_export, A_score_sounds_the_same_on_every_run_and_on_either_path) {
    std::vector<std::string> files;
    for (const char* synthesizer : {"FB-01", "FB-01", "MFC"}) {
        files.push_back(scratch.file(std::string(synthesizer) + std::to_string(files.size()) + ".wav"));
        const Child_result r = Play(synthesizer, {"-o", files.back()});
        ASSERT_EQ(r.status, 0) << synthesizer << ": " << r.err;
    }
    const std::string wav = Read_file(files[0]);
    ASSERT_GT(wav.size(), 44u + 48000 * 4);
    EXPECT_GT(Peak(wav), 1000);
    EXPECT_EQ(wav, Read_file(files[1]));
    EXPECT_EQ(wav, Read_file(files[2]));
}

TEST_F(Fm_export, The_event_log_shows_what_the_cards_own_synthesizer_receives) {
    const Child_result fb01 = Play("FB-01", {"--events"}), card = Play("MFC", {"--events"});
    ASSERT_EQ(card.status, 0) << card.err;
    EXPECT_NE(card.out.find(" F0 43 75 00 00 02 0A "), std::string::npos);
    EXPECT_EQ(card.out, fb01.out);
}

}  // namespace
