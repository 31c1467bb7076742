// abc_music.cpp: the music lines of an ABC tune: notes, lengths, broken rhythm, tuplets,
// ties, chords, rests, decorations and what carries no notes, bar lines with repeats and
// endings, inline fields and voice overlays.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "import/abc_parser.h"

namespace abc {

namespace {

// Velocities of the dynamics decorations.
struct Dynamic {
    const char* name;
    int velocity;
};
constexpr Dynamic kDynamics[] = {
    {"pppp", 15}, {"ppp", 30}, {"pp", 45}, {"p", 60}, {"mp", 75},
    {"mf", 90},   {"f", 105},  {"ff", 120}, {"fff", 127}, {"ffff", 127},
};

}  // namespace

// A length after a note, rest or chord: "3", "/", "3/2", "//", "/4", as num / den.
bool Abc_parser::Length(int64_t* num, int64_t* den) {
    *num = 1;
    *den = 1;
    if (std::isdigit(static_cast<unsigned char>(Peek()))) {
        *num = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            *num = *num * 10 + (Peek() - '0');
            if (*num > 10000) return Fail_here("note length too long");
            ++at;
        }
        if (*num == 0) return Fail_here("a note length of 0");
    }
    while (Peek() == '/') {
        ++at;
        if (std::isdigit(static_cast<unsigned char>(Peek()))) {
            int64_t d = 0;
            const size_t from = at;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                d = d * 10 + (Peek() - '0');
                if (d > 10000) return Fail_here("note length too short");
                ++at;
            }
            if (d == 0) return Fail("a note length divided by 0", from);
            *den *= d;
        } else {
            *den *= 2;
        }
        if (*den > 4096) return Fail_here("note length too short");
    }
    return true;
}

// The unit length times num / den and the tuplet and broken-rhythm factors in force.
bool Abc_parser::Group_length(Voice_state& v, int64_t num, int64_t den, size_t column, int64_t* length) {
    int64_t n = v.unit * num, d = den;
    if (v.tuplet_left > 0) {
        n *= v.tuplet_q;
        d *= v.tuplet_p;
    }
    n *= v.broken_num;
    d *= v.broken_den;
    if (n % d != 0) {
        // Lengths the unit cannot divide exactly (a fifth of a sixty-fourth and finer)
        // come out on the nearest unit.
        tune.dropped["exact lengths (rounded)"] += 1;
    }
    *length = (n + d / 2) / d;
    if (*length <= 0) return Fail("note too short", column);
    return true;
}

void Abc_parser::After_group(Voice_state& v) {
    v.broken_num = v.broken_den = 1;
    if (v.tuplet_left > 0) --v.tuplet_left;
}

// Adds a note of the voice at its time; a tie waiting on the same step and pitch makes
// it the continuation of the tied note instead. Returns the note's index.
int Abc_parser::Add_note(Voice_state& v, int step, int alter, bool explicit_alter, int64_t onset,
             int64_t length) {
    auto tie = v.ties.find(step);
    if (tie != v.ties.end()) {
        Import_note& tied = v.out.notes[size_t(tie->second.note)];
        if (!explicit_alter) alter = tied.alter;
        const int index = tie->second.note;
        v.ties.erase(tie);
        if (tied.onset + tied.length == onset && tied.pitch == Pitch_of(step, alter)) {
            tied.length += length;
            return index;
        }
    }
    Import_note n;
    n.onset = onset;
    n.length = length;
    n.step = step;
    n.alter = alter;
    n.pitch = Pitch_of(step, alter);
    n.velocity = v.velocity;
    v.out.notes.push_back(n);
    return int(v.out.notes.size()) - 1;
}

// accidental letter octave-marks length, at a note letter or its accidental.
bool Abc_parser::Note_text(Voice_state& v, Parsed_note* note) {
    Parsed_note& p = *note;
    p = Parsed_note{};
    p.column = at;
    int alter = 0;
    bool marked = false;
    while (Peek() == '^' || Peek() == '_' || Peek() == '=') {
        alter += Peek() == '^' ? 1 : Peek() == '_' ? -1 : 0;
        marked = true;
        ++at;
    }
    if (alter < -2 || alter > 2) return Fail("more than two sharps or flats on a note", p.column);
    const char c = Peek();
    int step;
    if (c >= 'A' && c <= 'G') step = (c - 'C' + 7) % 7;
    else if (c >= 'a' && c <= 'g') step = (c - 'c' + 7) % 7 + 7;
    else return Fail_here(marked ? "an accidental without its note" : "a note expected");
    ++at;
    while (Peek() == '\'' || Peek() == ',') {
        step += Peek() == '\'' ? 7 : -7;
        ++at;
    }
    const int letter = Letter_of(step);
    if (marked) {
        v.bar_alter[letter] = alter;
        v.bar_set[letter] = true;
    } else {
        alter = v.bar_set[letter] ? v.bar_alter[letter] : v.key.alter[letter];
    }
    p.step = step;
    p.alter = alter;
    p.explicit_alter = marked;
    return Length(&p.num, &p.den);
}

bool Abc_parser::Begin_group(Voice_state& v, int64_t length) {
    if (v.time > kLongestTune) return Fail_here("the tune is longer than a score can play (a million whole notes)");
    v.group_valid = true;
    v.group_start = v.time;
    v.group_length = length;
    v.group_notes.clear();
    v.time += length;
    return true;
}

// A note with its length; an ornament waiting before it is noted for the finish, which
// writes it out once ties have given the note its whole length.
bool Abc_parser::Single_note(Voice_state& v) {
    Parsed_note p;
    int64_t length;
    if (!Note_text(v, &p) || !Group_length(v, p.num, p.den, p.column, &length)) return false;
    const int64_t onset = v.time;
    if (!Begin_group(v, length)) return false;
    const int index = Add_note(v, p.step, p.alter, p.explicit_alter, onset, length);
    v.group_notes.push_back(index);
    if (v.ornament) {
        const double seconds = tempos.empty() ? 2.0 : tempos.back().whole_seconds;
        Ornament o{index, v.ornament, v.unit, seconds, p.step + 1, Alter_in_bar(v, p.step + 1),
                   p.step - 1, Alter_in_bar(v, p.step - 1)};
        v.ornaments.push_back(o);
        v.ornament = 0;
    }
    if (Peek() == '-') {
        ++at;
        v.ties[p.step] = {index, v.out.notes[size_t(index)].pitch};
    }
    After_group(v);
    return true;
}

// What a letter plays here without a mark of its own: the bar's accidental, else the key's.
int Abc_parser::Alter_in_bar(const Voice_state& v, int step) {
    const int letter = Letter_of(step);
    return v.bar_set[letter] ? v.bar_alter[letter] : v.key.alter[letter];
}

// A hyphen apart from the note before it ("E3 -E2"), as collections write a tie: the last
// note or chord is tied, when nothing but blanks stands between.
void Abc_parser::Loose_tie(Voice_state& v) {
    const bool after_blank = at > 0 && (Line()[at - 1] == ' ' || Line()[at - 1] == '\t');
    if (v.group_valid && v.group_start + v.group_length == v.time && !v.group_notes.empty()) {
        for (int index : v.group_notes) {
            const Import_note& n = v.out.notes[size_t(index)];
            v.ties[n.step] = {index, n.pitch};
        }
        if (after_blank) Note_form("a tie with a blank before its hyphen", at);
    }
    ++at;
}

// A chord: [CEG], or the old form +CEG+ (opened at `at` by its '[' or '+'). One left open
// at a bar line or at the line's end is closed there, as abc2midi reads it.
bool Abc_parser::Chord(Voice_state& v) {
    const size_t open = at;
    const char close = Peek() == '+' ? '+' : ']';
    ++at;
    std::vector<Parsed_note> notes;
    std::vector<bool> tied;
    while (true) {
        const char c = Peek();
        if (c == close) {
            ++at;
            break;
        }
        if (c == '\0' || c == '|') {
            Note_form(c == '|' ? "a chord left open at a bar line" : "a chord left open at the line's end", open);
            break;
        }
        if (c == ' ' || c == '\t') {
            ++at;
        } else if (c == '+' || c == '!') {
            if (!Chord_decoration(v, close)) return false;
        } else if (c == '"') {
            if (!Chord_symbol()) return false;
        } else if (std::strchr("~.HLMOPSTuv", c)) {
            ++at;
            Drop("decorations");
        } else {
            notes.emplace_back();
            if (!Note_text(v, &notes.back())) return false;
            tied.push_back(Peek() == '-');
            if (tied.back()) ++at;
        }
    }
    if (notes.empty()) return Fail("a chord without notes", open);
    if (close == '+') Note_form("the old chord form +CEG+", open);
    if (v.ornament) {
        Drop("decorations");
        v.ornament = 0;
    }
    return Chord_notes(v, notes, tied, open);
}

// The chord's notes at the voice's time. Its length, as the reference player takes it: the
// length written after the chord if there is one, else the first note's; every note sounds
// that long.
bool Abc_parser::Chord_notes(Voice_state& v, const std::vector<Parsed_note>& notes,
                             const std::vector<bool>& tied, size_t open) {
    const size_t length_at = at;
    int64_t num, den, length;
    if (!Length(&num, &den)) return false;
    if (at == length_at) {
        num = notes[0].num;
        den = notes[0].den;
    }
    if (!Group_length(v, num, den, open, &length)) return false;
    const int64_t onset = v.time;
    if (!Begin_group(v, length)) return false;
    bool tie_all = false;
    if (Peek() == '-') {
        tie_all = true;
        ++at;
    }
    std::set<int> pitches;
    for (size_t i = 0; i < notes.size(); ++i) {
        const Parsed_note& p = notes[i];
        if (!pitches.insert(Pitch_of(p.step, p.alter)).second) continue;   // a unison sounds once
        const int index = Add_note(v, p.step, p.alter, p.explicit_alter, onset, length);
        v.group_notes.push_back(index);
        if (tied[i] || tie_all) v.ties[p.step] = {index, v.out.notes[size_t(index)].pitch};
    }
    After_group(v);
    return true;
}

// A decoration inside a chord; a '+' not closed before the chord's end is the old form
// [+CEG], a chord all the same.
bool Abc_parser::Chord_decoration(Voice_state& v, char close) {
    const char c = Peek();
    const size_t end = Line().find(c, at + 1);
    const size_t chord_end = close == ']' ? Line().find(']', at + 1) : std::string::npos;
    if (c == '+' && (end == std::string::npos || (chord_end != std::string::npos && chord_end < end))) {
        Note_form("the old chord form [+CEG]", at);
        ++at;
        return true;
    }
    return Decoration(v);
}

bool Abc_parser::Rest(Voice_state& v) {
    const char c = Peek();
    const size_t column = at;
    ++at;
    if (c == 'Z' || c == 'X') {
        // Whole bars of rest: Z4 is four bars.
        int64_t bars = 1;
        if (std::isdigit(static_cast<unsigned char>(Peek()))) {
            bars = 0;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                bars = bars * 10 + (Peek() - '0');
                if (bars > 1000) return Fail("too many bars of rest", column);
                ++at;
            }
        }
        for (int64_t i = 0; i < bars; ++i) {
            if (i > 0 && !Bar_line(v, Bar_mark{})) return false;
            if (v.time > kLongestTune) return Fail("the tune is longer than a score can play (a million whole notes)", column);
            v.time += v.meter_length;
        }
        v.group_valid = false;
        return true;
    }
    int64_t num, den, length;
    if (!Length(&num, &den) || !Group_length(v, num, den, column, &length) || !Begin_group(v, length))
        return false;
    After_group(v);
    return true;
}

// > or < after a group: the pair of groups shares their time as dotted and short.
bool Abc_parser::Broken(Voice_state& v) {
    const char c = Peek();
    const size_t column = at;
    int n = 0;
    while (Peek() == c) {
        ++n;
        ++at;
    }
    if (n > 3) return Fail("broken rhythm of more than three marks", column);
    if (!v.group_valid) return Fail(std::string("'") + c + "' without a note before it", column);
    const int64_t half = int64_t(1) << n;   // 2, 4, 8
    const int64_t longer_num = 2 * half - 1, shorter_num = 1;
    const int64_t num = c == '>' ? longer_num : shorter_num;
    const int64_t changed = v.group_length * num / half;
    const int64_t delta = changed - v.group_length;
    for (int index : v.group_notes) v.out.notes[size_t(index)].length += delta;
    v.time += delta;
    v.group_length = changed;
    v.broken_num = int(c == '>' ? shorter_num : longer_num);
    v.broken_den = int(half);
    return true;
}

// A number of a tuplet (0 where none is written); `column` is the tuplet's.
bool Abc_parser::Tuplet_number(size_t column, int* x) {
    *x = 0;
    while (std::isdigit(static_cast<unsigned char>(Peek()))) {
        *x = *x * 10 + (Peek() - '0');
        if (*x > 64) return Fail("tuplet too large", column);
        ++at;
    }
    return true;
}

// (p, (p:q, (p:q:r, (p::r: the next r groups are p in the time of q.
bool Abc_parser::Tuplet(Voice_state& v) {
    const size_t column = at;
    ++at;   // (
    int p = 0, q = 0, r = 0;
    if (!Tuplet_number(column, &p)) return false;
    if (p < 2 || p > 9) return Fail("a tuplet of " + std::to_string(p) + " notes cannot be played", column);
    if (Peek() == ':') {
        ++at;
        if (!Tuplet_number(column, &q)) return false;
        if (Peek() == ':') {
            ++at;
            if (!Tuplet_number(column, &r)) return false;
        }
    }
    if (q == 0) {
        // 2 and 4 and 8 in the time of 3, 3 and 6 in the time of 2; the odd ones in the
        // time of 2 in compound metre and of 3 otherwise.
        const bool compound = v.meter_num % 3 == 0 && v.meter_num > 3;
        switch (p) {
        case 2: case 4: case 8: q = 3; break;
        case 3: case 6: q = 2; break;
        default: q = compound ? 3 : 2; break;
        }
        if (p == 5 || p == 7 || p == 9) q = compound ? 3 : 2;
    }
    if (r == 0) r = p;
    v.tuplet_p = p;
    v.tuplet_q = q;
    v.tuplet_left = r;
    return true;
}

// !name! or +name+: dynamics set the loudness, a trill waits for its note, the rest is passed
// over. +CEG+ of notes alone is the old form of a chord.
bool Abc_parser::Decoration(Voice_state& v) {
    const char close = Peek();
    const size_t column = at;
    const size_t end = Line().find(close, at + 1);
    if (end == std::string::npos) return Fail(std::string("decoration not closed with '") + close + "'", column);
    const std::string name = Line().substr(at + 1, end - at - 1);
    for (const Dynamic& d : kDynamics)
        if (name == d.name) {
            at = end + 1;
            v.velocity = d.velocity;
            return true;
        }
    if (close == '+' && Only_notes(name)) return Chord(v);
    at = end + 1;
    if (name == "trill") Wait_ornament(v, 'T');
    else Drop("decorations");
    return true;
}

// Whether the text between two '+' is notes alone (two letters at least), a chord of the
// old form rather than a decoration.
bool Abc_parser::Only_notes(const std::string& text) {
    int letters = 0;
    for (char c : text) {
        if (std::strchr("ABCDEFGabcdefg", c)) ++letters;
        else if (!std::strchr("^_=,'/0123456789 ", c)) return false;
    }
    return letters >= 2;
}

// A trill (T, !trill!) or roll (~) for the next note; one that meets no note is passed over.
void Abc_parser::Wait_ornament(Voice_state& v, char kind) {
    if (v.ornament) Drop("decorations");
    v.ornament = kind;
}

bool Abc_parser::Chord_symbol() {
    const size_t column = at;
    const size_t end = Line().find('"', at + 1);
    if (end == std::string::npos) return Fail("text in quotes not closed on its line", column);
    const char first = at + 1 < end ? Line()[at + 1] : ' ';
    Drop(std::strchr("^_<>@", first) ? "annotations" : "guitar chords");
    at = end + 1;
    return true;
}

bool Abc_parser::Grace_notes() {
    const size_t column = at;
    const size_t end = Line().find('}', at);
    if (end == std::string::npos) return Fail("grace notes not closed on their line", column);
    int notes = 0;
    for (size_t i = at; i < end; ++i)
        if (std::isalpha(static_cast<unsigned char>(Line()[i])) && std::strchr("ABCDEFGabcdefg", Line()[i])) ++notes;
    Drop("grace notes", std::max(notes, 1));
    at = end + 1;
    return true;
}

// The next pass over the bar of an overlay.
void Abc_parser::Overlay(Voice_state& v) {
    if (!v.overlaid) {
        v.overlaid = true;
        v.overlay_end = v.time;
        v.main_ties = v.ties;
    }
    v.overlay_end = std::max(v.overlay_end, v.time);
    v.time = v.marks.empty() ? 0 : v.marks.back().time;
    v.ties.clear();
    std::fill(v.bar_set, v.bar_set + 7, false);
    v.group_valid = false;
    v.tuplet_left = 0;
}

// The end of an overlaid bar: the music goes on after its furthest pass, and only the
// first pass's notes are tied into the next bar.
void Abc_parser::End_overlay(Voice_state& v) {
    if (!v.overlaid) return;
    v.time = std::max(v.time, v.overlay_end);
    v.ties = v.main_ties;
    v.overlaid = false;
}

bool Abc_parser::Bar_line(Voice_state& v, const Bar_mark& mark_in) {
    End_overlay(v);
    Bar_mark mark = mark_in;
    mark.time = v.time;
    std::fill(v.bar_set, v.bar_set + 7, false);
    v.group_valid = false;
    if (!v.marks.empty() && v.marks.back().time == mark.time) {
        Bar_mark& last = v.marks.back();
        last.start_repeat = last.start_repeat || mark.start_repeat;
        last.end_repeat = last.end_repeat || mark.end_repeat;
        if (!mark.endings.empty()) last.endings = mark.endings;
    } else {
        if (v.marks.size() >= kMostBars) return Fail_here("more than 65535 bars: more measures than a score holds");
        v.marks.push_back(mark);
    }
    return true;
}

// "1", "1,3", "1-3" after a bar line or [.
bool Abc_parser::Ending_list(std::vector<int>* list) {
    while (std::isdigit(static_cast<unsigned char>(Peek()))) {
        int a = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            a = a * 10 + (Peek() - '0');
            if (a > 16) return Fail_here("an ending number above 16");
            ++at;
        }
        int b = a;
        if (Peek() == '-' && std::isdigit(static_cast<unsigned char>(Peek(1)))) {
            ++at;
            b = 0;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                b = b * 10 + (Peek() - '0');
                if (b > 16) return Fail_here("an ending number above 16");
                ++at;
            }
        }
        for (int k = a; k <= b; ++k) list->push_back(k);
        if (Peek() == ',' && std::isdigit(static_cast<unsigned char>(Peek(1)))) ++at;
        else break;
    }
    return true;
}

// A bar line of any kind: | || |] [| |: :| :: and the like, with an ending after it.
bool Abc_parser::Bar_token(Voice_state& v) {
    size_t from = at;
    std::string run;
    if (Peek() == '[') {
        run += '[';
        ++at;
    }
    while (Peek() == '|' || Peek() == ':' || Peek() == ']' ||
           (Peek() == '.' && Peek(1) == '|')) {
        if (Peek() == ']' && run.find('|') == std::string::npos) break;
        run += Peek();
        ++at;
    }
    if (run.find('|') == std::string::npos && run.find("::") == std::string::npos &&
        run != ":")
        return Fail("cannot read the bar line '" + run + "'", from);
    Bar_mark mark;
    mark.end_repeat = run.find(":|") != std::string::npos || run.rfind("::", 0) == 0 ||
                      run[0] == ':';
    mark.start_repeat = run.find("|:") != std::string::npos ||
                        (run.size() >= 2 && run.compare(run.size() - 2, 2, "::") == 0) ||
                        run.back() == ':';
    if (run == ":") mark.start_repeat = mark.end_repeat = false;
    if (Peek() == '[' && std::isdigit(static_cast<unsigned char>(Peek(1)))) ++at;
    if (std::isdigit(static_cast<unsigned char>(Peek())) && !Ending_list(&mark.endings)) return false;
    return Bar_line(v, mark);
}

// An inline field [K:..] [M:..] [L:..] [Q:..] [V:..] and the like.
bool Abc_parser::Inline_field() {
    const size_t column = at;
    const size_t end = Line().find(']', at);
    if (end == std::string::npos) return Fail("inline field not closed on its line", column);
    const char name = Line()[at + 1];
    const std::string value = Line().substr(at + 3, end - at - 3);
    at = end + 1;
    return Field(name, value, column + 3);
}

bool Abc_parser::Music_line() {
    at = 0;
    while (at < Line().size()) {
        const char c = Peek();
        if (c == '%') break;
        bool read = true;
        if (c == ' ' || c == '\t' || c == '`' || c == 'y' || c == '$' || c == '\r' || c == '\\' || c == ')') {
            ++at;   // blanks, spacers, a line going on on the next line, a slur's end
        } else if ((c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g') || c == '^' || c == '_' || c == '=') {
            read = Single_note(Voice());
        } else if (c == 'z' || c == 'x' || c == 'Z' || c == 'X') {
            read = Rest(Voice());
        } else if (c == '[') {
            read = Bracket(Voice());
        } else {
            read = Music_mark(Voice(), c);
        }
        if (!read) return false;
    }
    return true;
}

void Abc_parser::Note_form(const std::string& what, size_t column) {
    auto [it, fresh] = forms.insert({what, Form_seen{line_no + 1, int(column) + 1, 1}});
    if (!fresh) ++it->second.count;
}

// What follows '[': an inline field, a bar line, an ending or a chord.
bool Abc_parser::Bracket(Voice_state& v) {
    const char n = Peek(1);
    if (std::isalpha(static_cast<unsigned char>(n)) && Peek(2) == ':') return Inline_field();
    if (n == '|') return Bar_token(v);
    if (!std::isdigit(static_cast<unsigned char>(n))) return Chord(v);
    ++at;
    Bar_mark mark;
    if (!Ending_list(&mark.endings)) return false;
    if (v.marks.empty() || v.marks.back().time != v.time) return Bar_line(v, mark);
    v.marks.back().endings = mark.endings;
    return true;
}

// Every sign of a music line other than notes, rests and brackets.
bool Abc_parser::Music_mark(Voice_state& v, char c) {
    if (c == '|' || c == ':') return Bar_token(v);
    if (c == '>' || c == '<') return Broken(v);
    if (c == '(' && std::isdigit(static_cast<unsigned char>(Peek(1)))) return Tuplet(v);
    if (c == '!' || c == '+') return Decoration(v);
    if (c == '"') return Chord_symbol();
    if (c == '{') return Grace_notes();
    if (c == '-') {
        Loose_tie(v);
    } else if (c == '(') {
        ++at;
        Drop("slurs");
    } else if (c == 'T' || c == '~') {
        ++at;
        Wait_ornament(v, c);
    } else if (std::strchr(".HLMOPSuv", c)) {
        ++at;
        Drop("decorations");
    } else if (c == '&') {
        ++at;
        Overlay(v);
    } else {
        return Fail_here(std::string("unexpected character '") + c + "'");
    }
    return true;
}

}  // namespace abc
