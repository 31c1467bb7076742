// mpu.cpp: the MPU-401 pair and its set-up into UART mode, after which every byte written to
// the data port goes out unchanged on the MIDI output.
#include "link/link.h"
#include "link/link_internal.h"

namespace {

uint16_t Status_port() { return uint16_t(Active_link.mpu_port + 1); }

uint8_t Mpu_get_byte() {
    Active_link.timed_out = !Poll_status(Status_port(), kMpu_no_data, 0);
    return inp(Active_link.mpu_port);
}

void Mpu_put_byte(uint16_t word) {
    if (!Poll_status(Status_port(), kMpu_not_ready, 0)) {
        Link_fail("Put_byte(): MPU-401 not responding.");
        return;
    }
    outp(Active_link.command_mode ? Status_port() : Active_link.mpu_port, uint8_t(word));
}

constexpr uint8_t kReset = 0xFF, kAcknowledge = 0xFE;

bool Mpu_steps() {
    Put_byte(kReset);
    // An interface that missed the first reset gets a second one.
    if (!Expect_byte(kAcknowledge)) {
        Put_byte(kReset);
        if (!Expect_byte(kAcknowledge)) {
            Link_fail("MPU_init(): MPU-401 not responding.");
            return false;
        }
    }
    Put_byte(0x32);
    if (!Expect_byte(kAcknowledge)) {
        Link_fail("MPU_init(1): Synth not responding.");
        return false;
    }
    Put_byte(0x3F);  // UART mode
    if (!Expect_byte(kAcknowledge)) {
        Link_fail("MPU_init(2): Synth not responding.");
        return false;
    }
    return true;
}

bool Mpu_init() {
    Active_link.get = Mpu_get_byte;
    Active_link.put = Mpu_put_byte;
    Active_link.mpu_port = Link.mpu_port;
    Active_link.timed_out = false;
    Active_link.command_mode = true;
    const bool answered = Mpu_steps();
    // Also after a failure in the voice editor: its later bytes are MIDI, not commands.
    Active_link.command_mode = false;
    return answered && !Active_link.failure;
}

}  // namespace

void MPU_init() {
    Active_link.mode = Link_mode::player;
    Mpu_init();
}

bool Voice_editor_MPU_init() {
    Active_link.mode = Link_mode::voice_editor;
    Active_link.failure = nullptr;
    return Mpu_init();
}
