// score_fixture.cpp: compiling score text for the compiler tests, and the measure dump.
#include "tests/compiler/score_fixture.h"

#include <cstdio>
#include <cstring>


namespace {

// Carries the message from Keep_error, called while scoring fails, to the catch block in Compile.
// It is file-wide because the reporter is a plain function pointer with no context argument.
std::string Last_error;

// The line and column arguments go unused because the formatted text already begins with them, as
// in "1/2 Sysex: Unexpected EOF."
void Keep_error(const char* formatted, uint32_t, uint32_t) { Last_error = formatted; }

std::string Note_text(Note_entry e) {
    std::string s;
    if (Get_field(e.note, kNoteRest)) {
        s.assign(1, '$');
        // A rest normally has degree bits of 0, so stray bits are made visible: a rest with degree
        // 3 and denominator 4 prints as $?3/4.
        if (Get_field(e.note, kNoteDegree)) {
            s += '?';
            s += std::to_string(Note_degree(e.note));
        }
    } else {
        s = std::to_string(Note_degree(e.note));
    }
    // The flats and sharps fields are counts used as repeat lengths, so 2 flats give && and 0 adds
    // nothing.
    s.append(Get_field(e.note, kNoteFlats), '&');
    if (Get_field(e.note, kNoteNatural)) s += '%';
    s.append(Get_field(e.note, kNoteSharps), '#');
    if (unsigned loud = Get_field(e.note, kNoteLoudness); loud != 8) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "L%X", loud);
        s += hex;
    }
    s += '/';
    s += std::to_string(Get_field(e.attr, kAttrDenominator));
    s.append(Get_field(e.attr, kAttrDots), '.');
    if (Get_field(e.attr, kAttrTriplet)) s += ':';
    if (Get_field(e.attr, kAttrHalfSplit)) s += ',';
    if (Get_field(e.attr, kAttrQuarterSplit)) s += ';';
    if (Get_field(e.attr, kAttrGap)) s += '\'';
    if (Get_field(e.attr, kAttrDoubleGap)) s += '"';
    if (Get_field(e.attr, kAttrSwap)) s += '_';
    return s;
}

// In hex mode each value becomes one digit without separators, and only its low four bits show, so
// 16 would print as 0. Decimal mode needs the commas because shifts can be negative or longer than
// one digit.
template <typename T>
std::string List_of(const T (&values)[8], bool hex_digits) {
    std::string s;
    for (int i = 0; i < 8; ++i) {
        if (hex_digits) {
            s += "0123456789ABCDEF"[values[i] & 15];
        } else {
            if (i) s += ',';
            s += std::to_string(values[i]);
        }
    }
    return s;
}

}  // namespace

// A null head gives an empty string, which is why a score without measures compares equal to "".
std::string Dump_measures(const MeasureRecord* head) {
    static constexpr int8_t kNoShift[8] = {};
    static constexpr uint8_t kVoiceD[8] = {3, 3, 3, 3, 3, 3, 3, 3};
    static constexpr uint8_t kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::string out;
    for (const MeasureRecord* m = head; m; m = m->next) {
        out += "M " + std::to_string(m->line) + "/" + std::to_string(m->column);
        auto field = [&](bool differs, const std::string& text) {
            if (differs) out += " " + text;
        };
        field(m->length != 0, "len" + std::to_string(m->length));
        field(m->beat != 4, "b" + std::to_string(m->beat));
        field(m->tempo != 192, "t" + std::to_string(m->tempo));
        // Either part being nonzero prints the key, so a sharp kind with count 0 still shows as
        // k0#. A kind other than 0 or 1 prints ? instead of passing for flats.
        field(m->key_kind != 0 || m->key_count != 0,
              "k" + std::to_string(m->key_count) + (m->key_kind == 1 ? "#" : m->key_kind == 0 ? "&" : "?"));
        field(m->configuration != 10, "c" + std::to_string(m->configuration));
        field(m->pan_pattern != 0, "z" + std::to_string(m->pan_pattern));
        field(m->options != 0, "o" + std::to_string(m->options));
        field(m->transposition != 0, "x" + std::to_string(m->transposition));
        field(std::memcmp(m->shift, kNoShift, 8) != 0, "s" + List_of(m->shift, false));
        if (std::memcmp(m->voice, kVoiceD, 8) != 0) {
            out += " v";
            for (uint8_t v : m->voice) out += v < 26 ? char('A' + v) : '?';
        }
        field(std::memcmp(m->channel, kChannels, 8) != 0, "ch" + List_of(m->channel, true));

        // The block must be exactly the fixed fields and 4 bytes a note, the notes of each
        // instrument following those of the one before.
        unsigned total = 0;
        // Starts count two units per note. With note counts 2, 0, 3 the first three starts must be
        // 0, 4, 4, and the block must hold 20 bytes after the fixed fields.
        for (int i = 0; i < 8; ++i) {
            if (m->note_start[i] != 2 * total)
                out += " BAD-START" + std::to_string(i + 1) + "=" + std::to_string(m->note_start[i]);
            total += m->note_count[i];
        }
        if (m->size != sizeof(MeasureRecord) + 4 * total)
            out += " BAD-SIZE=" + std::to_string(m->size);

        const Note_entry* notes = Measure_notes(m);
        for (int i = 0; i < 8; ++i) {
            if (!m->note_count[i]) continue;
            out += " | I" + std::to_string(i + 1);
            for (unsigned k = 0; k < m->note_count[i]; ++k) {
                out += ' ';
                // Halving the start turns it into an entry index: start 4 with k 1 reads entry 3.
                out += Note_text(notes[m->note_start[i] / 2 + k]);
            }
        }
        out += "\n";
    }
    return out;
}

void Score_test::SetUp() {
    Platform_test::SetUp();
    Stop_requested = false;
    Last_error.clear();
    Set_fatal_reporter(Keep_error);
}

// The reporter is detached here so that Keep_error receives nothing after the test.
void Score_test::TearDown() {
    Free_measures();
    Set_fatal_reporter(nullptr);
    Platform_test::TearDown();
}

// Clearing the text first keeps an earlier failure from being returned for this score. The
// reporter must have stored the message before Fatal_unwind arrives, since the exception itself is
// not read.
std::string Score_test::Compile(const std::string& text, const uint8_t* channel_map) {
    Write_file(Score_path(), text);
    Last_error.clear();
    try {
        MeasureRecord* head = score_music(Score_path().c_str(), channel_map);
        EXPECT_EQ(head, Measure_list());
        return Dump_measures(head);
    } catch (const Fatal_unwind&) {
        return Last_error;
    }
}
