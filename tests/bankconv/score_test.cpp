// score_test.cpp: texts written by banktxt placed in a score: the score compiles, the voice
// lands in its letter's slot of the working bank and the configuration reaches the
// synthesizer under its number, byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/compiler.h"
#include "sound/sound.h"
#include "tests/support/synth_fixture.h"

namespace {

class Banktxt_in_a_score : public Synth_test {
protected:
    // Runs banktxt in the scratch directory (the current directory of the test).
    int banktxt(const std::string& args) {
        const std::string command = "'" CADNZ_BIN_DIR "/banktxt' " + args + " > /dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Text(const std::string& name) { return Read_file(scratch.file(name)); }
};

TEST_F(Banktxt_in_a_score, VoiceAndConfigurationTextsCompile) {
    const Bytes voice = Varied(64, 0x81), configuration = Varied(160, 0x42);
    Write_file(scratch.file("PIANO.VCE"), std::string(voice.begin(), voice.end()));
    Write_file(scratch.file("SETUP.CFG"), std::string(configuration.begin(), configuration.end()));
    ASSERT_EQ(banktxt("PIANO.VCE g PIANO"), 0);
    ASSERT_EQ(banktxt("SETUP.CFG 3 SETUP"), 0);
    const std::string voice_text = Text("PIANO.CDZ"), configuration_text = Text("SETUP.CDZ");
    ASSERT_EQ(voice_text.size(), 3 + 128 + 1u);
    ASSERT_EQ(configuration_text.size(), 3 + 320 + 1u);

    // At the head of the score, and merged between notes.
    const std::string scores[] = {
        voice_text + configuration_text + "1 2",
        "1 " + configuration_text + voice_text + "2",
    };
    for (const std::string& score : scores) {
        Use_responder(Fb01_on_mpu());
        EXPECT_EQ(Compile(score), "M 1/1 | I1 1/1 2/1\n") << score.substr(0, 8);
        EXPECT_EQ(Hex(Bank_slot(Working_bank, 'G' - 'A' + 1), kVoiceSize), Hex(voice));
        EXPECT_TRUE(Devices.fb01.configuration_received[3]);
        EXPECT_EQ(Hex(Devices.fb01.configurations[3].bytes, kConfigurationSize), Hex(configuration));
        Devices_remove();
    }
}

}  // namespace
