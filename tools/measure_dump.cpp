// measure_dump.cpp: prints the resolved measure list in the form of `cadnzplay --measures`.
#include "tools/measure_dump.h"

namespace {

// One above the highest MIDI note number, 127, so a rest cannot be confused with a note.
constexpr uint16_t kRestNote = 128;

// With `letters` set, each value is an offset from 'A', so 3 prints as D; otherwise it prints as a
// number.
void Print_list(std::FILE* out, const char* name, const uint8_t* values, bool letters) {
    std::fprintf(out, " %s=", name);
    for (int i = 0; i < 8; ++i) {
        if (i) std::fputc(',', out);
        if (letters) std::fputc('A' + values[i], out);
        else std::fprintf(out, "%u", values[i]);
    }
}

}  // namespace

// Follows `next` until it is null, so a null `head` prints nothing.
void Print_measures(std::FILE* out, const MeasureRecord* head) {
    for (const MeasureRecord* m = head; m; m = m->next) {
        std::fprintf(out, "M line=%u col=%u length=%lu beat=%u tempo=%u key=%u%c config=%u pan=%u"
                          " transpose=%d options=%u shift=",
                     m->line, m->column, (unsigned long)m->length, m->beat, m->tempo,
                     m->key_count, m->key_kind ? '#' : '&', m->configuration, m->pan_pattern,
                     m->transposition, m->options);
        for (int i = 0; i < 8; ++i) std::fprintf(out, i ? ",%d" : "%d", m->shift[i]);
        Print_list(out, "voice", m->voice, true);
        Print_list(out, "channel", m->channel, false);
        std::fputc('\n', out);

        const Note_entry* notes = Measure_notes(m);
        for (int i = 0; i < 8; ++i) {
            // Silent instruments get no line but keep their number, so I1 may be followed by I3.
            if (!m->note_count[i]) continue;
            std::fprintf(out, "I%d", i + 1);
            // `note_start` counts half entries: 6 means entry 3.
            const Note_entry* e = notes + m->note_start[i] / 2;
            for (int k = 0; k < m->note_count[i]; ++k, ++e) {
                // The low byte is the note and the high byte the velocity: 0x403C prints as 60/64.
                if ((e->note & 0xFF) == kRestNote) std::fprintf(out, " r/%u", e->attr);
                else std::fprintf(out, " %u/%u/%u", e->note & 0xFF, e->note >> 8, e->attr);
            }
            std::fputc('\n', out);
        }
    }
}
