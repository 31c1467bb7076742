// jrecord.cpp: the J record of the score language: configurations sent to the synthesizer,
// voices into the working voice bank (as hexadecimal text, from files, from partials) and
// MIDI program numbers into the voice map.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "compiler/compiler.h"
#include "compiler/reader.h"
#include "link/link.h"
#include "platform/dos.h"
#include "sound/sound.h"

namespace {

constexpr std::size_t kNameLimit = 65;   // characters of a file name read from the score

// `size` bytes of hexadecimal text, two digits a byte, high digit first. Raw mode: no blank or
// line break may stand among the digits.
void Hex_bytes(uint8_t* dest, std::size_t size) {
    Raw_mode(true);
    for (std::size_t i = 0; i < size; ++i) dest[i] = uint8_t(get_2_hex());
    Raw_mode(false);
}

// The file name after the type character: raw mode, ended by a blank or a newline (consumed),
// at most kNameLimit characters; what follows a longer name is read as commands. The first
// `size` bytes of the file (fewer when it is shorter) go into `dest`. A file that cannot be
// opened is reported at the name: the type's line, the column of the name's first character
// (of the type character when the name is empty).
void Load_file(uint8_t* dest, std::size_t size, const char* extension, const char* eof_message,
               const char* missing_message) {
    Score_position at = Reader_position;
    std::string name;
    Raw_mode(true);
    for (;;) {
        char c;
        if (!get_char(&c)) Fatal_error(eof_message);
        if (Is_blank(c) || c == '\n') break;
        if (name.empty()) at.column = Reader_position.column;
        name += c;
        if (name.size() == kNameLimit) break;
    }
    Raw_mode(false);
    const std::string file = Dos_default_extension(name, extension);
    // A directory opens for reading here but holds no bytes: it is no file either.
    std::error_code ec;
    if (std::filesystem::is_directory(Dos_resolve(file), ec) || Read_record(file, dest, size) < 0) {
        Reader_position = at;
        Fatal_error(missing_message);
    }
}

// Registers 0..9: the record is sent at once as configuration `n` to a synthesizer that takes
// the FB-01 messages, and dropped otherwise. A file shorter than 160 bytes leaves the rest as
// in a new configuration record.
void Configuration_record(uint8_t n) {
    char type;
    if (!get_char(&type)) Fatal_error("j()/2: Unexpected EOF.");
    Configuration c = New_configuration();
    if (type == '*')
        Hex_bytes(c.bytes, sizeof c.bytes);
    else if (type == 'F')
        Load_file(c.bytes, sizeof c.bytes, ".CFG", "j()/3: Unexpected EOF.",
                  "Configuration file not found.");
    else
        Fatal_error("j(): Register type is invalid.");
    if (Link.fb01_messages) Fatal_if(Put_configuration(n, c.bytes));
}

// Type N: a decimal number 1..128 right after the N, ended by a blank, a newline or the end of
// the file; the letter's program is the number - 1. An out-of-range number is reported at its
// last digit (at the N when it has none).
void Voice_number(int letter) {
    Score_position last = Reader_position;
    unsigned number = 0;   // held at 129 once above the range, so that it cannot wrap
    bool digits = false;
    Raw_mode(true);
    for (;;) {
        char c;
        if (!get_char(&c)) {
            if (!digits) Fatal_error("j(): Unexpected EOF.");
            break;
        }
        if (c >= '0' && c <= '9') {
            number = std::min(number * 10 + unsigned(c - '0'), 129u);
            digits = true;
            last = Reader_position;
            continue;
        }
        if (Is_blank(c) || c == '\n') break;
        Fatal_error("j(): 'N' type J invalid.");
    }
    Raw_mode(false);
    if (number < 1 || number > 128) {
        Reader_position = last;
        Fatal_error("j(): 'N' type J invalid.");
    }
    Link.voice_map[letter] = uint8_t(number - 1);
}

// Types R and S: eight partial amplitudes and the level factor, one hexadecimal digit each,
// blanks allowed between them. Letters A..E start again from the template in slot 27; the
// other letters build on the voice their slot holds.
void Partials_voice(int letter) {
    uint8_t* voice = Bank_slot(Working_bank, letter + 1);
    if (letter < 5) std::memcpy(voice, Bank_slot(Working_bank, kTemplateSlot), kVoiceSize);
    uint8_t amplitude[8];
    for (uint8_t& a : amplitude) a = uint8_t(get_1_hex());
    Apply_partials(voice, amplitude, get_1_hex());
}

// Registers A..Z: the letter's slot in the working bank (letter index 0..25 is slot 1..26).
void Voice_record(int letter) {
    char type;
    if (!get_char(&type)) Fatal_error("j()/4: Unexpected EOF.");
    uint8_t* voice = Bank_slot(Working_bank, letter + 1);
    switch (type) {
    case '*': {
        uint8_t bytes[kVoiceSize];
        Hex_bytes(bytes, sizeof bytes);
        // The record's line must end right after its 128 digits.
        Raw_mode(true);
        char c;
        if (!get_char(&c)) Fatal_error("j()/6: Unexpected EOF.");
        Raw_mode(false);
        if (c != '\n') Fatal_error("Invalid text type J parameter.");
        std::memcpy(voice, bytes, sizeof bytes);
        break;
    }
    case 'F':
        Load_file(voice, kVoiceSize, ".VCE", "j()/5: Unexpected EOF.", "Voice file not found.");
        break;
    case 'N': Voice_number(letter); break;
    case 'R':
    case 'S': Partials_voice(letter); break;
    case 'T': get_1_hex(); break;   // read and without effect
    default: Fatal_error("j(): Register type is invalid.");
    }
}

}  // namespace

void j() {
    char reg;
    if (!get_char(&reg)) Fatal_error("j()/1: Unexpected EOF.");
    if (reg >= '0' && reg <= '9')
        Configuration_record(uint8_t(reg - '0'));
    else if (reg >= 'A' && reg <= 'Z')
        Voice_record(reg - 'A');
    else
        Fatal_error("j(): Register number is invalid.");
}
