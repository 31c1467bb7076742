// score.cpp: score_music, the command interpreter of the score language: the settings in
// effect, the note buffers of the measure being written, the part table, and the list of
// measure records (one exactly sized block per measure).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "compiler/compiler.h"
#include "compiler/reader.h"
#include "platform/dos.h"

namespace {

struct PartEntry {
    MeasureRecord* first;   // null: the part has no measures
    uint16_t count;         // its measures, consecutive in the list
};

enum class Direction : uint8_t { none, up, down };

constexpr int kNoteLimit = 255;   // notes of one instrument in one measure

// The settings of one scoring run, in the order of their definition, with their start values.
struct Compiler {
    uint8_t instrument = 1;   // 1..8; the arrays below are indexed by instrument - 1
    uint8_t part = 0;         // 0 is the anonymous part
    bool content = false;     // the measure being written is to be stored
    uint8_t note_count[8] = {};
    Note_entry notes[8][kNoteLimit];
    uint16_t attr = Set_field(0, kAttrDenominator, 1);
    Direction direction = Direction::none;
    bool down_mode = false;
    bool swap_mode = false;
    uint8_t loudness[8] = {8, 8, 8, 8, 8, 8, 8, 8};
    int8_t shift[8] = {};
    int8_t transposition = 0;
    uint8_t key_kind = 0, key_count = 0;   // C major
    uint8_t pending_key_kind = 0, pending_key_count = 0;
    bool key_immediate = true;             // on at the score's start and every part start
    uint8_t configuration = 10, pending_configuration = 10;   // 10: the built-in default
    bool configuration_given = false;      // the first `!` acts at once
    uint8_t pan_pattern = 0;
    uint8_t options = 0;
    uint8_t beat = 4;
    uint8_t tempo = 192;
    uint8_t voice[8] = {3, 3, 3, 3, 3, 3, 3, 3};   // letter D
    uint8_t channel[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    Score_position measure_start{1, 1};
    Score_position command{1, 1};          // of the last M, P or R
    PartEntry parts[256] = {};
};
Compiler C;

// The measure list, handed on to resolution and playing; lives until Free_measures.
struct Measure_list_state {
    MeasureRecord* head = nullptr;
    MeasureRecord* tail = nullptr;
};
Measure_list_state List;

void Append(MeasureRecord* m) {
    m->next = nullptr;
    if (List.tail)
        List.tail->next = m;
    else
        List.head = m;
    List.tail = m;
}

int Current() { return C.instrument - 1; }

// A position in the measure record's 16 bits, held at 65535 beyond them.
uint16_t Position_16(uint32_t value) { return uint16_t(value > 0xFFFF ? 0xFFFF : value); }

void store_note(char c) {
    uint16_t word = 0;
    if (c == '$') {
        word = Set_field(word, kNoteRest, 1);
    } else {
        int degree = c <= '9' ? c - '0' : c - 'A' + 10;
        if (C.direction == Direction::down || (C.down_mode && C.direction != Direction::up))
            degree = -degree;
        word = Set_field(word, kNoteDegree, static_cast<unsigned>(degree));
    }
    C.direction = Direction::none;
    const int i = Current();
    word = Set_field(word, kNoteLoudness, C.loudness[i]);
    if (C.note_count[i] == kNoteLimit) Fatal_error("Measure exceeds note limit.");
    C.attr = Set_field(C.attr, kAttrSwap, C.swap_mode);
    C.notes[i][C.note_count[i]++] = Note_entry{word, C.attr};
    C.content = true;
}

// The last entry of the current instrument in the measure being written, which `&`, `#` and
// `%` mark and the articulation events split; there must be one.
Note_entry& Last_entry(const char* none_message) {
    const int i = Current();
    if (C.note_count[i] == 0) Fatal_error(none_message);
    return C.notes[i][C.note_count[i] - 1];
}

void Accidental(Word_field field, bool wrap_count) {
    Note_entry& e = Last_entry("Accidental with no note before it.");
    // Counts run 0..3; a fourth mark wraps to 0.
    e.note = Set_field(e.note, field, wrap_count ? Get_field(e.note, field) + 1 : 1);
}

void Articulation(Word_field field) {
    Last_entry("Articulation with no note before it.");
    C.attr = Set_field(C.attr, field, 1);
    store_note('$');
    C.attr = Set_field(C.attr, field, 0);
}

void Duration(unsigned denominator) { C.attr = Set_field(0, kAttrDenominator, denominator); }

void end_measure() {
    if (C.content) {
        // The part's count of measures is 16 bits in the part table: one more would wrap and
        // leave the part's first measures without their beat and tempo.
        if (C.parts[C.part].count == UINT16_MAX) Fatal_error("Part exceeds 65535 measures.");
        unsigned total = 0;
        for (uint8_t n : C.note_count) total += n;
        const size_t size = sizeof(MeasureRecord) + sizeof(Note_entry) * total;
        auto* m = static_cast<MeasureRecord*>(std::malloc(size));
        if (!m) Fatal_error("Insufficient memory to score music.");
        *m = MeasureRecord{};
        m->size = static_cast<uint16_t>(size);
        m->line = Position_16(C.measure_start.line);
        m->column = Position_16(C.measure_start.column);
        m->key_kind = C.key_kind;
        m->key_count = C.key_count;
        C.key_kind = C.pending_key_kind;
        C.key_count = C.pending_key_count;
        m->configuration = C.configuration;
        C.configuration = C.pending_configuration;
        m->pan_pattern = C.pan_pattern;
        std::memcpy(m->shift, C.shift, sizeof m->shift);
        m->transposition = C.transposition;
        m->options = C.options;
        Note_entry* notes = Measure_notes(m);
        unsigned start = 0;   // in notes; the record counts in 16-bit words, 2 a note
        for (int i = 0; i < 8; ++i) {
            m->note_count[i] = C.note_count[i];
            m->note_start[i] = static_cast<uint16_t>(2 * start);
            std::memcpy(notes + start, C.notes[i], sizeof(Note_entry) * C.note_count[i]);
            start += C.note_count[i];
        }
        Append(m);
        PartEntry& part = C.parts[C.part];
        if (!part.first) part.first = m;
        ++part.count;
        C.content = false;
    }
    C.measure_start = C.command;
    C.instrument = 1;
    std::memset(C.note_count, 0, sizeof C.note_count);
}

void begin_part(unsigned n) {
    C.key_immediate = true;
    end_measure();
    // The part's values in effect at its end hold for all of its measures.
    const PartEntry& ending = C.parts[C.part];
    MeasureRecord* m = ending.first;
    for (unsigned k = 0; k < ending.count; ++k, m = m->next) {
        m->beat = C.beat;
        m->tempo = C.tempo;
        std::memcpy(m->voice, C.voice, sizeof m->voice);
        std::memcpy(m->channel, C.channel, sizeof m->channel);
    }
    if (n != 0 && C.parts[n].first) Fatal_error("Duplicate part number.");
    C.parts[n] = PartEntry{};
    C.part = static_cast<uint8_t>(n);
}

// Copies of part n's records, positioned at the R, become the anonymous part.
void repeat_part(unsigned n) {
    begin_part(0);
    const PartEntry source = C.parts[n];
    if (!source.first) Fatal_error("Repeated part not found.");
    PartEntry& copies = C.parts[0];
    copies.count = source.count;
    const MeasureRecord* m = source.first;
    for (unsigned k = 0; k < source.count; ++k) {
        const MeasureRecord* following = m->next;
        auto* copy = static_cast<MeasureRecord*>(std::malloc(m->size));
        if (!copy) Fatal_error("Insufficient memory to score music file.");
        std::memcpy(copy, m, m->size);
        copy->line = Position_16(C.command.line);
        copy->column = Position_16(C.command.column);
        Append(copy);
        if (!copies.first) copies.first = copy;
        m = following;
    }
}

void u() {
    char c;
    if (!get_char(&c)) Fatal_error("u(): Unexpected EOF.");
    int sign = -1;   // U5 lowers like U-5
    if (c == '+')
        sign = 1;
    else if (c != '-')
        Push_back(c);
    C.shift[Current()] = static_cast<int8_t>(sign * static_cast<int>(get_1_hex()));
    C.content = true;
}

void key_signature() {
    const unsigned count = get_1_hex();
    // The key signature table has rows for 0..7 accidentals only.
    if (count > 7) Fatal_error("Key signature count not 0-7.");
    C.pending_key_count = static_cast<uint8_t>(count);
    char c;
    if (!get_char(&c)) Fatal_error("key_signature(): Unexpected EOF.");
    if (c == '&')
        C.pending_key_kind = 0;
    else if (c == '#')
        C.pending_key_kind = 1;
    else
        Fatal_error("Expected & or # not found.");
    if (C.key_immediate) {
        C.key_kind = C.pending_key_kind;
        C.key_count = C.pending_key_count;
        C.key_immediate = false;
    }
}

void time_signature() {
    char c;
    if (!get_char(&c)) Fatal_error("time_signature(): Unexpected EOF.");
    switch (c) {
    case 'H': C.beat = 2; break;
    case 'Q': C.beat = 4; break;
    case 'I': C.beat = 8; break;
    case 'S': C.beat = 16; break;
    case 'T': C.beat = 32; break;
    default: Fatal_error("Time signature value not H, Q, I, S or T.");
    }
    C.content = true;
}

void Tempo() {
    const unsigned value = get_2_hex();
    // A tempo value of 0 would give a beat of no length and no tick base.
    if (value == 0) Fatal_error("Tempo value 00 not allowed.");
    C.tempo = static_cast<uint8_t>(value);
    C.content = true;
}

void Configuration() {
    char c;
    if (!get_char(&c)) Fatal_error("!: Unexpected EOF.");
    if (c < '0' || c > '9') Fatal_error("Configuration specified not 0-9.");
    C.pending_configuration = static_cast<uint8_t>(c - '0');
    if (!C.configuration_given) C.configuration = C.pending_configuration;
    C.configuration_given = true;
}

// One digit of 5 or more is the pattern; a smaller digit takes a second one only when a
// hexadecimal digit follows at once (Z3 then a blank is 3, Z3A is 0x3A).
void z() {
    const unsigned first = get_1_hex();
    unsigned value = first;
    if (first < 5) {
        Raw_mode(true);
        char c;
        if (!get_char(&c)) Fatal_error("z(): Unexpected EOF.");
        Push_back(c);
        Raw_mode(false);
        if (Is_hex_digit(c)) {
            value = first << 4 | get_1_hex();
            if (value > 0x45) Fatal_error("Invalid value for Z.");
        }
    }
    C.pan_pattern = static_cast<uint8_t>(value);
}

void Options() {
    switch (get_1_hex()) {
    case 0: C.options = 0; break;
    case 1: C.options |= 1; break;
    case 2: C.options |= 2; break;
    default: Fatal_error("Option specified invalid.");
    }
}

void Voice_letter() {
    char c;
    if (!get_char(&c)) Fatal_error("Y: Unexpected EOF.");
    if (c < 'A' || c > 'Z') Fatal_error("Voice specified not A-Z.");
    C.voice[Current()] = static_cast<uint8_t>(c - 'A');
    C.content = true;
}

void Measure_end() {
    C.command = Reader_position;
    end_measure();
    // Skip the measure label: everything up to and including the next blank or newline.
    Raw_mode(true);
    char c;
    do {
        if (!get_char(&c)) Fatal_error("M: Unexpected EOF.");
    } while (!Is_blank(c) && c != '\n');
    Raw_mode(false);
    C.options &= static_cast<uint8_t>(~2u);
    C.instrument = 1;
}

// The part number must follow P at once; P and a blank start the anonymous part.
void Part_start() {
    C.command = Reader_position;
    Raw_mode(true);
    char c;
    if (!get_char(&c)) Fatal_error("P: Unexpected EOF.");
    Raw_mode(false);
    if (Is_blank(c)) {
        begin_part(0);
        return;
    }
    Push_back(c);
    begin_part(get_2_hex());
}

void Repeat() {
    C.command = Reader_position;
    repeat_part(get_2_hex());
}

void Command(char c) {
    switch (c) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
    case '9': case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
    case '$': store_note(c); break;
    case '+': C.direction = Direction::up; break;
    case '-': C.direction = Direction::down; break;
    case '@': C.down_mode = true; C.swap_mode = false; break;
    case '_': C.swap_mode = true; C.down_mode = false; break;
    case '*': C.down_mode = false; C.swap_mode = false; break;
    case '&': Accidental(kNoteFlats, true); break;
    case '#': Accidental(kNoteSharps, true); break;
    case '%': Accidental(kNoteNatural, false); break;
    case 'W': Duration(1); break;
    case 'H': Duration(2); break;
    case 'Q': Duration(4); break;
    case 'I': Duration(8); break;
    case 'S': Duration(16); break;
    case 'T': Duration(32); break;
    case 'X': Duration(64); break;
    case '.': C.attr = Set_field(C.attr, kAttrDots, Get_field(C.attr, kAttrDots) + 1); break;
    case ':': C.attr = Set_field(C.attr, kAttrTriplet, 1); break;
    case ',': Articulation(kAttrHalfSplit); break;
    case ';': Articulation(kAttrQuarterSplit); break;
    case '\'': Articulation(kAttrGap); break;
    case '"': Articulation(kAttrDoubleGap); break;
    case 'L': C.loudness[Current()] = static_cast<uint8_t>(get_1_hex()); break;
    case 'V': {
        const unsigned v = get_1_hex();
        if (v < 1 || v > 8) Fatal_error("Invalid voice specified.");
        C.instrument = static_cast<uint8_t>(v);
        break;
    }
    case 'Y': Voice_letter(); break;
    case 'U': u(); break;
    case '<': C.transposition = static_cast<int8_t>(-static_cast<int>(get_1_hex())); break;
    case '>': C.transposition = static_cast<int8_t>(get_1_hex()); break;
    case 'K': key_signature(); break;
    case 'N': time_signature(); break;
    case '=': Tempo(); break;
    case '!': Configuration(); break;
    case 'Z': z(); break;
    case 'O': Options(); break;
    case '~':
        for (uint8_t& channel : C.channel) channel = static_cast<uint8_t>(get_1_hex());
        C.content = true;
        break;
    case 'M': Measure_end(); break;
    case 'P': Part_start(); break;
    case 'R': Repeat(); break;
    case 'J': j(); break;
    case '{': Sysex(); break;
    case '(': Open_reiteration(); break;
    case ')': Close_reiteration(); break;
    case '/': Skip_comment(); break;
    case '\n': break;
    default: {
        char text[48];
        std::snprintf(text, sizeof text, "Invalid character found, X'%02X'.",
                      static_cast<unsigned>(static_cast<uint8_t>(c)));
        Fatal_error(text);
    }
    }
}

// The score file with its stream buffer, closed on every way out of score_music.
struct Score_file {
    std::FILE* stream = nullptr;
    char* buffer = nullptr;
    ~Score_file() { Close(); }
    void Close() {
        if (stream) std::fclose(stream);
        std::free(buffer);
        stream = nullptr;
        buffer = nullptr;
    }
    // 16384 bytes, else 1024 bytes less each time down to 1024, else the default buffering.
    void Set_buffer() {
        for (size_t size = 16384; size >= 1024; size -= 1024) {
            buffer = static_cast<char*>(std::malloc(size));
            if (buffer && std::setvbuf(stream, buffer, _IOFBF, size) == 0) return;
            std::free(buffer);
            buffer = nullptr;
        }
    }
};

}  // namespace

MeasureRecord* score_music(const char* path, const uint8_t channel_map[8]) {
    Free_measures();
    C = Compiler{};
    Working_bank = kDefaultBank;
    if (channel_map) std::memcpy(C.channel, channel_map, sizeof C.channel);
    Reader_start(nullptr);

    // The reader echoes the first lines of the score to the display that shows this title.
    if (Run_display.scoring)
        Run_display.scoring((std::string("[ Scoring: ") + Dos_base_name(path) + " ]").c_str());

    // A directory opens for reading here but reads as an empty score: it is no score file.
    Score_file file;
    std::error_code ec;
    if (!std::filesystem::is_directory(Dos_resolve(path), ec)) file.stream = Dos_fopen(path, "rt");
    if (!file.stream) Fatal_error("Music file not found.");
    file.Set_buffer();
    Reader_start(file.stream);

    Bios_data& bios = Bios();
    char c;
    while (get_char(&c)) {
        if (Stop_test(bios)) break;
        Command(c);
    }
    file.Close();
    begin_part(0);
    return List.head;
}

MeasureRecord* Measure_list() { return List.head; }

Score_display Run_display;

void Free_measures() {
    for (MeasureRecord* m = List.head; m;) {
        MeasureRecord* following = m->next;
        std::free(m);
        m = following;
    }
    List = Measure_list_state{};
    // The part table pointed into the list.
    for (PartEntry& part : C.parts) part = PartEntry{};
}
