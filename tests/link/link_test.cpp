// link_test.cpp: the active link byte by byte against the scripted device: the card and
// MPU-401 pairs and their set-up, the poll limit, the packets, the FB-01 uploads with every
// failure text they return, and the voice editor's single reboot wait.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "devices/devices.h"
#include "link/link.h"
#include "tests/support/scripted.h"
#include "tests/support/test_env.h"

namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
using Bytes = std::vector<uint8_t>;

// A step's failure text, "" for none.
std::string Text(const char* failure) { return failure ? failure : ""; }

// Fixture that puts one scripted device behind the ports and resets the link's global settings and
// state. A test picks a device with use, use_card or use_mpu, calls the link, then compares the
// logged port accesses through the helpers below.
class Link_test : public Platform_test {
protected:
    // The installed device is this member itself: tests change `accepts`, queue input and clear
    // the log on it after installing, and the link sees the change.
    Scripted_device dev;
    // Stays false in a test that installs no device, so that TearDown then removes nothing.
    bool installed = false;

    // Tests that loop over cases call this again for each case, so it must stay repeatable.
    // Without the two resets, a port, a time-out flag or a mode from one case would leak into the
    // next.
    void SetUp() override {
        Platform_test::SetUp();
        Link = Link_settings{};
        Active_link = Link_state{};
    }
    void TearDown() override {
        // Looping tests remove the device themselves after each case but leave `installed` true,
        // so the removal is repeated here.
        if (installed) Scripted_remove(dev);
        Platform_test::TearDown();
    }
    void use(Scripted_device d) {
        // The move comes first because the member, not the parameter, is what gets installed and
        // must outlive this call.
        dev = std::move(d);
        Scripted_install(dev);
        installed = true;
    }
    // The card with answers to the reboot and the path commands.
    void use_card(uint32_t reboot_delay = 0) {
        Scripted_device d = Scripted_card();
        // A reply names the port and value that trigger it, which occurrence of that write it
        // answers, the bytes to send and an optional delay. Only the reboot answer is delayed
        // here.
        d.replies = {{kCardDataOut, 0xE5, 0, {0xE5}, reboot_delay}, {kCardDataOut, 0xE2, 0, {0xE2}}};
        use(std::move(d));
    }
    // The MPU-401 at `port` acknowledging everything, in UART mode once MPU_init is done.
    void use_mpu(uint16_t port = 0x330) {
        Scripted_device d = Scripted_mpu(port);
        // Commands go to the port above the data port, so 0x330 takes them at 0x331. Each of the
        // three set-up commands is acknowledged with 0xFE.
        for (uint8_t c : {0xFF, 0x32, 0x3F}) d.replies.push_back({uint16_t(port + 1), c, 0, {0xFE}});
        use(std::move(d));
        Link.mpu_port = port;
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(Text(MPU_init()), "");
        // Drops the set-up traffic, so that the tests see only what they send themselves.
        dev.log.clear();
    }
    // Card command words as written: high byte to 0x2A28, then low byte to 0x2A21.
    std::vector<uint16_t> card_words() const {
        std::vector<uint16_t> words;
        // 0xFF is a start value that no expected word has as its high byte, so a low byte written
        // before any high byte shows up as 0xFFxx.
        uint8_t high = 0xFF;
        for (auto [port, value] : Scripted_writes(dev)) {
            if (port == kCardHigh) high = value;
            // The low byte completes the word: 0x10 and then 0xE5 give 0x10E5. The high byte is
            // kept for later words until it is written again.
            if (port == kCardDataOut) words.push_back(uint16_t(high << 8 | value));
        }
        return words;
    }
    Bytes data_bytes(uint16_t port = 0x330) const {
        Bytes bytes;
        // Filtering by port leaves out the MPU-401 commands, which go to port + 1.
        for (auto [p, value] : Scripted_writes(dev))
            if (p == port) bytes.push_back(value);
        return bytes;
    }
    std::size_t status_reads(uint16_t port) const {
        std::size_t n = 0;
        // Counts reads only; each one is a single poll, which lets tests compare the number with
        // the poll limit.
        for (const Port_access& a : dev.log) n += !a.write && a.port == port;
        return n;
    }
};

const std::vector<uint16_t> kReboot = {0x10E5};
// The two paths differ only in where 0x1F stands among the five values after 0x10E2: fourth here,
// second for MIDI out.
const std::vector<uint16_t> kSPPath = {0x10E2, 0x1000, 0x1000, 0x1000, 0x101F, 0x1000};
const std::vector<uint16_t> kMIDIOutPath = {0x10E2, 0x1000, 0x101F, 0x1000, 0x1000, 0x1000};

std::vector<uint16_t> Join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Music Feature Card ----

TEST_F(Link_test, CardAsSynthesizerRebootsThenSetsTheSPPath) {
    use_card();
    Link.interface = Interface::music_card;
    Link.card_synthesizer = true;
    EXPECT_EQ(Text(MFC_init()), "");
    const Writes writes = Scripted_writes(dev);
    ASSERT_GE(writes.size(), 3u);
    // The control writes must come before any command word, so the start of the log is compared in
    // order.
    EXPECT_EQ(Writes(writes.begin(), writes.begin() + 3),
              (Writes{{kCardControl, 0xBC}, {kCardControl, 0x09}, {kCardControl, 0x05}}));
    EXPECT_EQ(card_words(), Join(kReboot, kSPPath));
}

TEST_F(Link_test, CardWithExternalSynthesizerSetsOnlyTheMIDIOutPath) {
    use_card();
    Link.interface = Interface::music_card;
    // With card_synthesizer left at its default no reboot word is sent, and the path command is
    // the first one.
    EXPECT_EQ(Text(Link_init()), "");
    EXPECT_EQ(card_words(), kMIDIOutPath);
    dev.log.clear();
    Link_leave();
    EXPECT_EQ(Scripted_writes(dev), (Writes{{kCardControl, 0xBC}}));
}

// The first wait gives up after the poll limit; a card still starting answers the second.
TEST_F(Link_test, RebootAnsweredAtTheSecondWait) {
    use_card(kPollLimit);
    Link.card_synthesizer = true;
    EXPECT_EQ(Text(MFC_init()), "");
    // The reboot word appears once: the second wait only listens longer and does not send the
    // command again.
    EXPECT_EQ(card_words(), Join(kReboot, kSPPath));
}

TEST_F(Link_test, BytesBeforeTheAnswerAreDropped) {
    Scripted_device d = Scripted_card();
    // The second reply has a 0xE5 in front of 0xE2, so an answer to the earlier command must not
    // pass for the answer to this one.
    d.replies = {{kCardDataOut, 0xE5, 1, {0x90, 0x3C, 0x40, 0xFE, 0xE5}},
                 {kCardDataOut, 0xE2, 1, {0xF8, 0xE5, 0xE2}}};
    use(std::move(d));
    Link.card_synthesizer = true;
    EXPECT_EQ(Text(MFC_init()), "");
    EXPECT_TRUE(dev.input.empty());
}

TEST_F(Link_test, CardFailuresDuringSetUp) {
    // The cases fail at successive steps: no reboot answer, one that comes after both waits (2 *
    // kPollLimit), and a reboot answer with no path answer. In the last case no reboot is sent, so
    // its 0xE5 reply is never triggered and the MIDI out path fails.
    struct Case {
        bool card_synthesizer;
        std::vector<Script_reply> replies;
        const char* message;
    } cases[] = {
        {true, {}, "Reboot(): MFC not responding."},
        {true, {{kCardDataOut, 0xE5, 1, {0xE5}, 2 * kPollLimit}}, "Reboot(): MFC not responding."},
        {true, {{kCardDataOut, 0xE5, 1, {0xE5}}}, "Set_System_to_SP_path(): MFC not responding."},
        {false, {{kCardDataOut, 0xE5, 1, {0xE5}}}, "Set_System_to_MIDI_out_path(): Synth not responding."},
    };
    for (const Case& c : cases) {
        SetUp();
        Scripted_device d = Scripted_card();
        d.replies = c.replies;
        use(std::move(d));
        Link.card_synthesizer = c.card_synthesizer;
        EXPECT_EQ(Text(MFC_init()), c.message);
        Scripted_remove(dev);
    }
}

// Get_byte polls exactly the limit, then reads the data port anyway; the next call clears
// the flag.
TEST_F(Link_test, CardGetByteTimesOutAfterThePollLimit) {
    use_card();
    ASSERT_EQ(Text(MFC_init()), "");
    dev.log.clear();
    Get_byte();
    EXPECT_TRUE(Active_link.timed_out);
    EXPECT_EQ(status_reads(kCardStatus), kPollLimit);
    ASSERT_FALSE(dev.log.empty());
    EXPECT_EQ(dev.log.back().port, kCardDataIn);
    // Queued without a delay, so the next call finds the byte and must clear the flag that the
    // time-out set.
    Scripted_queue(dev, {0x42});
    EXPECT_EQ(Get_byte(), 0x42);
    EXPECT_FALSE(Active_link.timed_out);
}

TEST_F(Link_test, CardThatNeverAcceptsAByte) {
    use_card();
    ASSERT_EQ(Text(MFC_init()), "");
    // Set only after MFC_init, which has to write to the card to succeed.
    dev.accepts = false;
    dev.log.clear();
    EXPECT_EQ(Text(Put_byte(0x90)), "Put_byte(): MFC not responding.");
    EXPECT_EQ(status_reads(kCardStatus), kPollLimit);
    // Unlike Get_byte, which reads its port even after a time-out, Put_byte must write nothing
    // then.
    EXPECT_TRUE(Scripted_writes(dev).empty());
}

// ---- MPU-401 ----

TEST_F(Link_test, MpuInitResetsAcknowledgesAndEntersUartMode) {
    Scripted_device d = Scripted_mpu(0x330);
    d.replies = {{0x331, 0xFF, 1, {0xFE}}, {0x331, 0x32, 1, {0xFE}}, {0x331, 0x3F, 1, {0xFE}}};
    use(std::move(d));
    // Neither interface nor port is set here, so this also fixes the defaults: the MPU-401 at
    // 0x330.
    EXPECT_EQ(Text(Link_init()), "");
    EXPECT_EQ(Text(Put_byte(0x90)), "");
    EXPECT_EQ(Scripted_writes(dev), (Writes{{0x331, 0xFF}, {0x331, 0x32}, {0x331, 0x3F}, {0x330, 0x90}}));
}

TEST_F(Link_test, MpuSetUpVariants) {
    // A 2 in the reply's third field answers the second reset, so the expected writes hold 0xFF
    // twice. Stray bytes before 0xFE are skipped and cause no second reset.
    struct Case {
        const char* what;
        std::vector<Script_reply> replies;
        Writes writes;
    } cases[] = {
        {"misses the first reset",
         {{0x331, 0xFF, 2, {0xFE}}, {0x331, 0x32, 1, {0xFE}}, {0x331, 0x3F, 1, {0xFE}}},
         {{0x331, 0xFF}, {0x331, 0xFF}, {0x331, 0x32}, {0x331, 0x3F}}},
        {"other bytes before the acknowledgement",
         {{0x331, 0xFF, 1, {0x90, 0x3C, 0x40, 0xFE}}, {0x331, 0x32, 1, {0xF8, 0xFE}}, {0x331, 0x3F, 1, {0xFE}}},
         {{0x331, 0xFF}, {0x331, 0x32}, {0x331, 0x3F}}},
    };
    for (const Case& c : cases) {
        SetUp();
        Scripted_device d = Scripted_mpu(0x330);
        d.replies = c.replies;
        use(std::move(d));
        EXPECT_EQ(Text(MPU_init()), "") << c.what;
        EXPECT_EQ(Scripted_writes(dev), c.writes) << c.what;
        Scripted_remove(dev);
    }
}

TEST_F(Link_test, MpuFailuresDuringSetUp) {
    // Each case acknowledges one command more than the case before it, so the message tells which
    // one went unanswered: the reset, 0x32 (1) or 0x3F (2).
    struct Case {
        std::vector<Script_reply> replies;
        const char* message;
    } cases[] = {
        {{}, "MPU_init(): MPU-401 not responding."},
        {{{0x331, 0xFF, 1, {0xFE}}}, "MPU_init(1): Synth not responding."},
        {{{0x331, 0xFF, 1, {0xFE}}, {0x331, 0x32, 1, {0xFE}}}, "MPU_init(2): Synth not responding."},
    };
    for (const Case& c : cases) {
        SetUp();
        Scripted_device d = Scripted_mpu(0x330);
        d.replies = c.replies;
        use(std::move(d));
        EXPECT_EQ(Text(MPU_init()), c.message);
        Scripted_remove(dev);
    }
}

TEST_F(Link_test, MpuThatNeverAcceptsAByte) {
    Scripted_device d = Scripted_mpu(0x330);
    d.accepts = false;
    use(std::move(d));
    EXPECT_EQ(Text(MPU_init()), "Put_byte(): MPU-401 not responding.");
    // One poll limit in total: a reset that cannot be written ends the set-up at once, whereas one
    // that is written but not acknowledged is sent again.
    EXPECT_EQ(status_reads(0x331), kPollLimit);
}

TEST_F(Link_test, MpuAtPort300) {
    use_mpu(0x300);
    EXPECT_EQ(Text(Put_byte(0xC0)), "");
    EXPECT_EQ(Scripted_writes(dev), (Writes{{0x300, 0xC0}}));
    dev.log.clear();
    Get_byte();
    EXPECT_TRUE(Active_link.timed_out);
    // The status port moves with the data port, to 0x301 here.
    EXPECT_EQ(status_reads(0x301), kPollLimit);
}

// ---- Packets and uploads ----

Bytes Record_bytes(std::size_t size, uint8_t seed) {
    Bytes b(size);
    // 37 is odd, so 256 bytes in a row all differ, and a dropped, repeated or swapped byte changes
    // the comparison. With seed 3 the bytes start 3, 40, 77.
    for (std::size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 37 + seed);
    return b;
}

uint8_t Checksum(const Bytes& sent) {
    // The data and its checksum add up to 0 modulo 128. For 0x0F and 0x1F the sum is 0x2E and the
    // checksum 0x52.
    return uint8_t((0 - std::accumulate(sent.begin(), sent.end(), 0u)) & 0x7F);
}

Bytes Nibbles(const uint8_t* data, std::size_t size) {
    Bytes n;
    for (std::size_t i = 0; i < size; ++i) {
        // The low nibble goes first: 0xA5 becomes 0x05, 0x0A.
        n.push_back(data[i] & 0x0F);
        n.push_back(data[i] >> 4);
    }
    return n;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST_F(Link_test, PacketLengthsAndChecksums) {
    use_mpu();
    const Bytes configuration = Record_bytes(160, 3);
    EXPECT_EQ(Text(Put_byte_packet(configuration.data(), 160)), "");
    // The count is split into seven-bit halves, high one first: 160 = 1 * 128 + 32 gives 0x01,
    // 0x20.
    Bytes expected = {0x01, 0x20};
    Append(expected, configuration);
    expected.push_back(Checksum(configuration));
    EXPECT_EQ(data_bytes(), expected);

    // A nibble packet counts nibbles, not bytes: 32 bytes are 64 nibbles (0x00, 0x40), and 64
    // bytes are 128 (0x01, 0x00).
    struct Case {
        std::size_t size;
        uint8_t high, low;
    } cases[] = {{32, 0x00, 0x40}, {64, 0x01, 0x00}};
    for (const Case& c : cases) {
        dev.log.clear();
        const Bytes data = Record_bytes(c.size, 0xA5);
        EXPECT_EQ(Text(Put_nibble_packet(data.data(), c.size)), "");
        const Bytes nibbles = Nibbles(data.data(), c.size);
        Bytes want = {c.high, c.low};
        Append(want, nibbles);
        want.push_back(Checksum(nibbles));
        EXPECT_EQ(data_bytes(), want) << c.size;
    }
}

TEST_F(Link_test, BytePacketSummingToZeroEndsWithZero) {
    use_mpu();
    Bytes data(160, 0);
    data[0] = 0x7F;
    data[1] = 0x01;
    data[2] = 0x80;  // 0x7F + 0x01 + 0x80 = 0x100, 0 modulo 128
    EXPECT_EQ(Text(Put_byte_packet(data.data(), 160)), "");
    // Taking 128 minus the remainder would give 0x80 here, which does not fit in seven bits; the
    // result has to wrap to 0.
    EXPECT_EQ(data_bytes().back(), 0x00);
}

// Every byte for the synthesizer is a command word with high byte 0 on the card.
TEST_F(Link_test, SelectConfigurationOnTheCard) {
    use_card();
    ASSERT_EQ(Text(MFC_init()), "");
    dev.log.clear();
    EXPECT_EQ(Text(Select_configuration(10)), "");
    // The argument 10 is the 0x0A before the closing 0xF7. The log was cleared so that the path
    // words of the set-up are not compared.
    EXPECT_EQ(card_words(), (std::vector<uint16_t>{0xF0, 0x43, 0x75, 0x00, 0x10, 0x22, 0x0A, 0xF7}));
}

// What the synthesizer sends back after an upload, and the text the upload must then return.
struct Upload_case {
    Bytes answer;
    const char* failure;  // "": none
};

TEST_F(Link_test, PutConfiguration) {
    const Bytes configuration = Record_bytes(160, 9);
    Bytes expected = {0xF0, 0x43, 0x75, 0x00, 0x00, 0x02, 0x0A, 0x01, 0x20};
    Append(expected, configuration);
    // The checksum covers the 160 data bytes only, not the header or the two count bytes.
    expected.push_back(Checksum(configuration));
    expected.push_back(0xF7);
    // Success needs 0x60, 0x02 and 0xF7 in that order, with other bytes between them skipped.
    // Without 0x60 the text is (1), without 0x02 it is the plain error, and without the closing
    // 0xF7 it is (2).
    const Upload_case cases[] = {
        {{0x60, 0x02, 0xF7}, ""},
        {{0x7E, 0x60, 0x11, 0x02, 0x00, 0xF7}, ""},
        {{}, "Put_configuration(1): Synth not responding."},
        {{0x60, 0x03, 0xF7}, "Put configuration error."},
        {{0x60, 0x02}, "Put_configuration(2): Synth not responding."},
    };
    for (const Upload_case& c : cases) {
        SetUp();
        use_mpu();
        // The upload sends and waits within a single call, so its answer has to be queued
        // beforehand.
        Scripted_queue(dev, c.answer, 200);  // the answer comes after the whole message
        EXPECT_EQ(Text(Put_configuration(10, configuration.data())), c.failure);
        // The answer is looked at only after the last byte, so the failing cases send the full
        // message too.
        EXPECT_EQ(data_bytes(), expected);
        Scripted_remove(dev);
    }
}

TEST_F(Link_test, PutBank) {
    const Bytes bank = Record_bytes(kBankSize, 1);
    // Seven header bytes, then the count 0x00, 0x40 of the first packet, which holds the bank's
    // first 32 bytes as 64 nibbles.
    Bytes expected = {0xF0, 0x43, 0x75, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40};
    Bytes nibbles = Nibbles(bank.data(), 32);
    Append(expected, nibbles);
    expected.push_back(Checksum(nibbles));
    for (int v = 0; v < 48; ++v) {
        // The 48 records of 64 bytes follow the first 32 bytes, so record 1 starts at 96 and the
        // last one ends at 3104. Each is a packet with its own count and checksum.
        nibbles = Nibbles(bank.data() + 32 + 64 * v, 64);
        Append(expected, {0x01, 0x00});
        Append(expected, nibbles);
        expected.push_back(Checksum(nibbles));
    }
    expected.push_back(0xF7);
    // Checks the expected message itself: a packet is two count bytes, its nibbles and a checksum,
    // so 2 + 64 + 1 = 67 and 2 + 128 + 1 = 131, for 6363 bytes in all.
    ASSERT_EQ(expected.size(), 7u + 67u + 48u * 131u + 1u);
    // A lone 0x60 gives the plain error as well: silence in place of 0x02 is reported like a wrong
    // answer.
    const Upload_case cases[] = {
        {{0x60, 0x02, 0xF7}, ""},
        {{}, "Put_bank(1): Synth not responding."},
        {{0x60}, "Put bank error."},
        {{0x60, 0x02}, "Put_bank(2): Synth not responding."},
    };
    for (const Upload_case& c : cases) {
        SetUp();
        use_mpu();
        Scripted_queue(dev, c.answer, 200);
        EXPECT_EQ(Text(Put_bank(bank.data())), c.failure);
        EXPECT_EQ(data_bytes(), expected);
        Scripted_remove(dev);
    }
}

// ---- Receiving a nibble packet ----

TEST_F(Link_test, GetNibblePacket) {
    const Bytes voice = Record_bytes(64, 0x5C);
    Bytes good = {0x01, 0x00};
    Append(good, Nibbles(voice.data(), 64));
    good.push_back(Checksum(Nibbles(voice.data(), 64)));
    // Bytes are stored as they arrive, so a bad checksum or a time-out still leaves data in the
    // record. In the odd count, 1 and 2 make 0x21 and the last nibble 3 is stored alone as 0x03;
    // the cut-short stream leaves just 0x21.
    struct Case {
        const char* what;
        Bytes stream;
        Packet_result result;
        Bytes stored;  // the 64 bytes afterwards
    } cases[] = {
        {"good", good, Packet_result::ok, voice},
        {"bad checksum", [&] { Bytes b = good; b.back() ^= 1; return b; }(), Packet_result::checksum_invalid, voice},
        // 0x1F as a high nibble spills into the byte's high bits, unmasked.
        {"corrupt nibble", {0x00, 0x02, 0x0F, 0x1F, uint8_t((0 - 0x2E) & 0x7F)}, Packet_result::ok,
         [] { Bytes b(64, 0xEE); b[0] = 0xFF; return b; }()},
        {"odd count", {0x00, 0x03, 0x01, 0x02, 0x03, uint8_t((0 - 6) & 0x7F)}, Packet_result::ok,
         [] { Bytes b(64, 0xEE); b[0] = 0x21; b[1] = 0x03; return b; }()},
        {"cut short", {0x01, 0x00, 0x01, 0x02}, Packet_result::timed_out,
         [] { Bytes b(64, 0xEE); b[0] = 0x21; return b; }()},
    };
    for (const Case& c : cases) {
        SetUp();
        use_mpu();
        Scripted_queue(dev, c.stream);
        // The 0xEE filling shows which bytes the packet did not reach.
        Bytes stored(64, 0xEE);
        EXPECT_EQ(Get_nibble_packet(stored.data(), 64), c.result) << c.what;
        EXPECT_EQ(stored, c.stored) << c.what;
        Scripted_remove(dev);
    }
}

// A packet announcing more than the record holds is read to its end without writing past it.
TEST_F(Link_test, OverlongNibblePacketStaysInsideTheRecord) {
    use_mpu();
    const Bytes data = Record_bytes(100, 2);
    Bytes stream = {0x01, 0x48};  // 200 nibbles
    const Bytes nibbles = Nibbles(data.data(), 100);
    Append(stream, nibbles);
    stream.push_back(Checksum(nibbles));
    stream.push_back(0xF7);
    Scripted_queue(dev, stream);
    // The record is the first 64 bytes; the other 16 are a guard that must keep 0xEE.
    Bytes buffer(80, 0xEE);
    // The result is ok only if the checksum takes in all 200 nibbles, including the 72 that are
    // not stored.
    EXPECT_EQ(Get_nibble_packet(buffer.data(), 64), Packet_result::ok);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 64), Bytes(data.begin(), data.begin() + 64));
    EXPECT_EQ(Bytes(buffer.begin() + 64, buffer.end()), Bytes(16, 0xEE));
    // The reader must stop right after the checksum and leave 0xF7 for its caller.
    EXPECT_TRUE(Expect_byte(0xF7));
}

// A link never set up sends nowhere and reports the synthesizer as silent.
TEST_F(Link_test, UnconnectedLink) {
    const Bytes configuration(160, 0);
    // Sending reports no failure without a device, so the first text to come back is that of the
    // wait for the answer.
    EXPECT_EQ(Text(Put_configuration(10, configuration.data())),
              "Put_configuration(1): Synth not responding.");
}

// ---- The voice editor's set-up ----

// The voice editor's reboot waits once: no path command follows its failure.
TEST_F(Link_test, VoiceEditorRebootWaitsOnce) {
    use_card(kPollLimit);
    Link.interface = Interface::music_card;
    Link.card_synthesizer = true;
    // The delay is the one that MFC_init survives in RebootAnsweredAtTheSecondWait; here the
    // argument limits the reboot to one wait, so the same card fails.
    EXPECT_EQ(Text(Link_init(kVoiceEditorRebootWaits)), "Reboot(): MFC not responding.");
    EXPECT_EQ(card_words(), kReboot);
}

// After a failed set-up the MPU-401 takes MIDI bytes on its data port, not commands.
TEST_F(Link_test, MpuFailureLeavesCommandModeOff) {
    Scripted_device d = Scripted_mpu(0x330);
    // Only the reset is acknowledged, so the set-up breaks off while bytes are still going to the
    // command port 0x331.
    d.replies = {{0x331, 0xFF, 1, {0xFE}}};
    use(std::move(d));
    EXPECT_EQ(Text(MPU_init()), "MPU_init(1): Synth not responding.");
    dev.log.clear();
    EXPECT_EQ(Text(Put_byte(0x90)), "");
    // The byte must go to 0x330; if the failed set-up left command mode on, it would land on 0x331
    // as a command.
    EXPECT_EQ(Scripted_writes(dev), (Writes{{0x330, 0x90}}));
}

// A sequence stops at its first byte that the interface does not take.
TEST_F(Link_test, AnUploadStopsAtTheFirstByteNotTaken) {
    Scripted_device d = Scripted_mpu(0x330);
    for (uint8_t c : {0xFF, 0x32, 0x3F}) d.replies.push_back({0x331, c, 0, {0xFE}});
    use(std::move(d));
    ASSERT_EQ(Text(MPU_init()), "");
    // Refusing starts after the set-up, so the first byte of the upload is the one that is not
    // taken.
    dev.accepts = false;
    dev.log.clear();
    const Bytes bank(kBankSize, 0);
    EXPECT_EQ(Text(Put_bank(bank.data())), "Put_byte(): MPU-401 not responding.");
    // One poll limit for the whole upload: going on after the failure would cost another for each
    // further byte.
    EXPECT_EQ(status_reads(0x331), kPollLimit);
    EXPECT_TRUE(Scripted_writes(dev).empty());
}

// A synthesizer that sends other bytes without end (Active Sensing here) does not hold
// Expect_byte: the whole wait is bounded, not only the wait for each byte.
TEST_F(Link_test, ExpectByteBoundsTheWholeWait) {
    use_mpu();
    // A byte is ready at every poll, so no wait for a single byte runs out, and there are more
    // bytes than the total limit allows polls.
    Scripted_queue(dev, Bytes(kExpectPollLimit + 4096, 0xFE));
    EXPECT_FALSE(Expect_byte(0xF7));
    // The flag is set although bytes kept coming: it means the expected byte did not arrive in
    // time, not that the line was silent.
    EXPECT_TRUE(Active_link.timed_out);
    EXPECT_FALSE(dev.input.empty());   // it gave up before the stream ran out
}

}  // namespace
