// fuzz_help.cpp: the help window on any help file, driven by any keys on the headless
// screen. The input is a help file and a key part; the key part's first byte is the category
// asked for (0: none), each further byte one of the keys the window knows. Every key is taken
// by the window (reopened while keys remain, as the help key would), a few Esc keys after them
// always close it, and nothing crashes or hangs.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/keyboard.h"
#include "ui/kit.h"

namespace {

constexpr std::size_t kMaxHelpFile = 4096;
// The keyboard ring holds 64 events: the keys and the closing Esc keys fit in it at once.
constexpr std::size_t kMaxKeys = 48;
constexpr int kClosingEscs = 8;
constexpr uint16_t kKeys[] = {kKeyEsc,  kKeyEnter, kKeyPgUp,  kKeyPgDn, kKeyUp,
                              kKeyDown, kKeyLeft,  kKeyRight, kKeyTab,  kKeyShiftTab,
                              kKeyF1,   'q',       ' '};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_start();
    Kit_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Fuzz_parts parts;
    if (!Fuzz_split(data, size, &parts) || parts.first_size > kMaxHelpFile ||
        parts.second_size < 1 || parts.second_size > kMaxKeys + 1)
        return 0;
    const std::string path = Fuzz_file("CADNZ.HLP");
    Fuzz_write(path, parts.first, parts.first_size);
    Close_all_windows();
    Kbd_flush();
    while (Restore_help_category() == 0) {}
    Set_help(path.c_str(), kKeyF1, 0x2E, 0x2F, 0x2F, 0xF2);
    Set_help_category(parts.second[0]);

    const std::size_t keys = parts.second_size - 1;
    const uint32_t dropped = Kbd_counters().dropped;
    for (std::size_t i = 0; i < keys; ++i)
        Kbd_push(Key_press(kKeys[parts.second[1 + i] % (sizeof kKeys / sizeof kKeys[0])]));
    for (int i = 0; i < kClosingEscs; ++i) Kbd_push(Key_press(kKeyEsc));
    const uint32_t start = Kbd_counters().taken;
    FUZZ_CHECK(Kbd_counters().dropped == dropped);
    for (;;) {
        const uint32_t before = Kbd_counters().taken;
        Show_help();
        const uint32_t taken = Kbd_counters().taken;
        FUZZ_CHECK(taken > before);  // the window never closes without a key
        if (taken - start >= keys) break;
    }
    FUZZ_CHECK(Help_category() == parts.second[0]);
    FUZZ_CHECK(Close_window() != 0);  // the help window is closed: no window is left open
    return 0;
}
