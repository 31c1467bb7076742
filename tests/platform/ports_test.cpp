// ports_test.cpp: the port bus and the video adapter's registers on it.
#include <vector>

#include "platform/bios.h"
#include "platform/ports.h"
#include "platform/video.h"
#include "tests/support/test_env.h"

namespace {

// A device that answers with the low byte of its port plus an offset and keeps what it got.
struct Recorder {
    uint8_t offset = 0;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    static uint8_t Read(void* ctx, uint16_t port) {
        return uint8_t(port + static_cast<Recorder*>(ctx)->offset);
    }
    static void Write(void* ctx, uint16_t port, uint8_t value) {
        static_cast<Recorder*>(ctx)->writes.push_back({port, value});
    }
    Port_device device() { return Port_device{Read, Write, this}; }
};

TEST(PortBusTest, UnmappedPortsFloat) {
    for (uint16_t port : {0x0000, 0x0201, 0x2A20, 0x0330, 0xFFFF}) {
        outp(port, 0x55);
        EXPECT_EQ(0xFF, inp(port)) << port;
    }
}

TEST(PortBusTest, MappedDeviceGetsItsPortsOnly) {
    Recorder card;
    card.offset = 1;
    Port_map(0x2A20, 0x2A28, card.device());
    EXPECT_EQ(0x21, inp(0x2A20));
    EXPECT_EQ(0x29, inp(0x2A28));
    EXPECT_EQ(0xFF, inp(0x2A1F));
    EXPECT_EQ(0xFF, inp(0x2A29));
    outp(0x2A23, 0xBC);
    outp(0x2A29, 0x01);
    ASSERT_EQ(1u, card.writes.size());
    EXPECT_EQ(0x2A23, card.writes[0].first);
    EXPECT_EQ(0xBC, card.writes[0].second);

    Recorder other;
    other.offset = 2;
    Port_map(0x2A22, 0x2A22, other.device());   // replaces one port of the first device
    EXPECT_EQ(0x24, inp(0x2A22));
    EXPECT_EQ(0x22, inp(0x2A21));
    Recorder third;   // the first device still holds ports: its place is not given away
    third.offset = 3;
    Port_map(0x0330, 0x0331, third.device());
    EXPECT_EQ(0x22, inp(0x2A21));
    EXPECT_EQ(0x33, inp(0x0330));
    Port_unmap(0x0330, 0x0331);
    Port_unmap(0x2A20, 0x2A28);
    EXPECT_EQ(0xFF, inp(0x2A22));
    EXPECT_EQ(0xFF, inp(0x2A20));
}

TEST(PortBusTest, DevicesComeAndGoWithoutLimit) {
    // A test suite maps a fresh device model many times over; freed places are reused.
    std::vector<Recorder> devices(600);
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i].offset = uint8_t(i);
        Port_map(0x330, 0x331, devices[i].device());
        ASSERT_EQ(uint8_t(0x30 + i), inp(0x330));
    }
    Port_unmap(0x330, 0x331);
    EXPECT_EQ(0xFF, inp(0x331));
}

using VideoRegisterTest = Platform_test;

TEST_F(VideoRegisterTest, ModeControlRegisterSwitchesBlink) {
    struct Case {
        uint16_t port;
        uint8_t value, blink;
    } cases[] = {{0x3D8, 0x09, 0}, {0x3D8, 0x29, 1}, {0x3B8, 0x08, 0}, {0x3B8, 0x28, 1}};
    for (const Case& c : cases) {
        uint32_t before = Video().generation.load();
        outp(c.port, c.value);
        EXPECT_EQ(c.blink, Video().blink) << c.port << " " << int(c.value);
        EXPECT_EQ(c.value, Bios().mode_select);
        EXPECT_NE(before, Video().generation.load());
    }
}

TEST_F(VideoRegisterTest, VideoBiosBlinkSwitchKeepsTheOtherModeBits) {
    Video_bios_toggle_blink(0);
    EXPECT_EQ(0, Video().blink);
    EXPECT_EQ(0x09, Bios().mode_select);
    Video_bios_toggle_blink(1);
    EXPECT_EQ(1, Video().blink);
    EXPECT_EQ(0x29, Bios().mode_select);
}

TEST_F(VideoRegisterTest, RetraceWaitsEnd) {
    // Snow avoidance waits for the end of a retrace, then for the next one to begin.
    for (int i = 0; i < 3; ++i) {
        while (inp(0x3DA) & 0x08) {}
        while (!(inp(0x3DA) & 0x08)) {}
    }
}

}  // namespace
