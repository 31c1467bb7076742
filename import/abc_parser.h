// abc_parser.h: the ABC reader's state while it reads one tune, shared by its files:
// abc_header.cpp (the fields), abc_music.cpp (the music lines), abc_finish.cpp (bars and the
// order of play once the tune is read) and abc_read.cpp (the file split into tunes).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "import/import.h"

namespace abc {

// A tune is refused beyond this: a time line so long that the lengths on it could no longer
// be added up.
constexpr int64_t kLongestTune = kWhole * 1000000;

inline int Pitch_of(int step, int alter) { return Step_pitch(step, alter); }

inline int Letter_of(int step) { return ((step % 7) + 7) % 7; }

// The X: number of a tune's first line; 0 when it has none (X: alone or X:abc), held below
// ten million so that no number overflows.
int Tune_number(const std::string& line);

struct Key {
    int sharps = 0;          // the standard signature nearest the key
    int alter[7] = {};       // what every letter plays without a mark
    std::string name = "C major";
};

inline void Fill_signature(Key* key) { Key_alters(key->sharps, key->alter); }

// A bar line of the voice whose bars shape the tune.
struct Bar_mark {
    int64_t time = 0;
    bool start_repeat = false, end_repeat = false;
    std::vector<int> endings;   // the ending that begins here is played on these passes
};

struct Tie_end {
    int note;      // index of the note that a tie continues
    int pitch;
};

// A trill or roll on a note, written out as notes once the note's length is known.
struct Ornament {
    int note;              // index of the note in its voice
    char kind;             // 'T' trill, '~' roll
    int64_t unit;          // the unit length where it stood, which shapes a roll
    double whole_seconds;  // the tempo where it stood, which sets a trill's pace
    int upper_step, upper_alter, lower_step, lower_alter;   // its neighbours in the key
};

struct Voice_state {
    std::string id;
    Import_voice out;
    int64_t time = 0;
    int64_t unit = kWhole / 8;          // L:
    int64_t meter_length = kWhole;      // M: as a length, for Z rests
    int meter_num = 4;
    Key key;
    int bar_alter[7] = {};
    bool bar_set[7] = {};
    int velocity = 64;
    std::vector<Bar_mark> marks;
    std::vector<std::pair<int64_t, Key>> keys;   // key changes on this voice's time line
    std::map<int, Tie_end> ties;        // by spelling step: a tie waiting for its note
    // The last note, chord or rest, for broken rhythm.
    bool group_valid = false;
    int64_t group_start = 0, group_length = 0;
    std::vector<int> group_notes;
    int broken_num = 1, broken_den = 1;   // waiting for the next group
    // A tuplet: the next `tuplet_left` groups take q/p of their length.
    int tuplet_left = 0, tuplet_p = 1, tuplet_q = 1;
    // A voice overlay (&): each pass over the bar starts at the bar's start with the key's
    // accidentals only, as another voice would; the bar line comes after the furthest pass.
    bool overlaid = false;
    int64_t overlay_end = 0;            // the furthest any pass reached
    std::map<int, Tie_end> main_ties;   // the ties of the bar's first pass, for the next bar
    char ornament = 0;                  // 'T' or '~' waiting for its note
    std::vector<Ornament> ornaments;
};

// A form the standard does not write but collections do, read as abc2midi reads it: where it
// first stood (from 1) and how often.
struct Form_seen {
    int line, column, count;
};

struct Tempo_change {
    int64_t time;
    double whole_seconds;
};

struct Abc_parser {
    const std::vector<std::string>* lines = nullptr;
    int line_no = 0;    // index into lines of the line being read
    size_t at = 0;      // index of the next character in that line
    Import_tune tune;
    std::vector<Voice_state> voices;
    int current = -1;
    // Defaults of the header, which every voice starts from.
    int64_t unit = -1;
    int64_t meter_length = kWhole;
    int meter_num = 4;
    bool meter_free = false;
    Key key;
    std::vector<Tempo_change> tempos;
    bool in_body = false;
    // ABC parts: the labels in the body where each begins, and the order of the header's P:
    // ("AABB", "A2B", "(AB)3C").
    std::vector<std::pair<int64_t, char>> part_labels;
    std::string part_order;
    size_t part_order_column = 0;
    int part_order_line = 0;
    std::string default_meter, default_tempo;   // the file header's, for the comment head
    std::map<std::string, Form_seen> forms;      // by what was read, for one notice each
    std::vector<char> header_fields;             // M L Q K given before the music (since a V:)

    // A note as written: its spelling and its length as num / den units.
    struct Parsed_note {
        int step, alter;
        bool explicit_alter;
        int64_t num, den;
        size_t column;
    };

    // The first fault of the tune, at line `line` and column `column` (both from 1); Abc_read
    // files it as the tune's refusal.
    bool failed = false;
    int fail_line = 0, fail_column = 0;
    std::string fail_message;

    // Every routine below that can meet a fault returns false at the first one, after
    // `Refuse` (or `Fail` at a column of the line being read, `Fail_here` at the next
    // character, `Fail_order` at the header's P:) has kept it; each caller returns false in
    // turn, so the reading of the tune ends there with nothing done after the fault. They are
    // [[nodiscard]], so that no caller can go on past one unawares. The failing routines
    // themselves return false, for `return Fail(...)` at the fault; they are cold and take a
    // view of the message, so that a fault's text is made only where it is kept and the
    // paths to it stay out of the way of the reading.
    [[gnu::cold]] bool Refuse(int line, int column, std::string_view message);
    [[gnu::cold]] bool Fail(std::string_view message, size_t column) { return Refuse(line_no + 1, int(column) + 1, message); }
    [[gnu::cold]] bool Fail_here(std::string_view message) { return Fail(message, at); }
    const std::string& Line() const { return (*lines)[size_t(line_no)]; }
    void Drop(const std::string& kind, int count = 1) { tune.dropped[kind] += count; }
    char Peek(size_t ahead = 0) const {
        const std::string& l = Line();
        return at + ahead < l.size() ? l[at + ahead] : '\0';
    }
    Voice_state& Voice() {
        if (current < 0) current = Voice_index("");
        return voices[size_t(current)];
    }

    // abc_read.cpp
    int Voice_index(const std::string& id);
    int64_t Default_unit() const;

    // abc_header.cpp: field values, the file header and the tune's header
    static std::string Trim(const std::string& s);
    static bool Fraction_units(const std::string& s, int64_t* units);
    [[nodiscard]] bool Read_meter(const std::string& value, size_t column);
    [[nodiscard]] bool Read_unit(const std::string& value, size_t column, int64_t* target);
    [[nodiscard]] bool Read_tempo(const std::string& value, size_t column, int64_t time);
    [[nodiscard]] bool Read_key(const std::string& value, size_t column, Key* k);
    [[nodiscard]] bool Key_tonic(const std::vector<std::string>& words, size_t column, Key* k, size_t* next);
    [[nodiscard]] bool Key_accidentals(const std::vector<std::string>& words, size_t w, size_t column, Key* k);
    [[nodiscard]] bool Field(char name, const std::string& value, size_t column);
    bool Before_music() const;
    void Header_field_again(char name, size_t column);
    [[nodiscard]] bool Meter_field(const std::string& value, size_t column);
    [[nodiscard]] bool Key_field(const std::string& value, size_t column);
    [[nodiscard]] bool Voice_field(const std::string& value, size_t column);
    [[nodiscard]] bool Part_field(const std::string& value, size_t column);
    static std::string Field_value(const std::string& l);
    static bool Is_field_line(const std::string& l);
    [[nodiscard]] bool File_header();
    void Reserve_notes();
    [[nodiscard]] bool Tune(int first);

    // abc_music.cpp: the notes, chords, rests, bars and the rest of a music line
    [[nodiscard]] bool Length(int64_t* num, int64_t* den);
    [[nodiscard]] bool Group_length(Voice_state& v, int64_t num, int64_t den, size_t column, int64_t* length);
    void After_group(Voice_state& v);
    int Add_note(Voice_state& v, int step, int alter, bool explicit_alter, int64_t onset,
                 int64_t length);
    [[nodiscard]] bool Note_text(Voice_state& v, Parsed_note* p);
    [[nodiscard]] bool Begin_group(Voice_state& v, int64_t length);
    [[nodiscard]] bool Single_note(Voice_state& v);
    int Alter_in_bar(const Voice_state& v, int step);
    void Loose_tie(Voice_state& v);
    [[nodiscard]] bool Chord(Voice_state& v);
    [[nodiscard]] bool Chord_notes(Voice_state& v, const std::vector<Parsed_note>& notes,
                                   const std::vector<bool>& tied, size_t open);
    [[nodiscard]] bool Chord_decoration(Voice_state& v, char close);
    [[nodiscard]] bool Rest(Voice_state& v);
    [[nodiscard]] bool Broken(Voice_state& v);
    [[nodiscard]] bool Tuplet(Voice_state& v);
    [[nodiscard]] bool Tuplet_number(size_t column, int* x);
    [[nodiscard]] bool Decoration(Voice_state& v);
    static bool Only_notes(const std::string& text);
    void Wait_ornament(Voice_state& v, char kind);
    [[nodiscard]] bool Chord_symbol();
    [[nodiscard]] bool Grace_notes();
    static void Overlay(Voice_state& v);
    static void End_overlay(Voice_state& v);
    [[nodiscard]] bool Bar_line(Voice_state& v, const Bar_mark& mark_in);
    [[nodiscard]] bool Ending_list(std::vector<int>* list);
    [[nodiscard]] bool Bar_token(Voice_state& v);
    [[nodiscard]] bool Inline_field();
    [[nodiscard]] bool Music_line();
    [[nodiscard]] bool Bracket(Voice_state& v);
    [[nodiscard]] bool Music_mark(Voice_state& v, char c);
    void Note_form(const std::string& what, size_t column);

    // abc_finish.cpp: the bars and the order of play
    [[nodiscard]] bool Expand_order(const std::string& order, size_t* place, int depth, std::string* out);
    [[gnu::cold]] bool Fail_order(std::string_view message);
    [[nodiscard]] bool Parts_order(const std::vector<int>& base, const std::vector<Bar_mark>& marks,
                                   std::vector<int>* order);
    [[nodiscard]] bool Finish();
    std::vector<Bar_mark> Bar_marks(const Voice_state& shape, int64_t end);
    void Make_bars(const Voice_state& shape, const std::vector<Bar_mark>& marks);
    std::vector<int> Play_order(const std::vector<Bar_mark>& marks);
    static size_t Ending_end(const std::vector<Bar_mark>& marks, size_t i);
    void Expand_ornaments(Voice_state& v);
    static void Sort_notes(std::vector<Import_note>& notes);
    void Tell_forms();
};

}  // namespace abc
