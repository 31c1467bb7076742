// fuzz_voice.cpp: the voice editor's receiver (Copy/MFC's Get_voice) on any reply of the
// synthesizer. Every reply ends in the voice taken or in a failure text, within the link's
// bounded waits, and the voice record is never written beyond its 64 bytes.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/link.h"
#include "tests/support/scripted.h"
#include "voiced/voiced.h"

namespace {

constexpr std::size_t kMaxInput = 512;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    Voiced_reset();
    Link = Link_settings{};
    Active_link = Link_state{};
    Scripted_device dev = Scripted_mpu(0x330);
    for (uint8_t c : {0xFF, 0x32, 0x3F}) dev.replies.push_back({0x331, c, 0, {0xFE}});
    Scripted_install(dev);
    FUZZ_CHECK(Link_init(kVoiceEditorRebootWaits) == nullptr);
    dev.replies.clear();
    // The reply comes once the request (the second message of Get_voice) has been sent.
    dev.replies.push_back({0x330, 0xF7, 2, std::vector<uint8_t>(data, data + size)});
    bool checksum_ok = false;
    const char* message = nullptr;
    if (!Get_voice(1, &checksum_ok, &message)) FUZZ_CHECK(message != nullptr);
    Scripted_remove(dev);
    return 0;
}
