// synth_fixture.h: scores compiled with a synthesizer behind the link: the emulated interface
// with the FB-01 responder (every byte it receives collected) or the scripted device, and the
// scratch directory as the current directory for the files a score names.
#pragma once
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "link/link.h"
#include "tests/compiler/score_fixture.h"
#include "tests/support/scripted.h"

using Bytes = std::vector<uint8_t>;

// Two upper-case hexadecimal digits a byte.
inline std::string Hex(const uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Bytes with every value in use, so that a byte out of place shows.
inline Bytes Varied(std::size_t size, uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 37 + seed);
    return b;
}

class Synth_test : public Score_test {
protected:
    Bytes received;               // every byte that reached the responder
    Scripted_device dev;
    bool scripted = false;
    char previous_dir[PATH_MAX] = {};

    void SetUp() override {
        Score_test::SetUp();
        ASSERT_NE(getcwd(previous_dir, sizeof previous_dir), nullptr);
        ASSERT_EQ(chdir(scratch.path.c_str()), 0);
        Reader_position = Score_position{};
        Link = Link_settings{};
        Active_link = Link_state{};
    }
    void TearDown() override {
        Devices_remove();
        if (scripted) Scripted_remove(dev);
        Active_link = Link_state{};
        Link = Link_settings{};
        EXPECT_EQ(chdir(previous_dir), 0);
        Score_test::TearDown();
    }
    static void Collect(void* ctx, uint8_t b) { static_cast<Bytes*>(ctx)->push_back(b); }

    // The emulated interface of `settings` with the responder, and the link set up on it.
    void Use_responder(const Link_settings& settings) {
        Link = settings;
        Devices_install(settings);
        Midi_out_add(Midi_sink{Collect, &received});
        ASSERT_EQ(Link_init(), nullptr);
    }
    // A scripted MPU-401 at 0x330 that acknowledges its set-up; its log starts after it.
    void Use_scripted_mpu() {
        dev = Scripted_mpu(0x330);
        for (uint8_t c : {0xFF, 0x32, 0x3F}) dev.replies.push_back({0x331, c, 0, {0xFE}});
        Scripted_install(dev);
        scripted = true;
        Link = Link_settings{};
        Link.fb01_messages = true;
        ASSERT_EQ(MPU_init(), nullptr);
        dev.log.clear();
    }
    // The bytes written to the scripted MPU-401's data port.
    Bytes Sent() const {
        Bytes out;
        for (auto [port, value] : Scripted_writes(dev))
            if (port == 0x330) out.push_back(value);
        return out;
    }
};

inline Link_settings Fb01_on_mpu() {
    Link_settings s;
    s.fb01_messages = true;
    return s;
}
inline Link_settings Card_synthesizer() {
    Link_settings s;
    s.fb01_messages = true;
    s.card_synthesizer = true;
    s.interface = Interface::music_card;
    return s;
}
