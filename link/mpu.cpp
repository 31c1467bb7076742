// mpu.cpp: the MPU-401 pair and its set-up into UART mode, after which every byte written to
// the data port goes out unchanged on the MIDI output.
#include "link/link.h"
#include "link/link_internal.h"

namespace {

uint16_t Status_port() { return uint16_t(Active_link.mpu_port + 1); }

uint8_t Mpu_get_byte() {
    Active_link.timed_out = !Poll_status(Status_port(), kMpuNoData, 0);
    return inp(Active_link.mpu_port);
}

const char* Mpu_put_byte(uint16_t word) {
    if (!Poll_status(Status_port(), kMpuNotReady, 0))
        return "Put_byte(): MPU-401 not responding.";
    outp(Active_link.command_mode ? Status_port() : Active_link.mpu_port, uint8_t(word));
    return nullptr;
}

constexpr uint8_t kReset = 0xFF, kAcknowledge = 0xFE;

// One interface command and the wait for its acknowledgement; `silent` when none comes.
const char* Mpu_command(uint8_t command, const char* silent) {
    if (const char* failure = Put_byte(command)) return failure;
    return Expect_byte(kAcknowledge) ? nullptr : silent;
}

const char* Mpu_steps() {
    if (const char* failure = Put_byte(kReset)) return failure;
    // An interface that missed the first reset gets a second one.
    if (!Expect_byte(kAcknowledge))
        if (const char* failure = Mpu_command(kReset, "MPU_init(): MPU-401 not responding."))
            return failure;
    if (const char* failure = Mpu_command(0x32, "MPU_init(1): Synth not responding."))
        return failure;
    return Mpu_command(0x3F, "MPU_init(2): Synth not responding.");   // UART mode
}

}  // namespace

const char* MPU_init() {
    Active_link.get = Mpu_get_byte;
    Active_link.put = Mpu_put_byte;
    Active_link.mpu_port = Link.mpu_port;
    Active_link.timed_out = false;
    Active_link.command_mode = true;
    const char* failure = Mpu_steps();
    // Also after a failure: the later bytes are MIDI, not commands.
    Active_link.command_mode = false;
    return failure;
}
