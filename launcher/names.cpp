// names.cpp: score and play list names of the launcher: the play list file name, play list
// lines read in pieces of 99 characters, and the 64-character name buffers they land in.
#include <cctype>
#include <cstring>

#include "launcher/launcher.h"
#include "platform/dos.h"

bool Play_list_file_name(const char* list_name, char* out, std::size_t size) {
    const std::string name = Dos_default_extension(list_name, ".PGM");
    if (name.size() + 1 > size) return false;
    std::memcpy(out, name.c_str(), name.size() + 1);
    return true;
}

bool Read_play_list_line(std::FILE* file, char* line) {
    return std::fgets(line, int(kPlayListLineLength + 1), file) != nullptr;
}

// Upper-cases `length` characters of `text` into `name`; false when they do not fit.
static bool Copy_name(const char* text, std::size_t length, char* name) {
    if (length > kNameLength) return false;
    for (std::size_t i = 0; i < length; ++i)
        name[i] = char(std::toupper(static_cast<unsigned char>(text[i])));
    name[length] = '\0';
    return true;
}

bool Play_list_entry(const char* line, char* name) {
    std::size_t length = std::strlen(line);
    // Only a line end goes: the last line of a file without one keeps its last character.
    if (length > 0 && line[length - 1] == '\n') --length;
    // Blanks around a name belong to no file name: "  DUET  " is DUET, and a line of blanks is
    // an empty line.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (length > 0 && blank(line[length - 1])) --length;
    std::size_t start = 0;
    while (start < length && blank(line[start])) ++start;
    return Copy_name(line + start, length - start, name);
}

bool Set_name(const char* text, char* name) { return Copy_name(text, std::strlen(text), name); }

void Name_without_blanks(const char* text, char* out) {
    std::size_t length = strnlen(text, kNameLength), start = 0;
    while (length > 0 && text[length - 1] == ' ') --length;
    // A blank typed before the name (the first key replaces the old text) is no part of it.
    while (start < length && text[start] == ' ') ++start;
    std::memcpy(out, text + start, length - start);
    out[length - start] = '\0';
}

bool Has_wildcard(const char* text) { return std::strpbrk(text, "*?") != nullptr; }
