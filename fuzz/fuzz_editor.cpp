// fuzz_editor.cpp: the score editor's load, edit keys, undo and save on any text and keys.
// The input is a score's text and a key part, each byte of which is one key of the edit mode
// (the first 22 values the cursor, line and block keys, undo and redo, the others the
// character typed). The text is loaded into the line store, edited with the keys and saved;
// that file loaded and saved again gives the same bytes; every step undone gives the loaded
// text's bytes, and those steps made again the edited text's. Messages the keys bring up are
// answered at once.
#include <cstdint>
#include <string>

#include "editor/editor.h"
#include "fuzz/fuzz_support.h"
#include "platform/keyboard.h"
#include "ui/kit.h"

namespace {

constexpr std::size_t kMaxText = 4096, kMaxKeys = 512;
constexpr uint16_t kEditKeys[] = {
    kKeyLeft, kKeyRight, kKeyUp, kKeyDown, kKeyEnter, kKeyBackspace, kKeyDel,
    kKeyIns,  0x4838,    0x5032, 0x5230,   0x532E,    kKeyPgUp,      kKeyPgDn,
    kKeyHome, kKeyEnd,   0x4737, 0x4F31,   kKeyTab,   kKeyShiftTab,   // Shift+Up .. Shift+End
    0x2C1A,   0x1519};                                               // Ctrl+Z, Ctrl+Y
constexpr std::size_t kEditKeyCount = sizeof kEditKeys / sizeof kEditKeys[0];

// A message waits for a key: one is queued before each step, what is left is dropped after.
void Answer_messages() {
    Queue_key(' ');
}
void Drop_answers() {
    while (Key_waiting()) Read_key();
}

// The editor's screen and the text of `name`, as the program starts.
void Start(const std::string& name) {
    Free_text();
    Close_all_windows();
    Editor_reset();
    Open_text_window();
    Open_title_window(name.c_str());
    Answer_messages();
    FUZZ_CHECK(Load(name.c_str()));
    Drop_answers();
}

void Save_to(const std::string& name) {
    Answer_messages();
    FUZZ_CHECK(Save(name.c_str(), true));
    Drop_answers();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_start();
    Set_esc_flag(false);
    Kit_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Fuzz_parts parts;
    if (!Fuzz_split(data, size, &parts) || parts.first_size > kMaxText ||
        parts.second_size > kMaxKeys)
        return 0;
    const std::string source = Fuzz_file("SOURCE.CDZ"), loaded = Fuzz_file("LOADED.CDZ"),
                      first = Fuzz_file("FIRST.CDZ"), second = Fuzz_file("SECOND.CDZ"),
                      again = Fuzz_file("AGAIN.CDZ");
    Fuzz_write(source, parts.first, parts.first_size);
    Start(source);
    Save_to(loaded);
    for (std::size_t i = 0; i < parts.second_size; ++i) {
        const uint8_t b = parts.second[i];
        Answer_messages();
        Edit_key(b < kEditKeyCount ? kEditKeys[b] : b);
        Drop_answers();
    }
    Save_to(first);
    // Every step back (a beep ends the walk), then as many again: steps the keys undid
    // themselves stay undone.
    Undo_end_typing();
    int steps = 0;
    while (Undo()) ++steps;
    Save_to(again);
    FUZZ_CHECK(Fuzz_read(again) == Fuzz_read(loaded));
    for (int i = 0; i < steps; ++i) FUZZ_CHECK(Redo());
    Save_to(again);
    FUZZ_CHECK(Fuzz_read(again) == Fuzz_read(first));
    Start(first);
    Save_to(second);
    FUZZ_CHECK(Fuzz_read(first) == Fuzz_read(second));
    Free_text();
    Close_all_windows();
    return 0;
}
