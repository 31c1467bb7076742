// devices_test.cpp: the emulated interfaces and the FB-01 responder driven through the link
// as the programs drive them: set-up, uploads kept by the responder, the voice request, the
// voice editor's test-play messages, MIDI output and input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "devices/outputs.h"
#include "link/link.h"
#include "platform/ports.h"
#include "sound/sound.h"
#include "tests/support/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;


void Collect(void* ctx, uint8_t b) { static_cast<Bytes*>(ctx)->push_back(b); }

class Devices_test : public Platform_test {
protected:
    Bytes midi_out;

    void SetUp() override {
        Platform_test::SetUp();
        Active_link = Link_state{};
    }
    void TearDown() override {
        Devices_remove();
        Platform_test::TearDown();
    }
    // Installs the models for `settings`, a recording sink behind the MIDI output, and the link.
    void start(const Link_settings& settings) {
        Link = settings;
        Devices_install(settings);
        Midi_out_add(Midi_sink{Collect, &midi_out});
        const char* failure = Link_init();
        ASSERT_EQ(failure, nullptr) << failure;
    }
    void send(const Bytes& bytes) {
        for (uint8_t b : bytes) ASSERT_EQ(Put_byte(b), nullptr);
    }
};

Link_settings Mpu_settings(uint16_t port = 0x330) {
    Link_settings s;
    s.fb01_messages = true;
    s.mpu_port = port;
    return s;
}

Link_settings Card_settings(bool card_synthesizer) {
    Link_settings s;
    s.fb01_messages = true;
    s.card_synthesizer = card_synthesizer;
    s.interface = Interface::music_card;
    return s;
}

Bytes Varied(std::size_t size, uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 29 + seed);
    return b;
}

// The uploads of the compiler/player are answered on each interface, and the responder keeps
// what it received, even a configuration whose bytes look like F0 and F7.
TEST_F(Devices_test, UploadsAreAnsweredAndKept) {
    const Link_settings set_ups[] = {Mpu_settings(), Mpu_settings(0x300), Card_settings(true), Card_settings(false)};
    for (const Link_settings& s : set_ups) {
        SetUp();
        start(s);
        Configuration c = New_configuration();
        c.bytes[20] = 0xF7;
        c.bytes[21] = 0xF0;
        c.bytes[22] = 0x90;
        EXPECT_EQ(Put_configuration(10, c.bytes), nullptr);
        const Bytes bank = Varied(kBankSize, 4);
        EXPECT_EQ(Put_bank(bank.data()), nullptr);
        EXPECT_EQ(Select_configuration(10), nullptr);
        EXPECT_TRUE(Devices.fb01.configuration_received[10]);
        EXPECT_EQ(std::memcmp(Devices.fb01.configurations[10].bytes, c.bytes, 160), 0);
        EXPECT_EQ(std::memcmp(Devices.fb01.banks[0], bank.data(), kBankSize), 0);
        EXPECT_EQ(Devices.fb01.current_configuration, 10);
        Devices_remove();
    }
}

// On the card's SP path the bytes go to the card's own synthesizer and to the outputs that
// record or sound what it receives, never to an external MIDI port.
TEST_F(Devices_test, CardPathDecidesWhereBytesGo) {
    start(Card_settings(true));
    EXPECT_EQ(Devices.card.path, Card_path::sp);
    Bytes port;
    Midi_out_add(Midi_sink{Collect, &port, true});
    send({0x90, 0x3C, 0x40});
    EXPECT_EQ(midi_out, (Bytes{0x90, 0x3C, 0x40}));
    EXPECT_TRUE(port.empty());
    EXPECT_TRUE(Devices.fb01.note[0].keyed);   // the module's instrument 1 plays it
    SetUp();
    midi_out.clear();
    start(Card_settings(false));
    EXPECT_EQ(Devices.card.path, Card_path::midi_out);
    send({0x90, 0x3C, 0x40});
    EXPECT_EQ(midi_out, (Bytes{0x90, 0x3C, 0x40}));
}

TEST_F(Devices_test, MpuPassesDataToTheMidiOutputOnlyInUartMode) {
    Link = Mpu_settings();
    Devices_install(Link);
    Midi_out_add(Midi_sink{Collect, &midi_out});
    outp(0x330, 0x90);  // before UART mode: not MIDI
    ASSERT_EQ(MPU_init(), nullptr);
    send({0xC0, 0x05});
    EXPECT_EQ(midi_out, (Bytes{0xC0, 0x05}));
}

// MIDI input shows on the data port with status bit 7 clear; the card shows it with bit 3
// only once the input interrupt request is on.
TEST_F(Devices_test, MidiInputReachesTheHost) {
    start(Mpu_settings());
    EXPECT_EQ(inp(0x331) & 0x80, 0x80);
    Midi_in_receive(0x99);
    EXPECT_EQ(inp(0x331) & 0x80, 0);
    EXPECT_EQ(Get_byte(), 0x99);
    EXPECT_FALSE(Active_link.timed_out);

    Devices_install(Card_settings(false));
    Midi_in_receive(0x42);
    EXPECT_EQ(inp(kCardStatus), 0x00);
    outp(kCardControl, 0x09);
    EXPECT_EQ(inp(kCardStatus), 0x08);
    outp(kCardControl, 0x05);
    EXPECT_EQ(inp(kCardStatus), 0x09);
    outp(kCardControl, kCardModeWord);
    EXPECT_EQ(inp(kCardStatus), 0x00);
}

// Copy/MFC: bank 3, voice 1, then the request; the reply holds three zero bytes before the
// packet of the voice, then F7.
TEST_F(Devices_test, VoiceRequestReply) {
    for (const Link_settings& s : {Mpu_settings(), Card_settings(true)}) {
        SetUp();
        start(s);
        send({0xF0, 0x43, 0x75, 0x00, 0x18, 0x04, 0x02, 0xF7});
        send({0xF0, 0x43, 0x75, 0x00, 0x18, 0x05, 0x00, 0xF7});
        send({0xF0, 0x43, 0x75, 0x00, 0x28, 0x00, 0x00, 0xF7});
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(Expect_byte(0x00));
        Voice v{};
        EXPECT_EQ(Get_nibble_packet(v.bytes, kVoiceSize), Packet_result::ok);
        EXPECT_TRUE(Expect_byte(0xF7));
        EXPECT_EQ(std::memcmp(v.bytes, Fb01_preset(3, 1).bytes, kVoiceSize), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(v.bytes), 7), "Piano 1");
        Devices_remove();
    }
}

// Test play's messages: voice data, the fixed message, the configuration, each answered with
// an F7 the voice editor waits for; a configuration upload's full answer ends in F7 too.
TEST_F(Devices_test, TestPlayMessagesAreAnswered) {
    start(Card_settings(false));
    const Voice voice = New_J_voice();
    send({0xF0, 0x43, 0x75, 0x00, 0x08, 0x00, 0x00});
    ASSERT_EQ(Put_nibble_packet(voice.bytes, kVoiceSize), nullptr);
    send({0xF7});
    EXPECT_TRUE(Expect_byte(0xF7));
    send({0xF0, 0x43, 0x75, 0x00, 0x28, 0x40, 0x00, 0xF7});
    EXPECT_TRUE(Expect_byte(0xF7));
    const Configuration c = New_configuration();
    ASSERT_EQ(Send_configuration(0, c.bytes), nullptr);
    EXPECT_TRUE(Expect_byte(0xF7));
    ASSERT_EQ(Select_configuration(0), nullptr);
    EXPECT_FALSE(Expect_byte(0xF7));  // nothing more was answered
    EXPECT_EQ(std::memcmp(Devices.fb01.edit_voice.bytes, voice.bytes, kVoiceSize), 0);
    EXPECT_TRUE(Devices.fb01.configuration_received[0]);
}

// A configuration packet whose checksum is wrong is refused, and the upload reports it.
TEST_F(Devices_test, BadConfigurationPacketIsRefused) {
    start(Mpu_settings());
    const Configuration c = New_configuration();
    send({0xF0, 0x43, 0x75, 0x00, 0x00, 0x02, 0x03, 0x01, 0x20});
    send(Bytes(c.bytes, c.bytes + 160));
    send({0x55, 0xF7});
    EXPECT_TRUE(Expect_byte(0x60));
    EXPECT_FALSE(Expect_byte(0x02));
    EXPECT_FALSE(Devices.fb01.configuration_received[3]);
}

// An MPU-401 port among the system board's ports is not mapped over them; the link reports
// an interface that does not respond.
TEST_F(Devices_test, MpuPortOnTheSystemBoardIsNotMapped) {
    Link = Mpu_settings(0x40);
    Devices_install(Link);
    EXPECT_FALSE(Devices.mapped);
    EXPECT_STREQ(MPU_init(), "Put_byte(): MPU-401 not responding.");
}

TEST_F(Devices_test, InstallingAnotherInterfaceUnmapsTheFirst) {
    Devices_install(Mpu_settings());
    Devices_install(Card_settings(false));
    EXPECT_EQ(inp(0x331), 0xFF);  // the empty bus
    Devices_install(Mpu_settings());
    EXPECT_EQ(inp(kCardStatus), 0xFF);
}

TEST_F(Devices_test, MidiOutputSinks) {
    Devices_install(Mpu_settings());
    Bytes a, b;
    EXPECT_TRUE(Midi_out_add(Midi_sink{Collect, &a}));
    EXPECT_TRUE(Midi_out_add(Midi_sink{Collect, &b}));
    Midi_out_send(0x80);
    Midi_out_remove(&a);
    Midi_out_send(0x81);
    EXPECT_EQ(a, Bytes{0x80});
    EXPECT_EQ(b, (Bytes{0x80, 0x81}));
    std::vector<Bytes> more(kMidiSinks);
    int added = 0;
    for (Bytes& m : more) added += Midi_out_add(Midi_sink{Collect, &m});
    EXPECT_EQ(added, kMidiSinks - 2);  // the responder and b hold two places
}

// An external input's pump is told whether the host waits for a byte: the status poll before
// each byte sent is not a wait (a real port's pump then returns at once); a Get_byte that
// finds nothing polls on as a wait, on either interface.
std::vector<bool> Pumped;
void Record_pump(bool waiting) { Pumped.push_back(waiting); }

TEST_F(Devices_test, InputPumpKnowsAWaitFromASend) {
    for (const Link_settings& settings : {Mpu_settings(), Card_settings(false)}) {
        SCOPED_TRACE(settings.interface == Interface::mpu401 ? "MPU-401" : "card");
        start(settings);
        Devices.input_pump = Record_pump;
        Pumped.clear();
        send({0x90, 0x3C, 0x40});
        EXPECT_EQ(Pumped, std::vector<bool>(3, false));
        Pumped.clear();
        Get_byte();
        ASSERT_EQ(Pumped.size(), kPollLimit);
        EXPECT_FALSE(Pumped.front());
        EXPECT_EQ(std::count(Pumped.begin(), Pumped.end(), true), long(kPollLimit - 1));
        Pumped.clear();
        send({0x80});
        EXPECT_EQ(Pumped, std::vector<bool>{false});
        Devices.input_pump = nullptr;
        Devices_remove();
    }
}

}  // namespace

// A notice made to fit a message line: the hint, then the wording, then the reasons give way.
TEST(Midi_notice_fit, Shortens_in_steps_to_the_width) {
    const std::string hint = " cadnzplay -o FILE.wav renders the music.";
    const struct {
        std::string line;
        std::size_t width;
        const char* fitted;
    } cases[] = {
        {"No sound device (JACK: no server): playing silently." + hint, 200,
         nullptr},
        {"No sound device (JACK: no server): playing silently." + hint, 78,
         "No sound device (JACK: no server): playing silently."},
        {"No SoundFont (install timgm6mb-soundfont or set CADNZ_SOUNDFONT): playing silently.", 78,
         "No SoundFont (install timgm6mb-soundfont or set CADNZ_SOUNDFONT): no sound."},
        {"No sound device (PulseAudio: no server, ALSA: no device, JACK: no server): playing "
         "silently." + hint, 78,
         "No sound device (PulseAudio: no server, ALSA: no device, JACK: no server)."},
        {"No sound device (PulseAudio: no server, ALSA: no device, JACK: no server): playing "
         "silently." + hint, 67,
         "No sound device: playing silently."},
        {"The sound device stopped: playing silently.", 20, "The sound device sto"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Midi_notice_fit(c.line, c.width), c.fitted ? c.fitted : c.line) << c.line;
}
