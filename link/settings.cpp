// settings.cpp: the link settings from the environment: which synthesizer, which interface
// and port, and for ordinary MIDI synthesizers the start channel map and voice map.
#include <cctype>
#include <cstdlib>
#include <string>

#include "link/link.h"
#include "platform/dos.h"

Link_settings Link;

namespace {

// The variable's value, upper-cased; false when unset.
bool Env_upper(const char* name, std::string* value) {
    const char* raw = Dos_getenv(name);
    if (!raw) return false;
    value->clear();
    for (const char* p = raw; *p; ++p) value->push_back(char(std::toupper((unsigned char)*p)));
    return true;
}

int Hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// MIDI-PORT as the "%X" conversion reads it (blanks, an optional sign and 0X prefix, hex
// digits); a value that does not convert, or is no 16-bit port, leaves the port as it is.
void Read_port(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    unsigned long port = std::strtoul(start, &end, 16);
    if (end != start && port <= 0xFFFF) Link.mpu_port = uint16_t(port);
}

// DEFAULT-MAP: exactly 8 hex digits, the channels of instruments 1 to 8.
bool Read_channel_map(const std::string& text) {
    if (text.size() != 8) return false;
    uint8_t map[8];
    for (int k = 0; k < 8; ++k) {
        int d = Hex_digit(text[k]);
        if (d < 0) return false;
        map[k] = uint8_t(d);
    }
    for (int k = 0; k < 8; ++k) Link.channel_map[k] = map[k];
    return true;
}

// DEFAULT-VOICES: up to 26 decimal numbers 0..128 separated by commas (empty fields skipped);
// entry k gives voice letter A+k the program number - 1. Entries after the 26th are ignored.
bool Read_voice_map(const std::string& text) {
    int entry = 0;
    size_t pos = 0;
    while (pos <= text.size() && entry < 26) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string field = text.substr(pos, comma - pos);
        pos = comma + 1;
        if (field.empty()) continue;
        int number = 0;
        for (char c : field) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + (c - '0');
            if (number > 128) return false;
        }
        // Entry 0 would ask for program -1, which is no MIDI data byte: it keeps program 0.
        Link.voice_map[entry++] = uint8_t(number > 0 ? number - 1 : 0);
    }
    return true;
}

}  // namespace

bool Read_link_settings(const char** message, bool with_maps) {
    Link = Link_settings{};
    *message = nullptr;
    std::string value;

    if (Env_upper("MIDI-SYNTHESIZER", &value)) {
        if (value == "MFC") {
            Link.fb01_messages = true;
            Link.card_synthesizer = true;
            Link.interface = Interface::music_card;
            return true;
        }
        if (value == "FB-01") Link.fb01_messages = true;
    }

    if (Env_upper("MIDI-INTERFACE", &value)) {
        if (value == "MPU") {
            Link.interface = Interface::mpu401;
            if (Env_upper("MIDI-PORT", &value)) Read_port(value);
        } else if (value == "MFC") {
            Link.interface = Interface::music_card;
        } else {
            *message = "Specified MIDI-INTERFACE invalid.";
            return false;
        }
    }

    // An FB-01-compatible synthesizer takes its channels and voices from the score.
    if (!with_maps || Link.fb01_messages) return true;
    if (Env_upper("DEFAULT-MAP", &value) && !Read_channel_map(value)) {
        *message = "Default Channel map invalid.";
        return false;
    }
    if (Env_upper("DEFAULT-VOICES", &value) && !Read_voice_map(value)) {
        *message = "Default voice invalid.";
        return false;
    }
    return true;
}
