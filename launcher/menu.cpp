// menu.cpp: the launcher's main menu, a one-row bar under the title band.
#include "launcher/launcher.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace {

constexpr int kExitResult = 1;

// Items in bar order: text, column in the menu window, letter, help category, action
// (EXit has none: choosing it ends the menu).
struct Main_item {
    const char* text;
    int col;
    char letter;
    uint16_t help;
    void (*action)();
};
constexpr Main_item kMainItems[] = {
    {" Music Editor ", 5, 'M', 1, Music_editor},
    {" Voice Editor ", 24, 'V', 2, Voice_editor},
    {" Play ", 43, 'P', 3, Play},
    {" Gateway ", 54, 'G', 4, Gateway},
    {" EXit ", 68, 'X', 5, nullptr},
};

constexpr uint8_t kItemAttr = 0x1F, kLetterAttr = 0x1E, kBarAttr = 0xF1;

}  // namespace

void Main_menu() {
    Menu menu;
    Menu_begin(menu, 6, 1, 6, 78, kBoxNone, kItemAttr, kItemAttr, nullptr);
    for (const Main_item& item : kMainItems)
        Menu_item_add(menu, 0, item.col, item.text, item.letter, item.action ? 0 : kExitResult,
                      0, item.action, 0, item.help);
    Menu_end(menu, 0, kMenuHorizontal, kItemAttr, kLetterAttr, kBarAttr);
    // Only EXit ends the menu; with the Esc flag off nothing else returns.
    while (Menu_run(menu) != kExitResult) {
    }
}
