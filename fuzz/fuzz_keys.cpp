// fuzz_keys.cpp: the terminal key decoder on any bytes. The bytes decoded in one piece and
// the same bytes cut in two at any place (an incomplete sequence kept for the next call, as
// the terminal backend keeps it) give the same events.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/keyboard.h"

namespace {

constexpr std::size_t kMaxInput = 1024;

bool Same(const Input_event& a, const Input_event& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Input_event::Kind::key) return a.key == b.key;
    return a.buttons == b.buttons && a.row == b.row && a.col == b.col;
}

// Decodes `bytes` as the backend does: what a call leaves is put before the next piece.
std::vector<Input_event> Decode(const std::vector<uint8_t>& bytes, std::size_t cut) {
    std::vector<Input_event> events;
    std::vector<uint8_t> pending(bytes.begin(), bytes.begin() + long(cut));
    const std::size_t used = Decode_terminal_input(pending.data(), pending.size(), false, events);
    FUZZ_CHECK(used <= pending.size());
    pending.erase(pending.begin(), pending.begin() + long(used));
    pending.insert(pending.end(), bytes.begin() + long(cut), bytes.end());
    std::size_t at = 0;
    while (at < pending.size()) {
        const std::size_t n = Decode_terminal_input(pending.data() + at, pending.size() - at, true, events);
        FUZZ_CHECK(n > 0 && n <= pending.size() - at);
        at += n;
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    // The first byte chooses the cut; the rest is what the terminal sent.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    const std::vector<Input_event> whole = Decode(bytes, bytes.size());
    const std::vector<Input_event> cut_in_two = Decode(bytes, cut);
    FUZZ_CHECK(whole.size() == cut_in_two.size());
    for (std::size_t i = 0; i < whole.size(); ++i) FUZZ_CHECK(Same(whole[i], cut_in_two[i]));
    return 0;
}
