// dialogs.cpp: blank trimming, the file-name prompt of each program with its pick list, and
// the range checks of form fields.
#include "ui/dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace {

constexpr uint8_t kPromptAttr = 0xF1, kPickEntryAttr = 0x1F, kPickBarAttr = 0xF1;
constexpr const char* kNamePicture =
    "'Filename: '????????????????????????????????????????????????????????????????";
constexpr const char* kNoFile = "No file was found to meet your selection criteria.";
constexpr const char* kChosenTooLong = "The chosen file's name is longer than 64 characters.";

// Screen places of the prompt and of its pick list, per program (top, left, bottom, right).
struct Prompt_place {
    int top, left, bottom, right, box;
    int pick_top, pick_bottom;  // the pick list spans columns 1 to 78
};
constexpr Prompt_place kPlaces[] = {
    {13, 1, 15, 78, kBoxSingle, 8, 23},  // voice editor
    {23, 1, 23, 78, kBoxNone, 8, 21},    // score editor
    {23, 1, 23, 78, kBoxNone, 8, 21},    // launcher
};

bool Has_wildcard(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}

bool All_blank(const char* text) {
    return text[std::strspn(text, " ")] == '\0';
}

// The chosen file's path for a 64-character name buffer: the full path, or when that is too
// long the path from the current directory; "" when neither fits.
std::string Fitting_path(const std::string& full) {
    if (full.size() <= std::size_t(kNameLength)) return full;
    std::error_code ec;
    std::string relative = std::filesystem::relative(full, ec).string();
    if (!ec && !relative.empty() && relative.size() <= std::size_t(kNameLength)) return relative;
    return "";
}

}  // namespace

void Trim(char* text) {
    std::size_t n = std::strlen(text);
    while (n > 1 && text[n - 1] == ' ') --n;
    text[n] = '\0';
}

bool File_prompt(Prompt_form form, char* name, uint16_t help_category, char* pattern) {
    const Prompt_place& place = kPlaces[int(form)];
    const int window = Open_window(place.top, place.left, place.bottom, place.right, place.box,
                                   kPromptAttr, kPromptAttr);
    Form prompt;
    Form_begin(prompt, kPromptAttr, kPromptAttr);
    Form_field_add(prompt, 0, 0, name, kNamePicture, kModeUpper, true, nullptr, {}, help_category);
    const int status = Form_run(prompt);
    Hide_cursor();
    if (window) Close_window();

    if (form != Prompt_form::voice_editor && pattern) std::memcpy(pattern, name, kNameLength + 1);
    if (status != 0 || All_blank(name)) return false;  // cancelled, or nothing entered

    if (Has_wildcard(name)) {
        char typed[kNameLength + 1];
        std::memcpy(typed, name, sizeof typed);
        Trim(typed);
        bool cancelled = false;
        const std::string picked = Pick_file(place.pick_top, 1, place.pick_bottom, 78, kBoxNone,
                                             kPickEntryAttr, kPickEntryAttr, kPickBarAttr, 0,
                                             typed, &cancelled);
        std::string chosen = Fitting_path(picked);
        // Esc in the list is the user giving up: no name, and no claim that nothing matched
        // (the score editor's name still becomes empty, as its callers expect).
        if (chosen.empty() && cancelled && form != Prompt_form::score_editor) return false;
        if (chosen.empty()) {
            // A file was chosen whose path does not fit the name: say so, rather than that
            // nothing matched.
            const char* why = picked.empty() ? kNoFile : kChosenTooLong;
            switch (form) {
                case Prompt_form::voice_editor:
                    Field_error(why);
                    break;
                case Prompt_form::score_editor:
                    if (!picked.empty()) Message_line(why, kErrorAttr);
                    name[0] = '\0';
                    break;
                case Prompt_form::launcher:
                    Message_line(why, kErrorAttr);
                    break;
            }
            return false;
        }
        std::snprintf(name, kNameLength + 1, "%s", chosen.c_str());
    }
    if (form == Prompt_form::voice_editor) Trim(name);
    return true;
}

int Range_check(const char* text, Field_bounds bounds) {
    // Decimal as the fields hold it: leading blanks, an optional sign, digits up to the first
    // other character; a blank field is 0.
    long value = std::strtol(text, nullptr, 10);
    if (value >= bounds.low && value <= bounds.high) return 0;
    char message[64];
    std::snprintf(message, sizeof message, "Valid Range: %ld ~ %ld", bounds.low, bounds.high);
    Field_error(message);
    return 1;
}
