// help_state.cpp: the kit's help state: the registered help file, key and attributes, the
// current help category and the save stack of categories.
#include <cctype>
#include <cstring>

#include "ui/kit.h"

namespace {

// Keeps one shared record that Set_help fills and Show_help reads through Help, with categories
// saved and restored last in, first out.
constexpr int kSaveDepth = 20;

struct Help_state {
    Help_setup setup{};
    uint16_t category = 0;
    uint16_t saved[kSaveDepth];
    int depth = 0;
};

Help_state help;

}  // namespace

void Set_help(const char* path, uint16_t key, uint8_t window_attr, uint8_t text_attr, uint8_t xref_attr,
              uint8_t select_attr) {
    // An empty path means no earlier registration; otherwise a changed key must be released, or
    // the old one would still open the help.
    if (help.setup.path[0] && help.setup.key != key) Remove_hot_key(help.setup.key);
    size_t n = std::strlen(path);
    // An overlong path is cut, leaving room for the NUL.
    if (n >= sizeof help.setup.path) n = sizeof help.setup.path - 1;
    for (size_t i = 0; i < n; ++i) help.setup.path[i] = char(std::toupper(uint8_t(path[i])));
    help.setup.path[n] = '\0';
    help.setup.key = key;
    help.setup.window_attr = window_attr;
    help.setup.text_attr = text_attr;
    help.setup.xref_attr = xref_attr;
    help.setup.select_attr = select_attr;
    Set_hot_key(key, Show_help);
}

const Help_setup& Help() { return help.setup; }

void Set_help_category(uint16_t category) { help.category = category; }
uint16_t Help_category() { return help.category; }

int Save_help_category() {
    // A 21st save stores nothing, so a matching restore would pop an older category.
    if (help.depth == kSaveDepth) return -1;
    help.saved[help.depth++] = help.category;
    return 0;
}

int Restore_help_category() {
    if (help.depth == 0) return -1;
    help.category = help.saved[--help.depth];
    return 0;
}

// Peeks without popping; Show_help falls back on this when the current category is 0.
uint16_t Saved_help_category() { return help.depth ? help.saved[help.depth - 1] : 0; }
