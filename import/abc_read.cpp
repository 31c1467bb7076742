// abc_read.cpp: ABC tunes (standard 2.1 as folk collections use it) read into Import_tune
// records: header fields, notes, lengths, broken rhythm, tuplets, ties, chords, bars with
// repeats and endings, keys with modes and explicit accidentals, inline fields, voices and
// voice overlays. What carries no notes is counted by kind and passed over.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <set>

#include "import/import.h"

namespace {

struct Abc_fail {
    int line, column;
    std::string message;
};

// Semitones of the natural letters C D E F G A B above C.
constexpr int kMajor[7] = {0, 2, 4, 5, 7, 9, 11};
// Letters in the order a key signature adds sharps (F C G D A E B) and flats (B E A D G C F).
constexpr int kSharpOrder[7] = {3, 0, 4, 1, 5, 2, 6};
constexpr int kFlatOrder[7] = {6, 2, 5, 1, 4, 0, 3};
// Place of each natural tonic on the circle of fifths (C 0, G 1, ..., F -1): C D E F G A B.
constexpr int kTonicFifths[7] = {0, 2, 4, -1, 1, 3, 5};

struct Mode_name {
    const char* prefix;   // the first three letters are enough
    int fifths;           // sharps the mode adds to the major key of its tonic
    const char* name;
};
constexpr Mode_name kModes[] = {
    {"maj", 0, "major"},   {"ion", 0, "ionian"},   {"min", -3, "minor"}, {"aeo", -3, "aeolian"},
    {"mix", -1, "mixolydian"}, {"dor", -2, "dorian"}, {"phr", -4, "phrygian"},
    {"lyd", 1, "lydian"},  {"loc", -5, "locrian"},
};

// Velocities of the dynamics decorations.
struct Dynamic {
    const char* name;
    int velocity;
};
constexpr Dynamic kDynamics[] = {
    {"pppp", 15}, {"ppp", 30}, {"pp", 45}, {"p", 60}, {"mp", 75},
    {"mf", 90},   {"f", 105},  {"ff", 120}, {"fff", 127}, {"ffff", 127},
};

int Pitch_of(int step, int alter) { return Step_pitch(step, alter); }

int Letter_of(int step) { return ((step % 7) + 7) % 7; }

struct Key {
    int sharps = 0;          // the standard signature nearest the key
    int alter[7] = {};       // what every letter plays without a mark
    std::string name = "C major";
};

void Fill_signature(Key* key) { Key_alters(key->sharps, key->alter); }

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

    [[noreturn]] void Fail(const std::string& message, size_t column) {
        throw Abc_fail{line_no + 1, int(column) + 1, message};
    }
    [[noreturn]] void Fail_here(const std::string& message) { Fail(message, at); }

    const std::string& Line() const { return (*lines)[size_t(line_no)]; }
    char Peek(size_t ahead = 0) const {
        const std::string& l = Line();
        return at + ahead < l.size() ? l[at + ahead] : '\0';
    }

    void Drop(const std::string& kind, int count = 1) { tune.dropped[kind] += count; }

    Voice_state& Voice() {
        if (current < 0) current = Voice_index("");
        return voices[size_t(current)];
    }

    int Voice_index(const std::string& id) {
        for (size_t i = 0; i < voices.size(); ++i)
            if (voices[i].id == id) return int(i);
        Voice_state v;
        v.id = id;
        v.out.name = id.empty() ? "" : "voice " + id;
        v.unit = unit > 0 ? unit : Default_unit();
        v.meter_length = meter_length;
        v.meter_num = meter_num;
        v.key = key;
        v.keys.push_back({0, key});
        voices.push_back(v);
        return int(voices.size()) - 1;
    }

    // With no L:, a metre below 3/4 counts in sixteenths, every other in eighths.
    int64_t Default_unit() const {
        return !meter_free && meter_length * 4 < kWhole * 3 ? kWhole / 16 : kWhole / 8;
    }

    // ---- field values ----

    static std::string Trim(const std::string& s) {
        size_t b = 0, e = s.size();
        while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
        return s.substr(b, e - b);
    }

    // A fraction "n/d" or "n" into units of a whole note; false when it is none.
    static bool Fraction_units(const std::string& s, int64_t* units) {
        const char* p = s.c_str();
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n <= 0) return false;
        long d = 1;
        if (*end == '/') {
            const char* q = end + 1;
            d = std::strtol(q, &end, 10);
            if (end == q || d <= 0) return false;
        }
        while (*end == ' ') ++end;
        if (*end != '\0') return false;
        if ((kWhole * n) % d != 0) return false;
        *units = kWhole * n / d;
        return true;
    }

    void Read_meter(const std::string& value, size_t column) {
        const std::string v = Trim(value);
        tune.meter = tune.meter.empty() ? v : tune.meter;
        meter_free = false;
        if (v == "C") {
            meter_length = kWhole;
            meter_num = 4;
        } else if (v == "C|") {
            meter_length = kWhole;
            meter_num = 2;
        } else if (v == "none" || v.empty()) {
            meter_free = true;
        } else {
            // "6/8", "(2+3)/8", "2+3/8": the numerator may be a sum.
            const size_t slash = v.find('/');
            if (slash == std::string::npos) Fail("cannot read the metre '" + v + "'", column);
            int num = 0, part = 0;
            bool digits = false;
            for (char c : v.substr(0, slash)) {
                if (std::isdigit(static_cast<unsigned char>(c))) {
                    part = part * 10 + (c - '0');
                    digits = true;
                } else if (c == '+') {
                    num += part;
                    part = 0;
                } else if (c != '(' && c != ')' && c != ' ') {
                    Fail("cannot read the metre '" + v + "'", column);
                }
            }
            num += part;
            const int den = std::atoi(v.c_str() + slash + 1);
            if (!digits || num <= 0 || den <= 0 || num > 64 || (kWhole * num) % den != 0)
                Fail("cannot read the metre '" + v + "'", column);
            meter_length = kWhole * num / den;
            meter_num = num;
        }
    }

    void Read_unit(const std::string& value, size_t column, int64_t* target) {
        int64_t units = 0;
        if (!Fraction_units(Trim(value), &units))
            Fail("cannot read the unit note length '" + Trim(value) + "'", column);
        *target = units;
    }

    // "1/4=120", "3/8=60", "1/4 1/8=80", "\"Allegro\" 1/4=120", or a bare "120" (quarter
    // notes a minute, as the reference player reads it).
    void Read_tempo(const std::string& value, size_t column, int64_t time) {
        std::string v;
        bool quoted = false;
        for (char c : value) {
            if (c == '"') quoted = !quoted;
            else if (!quoted) v += c;
        }
        v = Trim(v);
        if (v.empty()) return;   // only a word such as "Allegro": no tempo to take
        int64_t beat = 0;
        std::string bpm_text = v;
        const size_t eq = v.find('=');
        if (eq == std::string::npos) {
            beat = kWhole / 4;
        } else {
            std::string left = Trim(v.substr(0, eq));
            bpm_text = Trim(v.substr(eq + 1));
            size_t from = 0;
            while (from < left.size()) {
                size_t to = left.find(' ', from);
                if (to == std::string::npos) to = left.size();
                const std::string piece = left.substr(from, to - from);
                int64_t units = 0;
                if (!piece.empty()) {
                    if (piece[0] == 'C' || piece[0] == 'L') {
                        units = Voice().unit;   // the old "C=120": the unit note
                    } else if (!Fraction_units(piece, &units)) {
                        Fail("cannot read the tempo '" + Trim(value) + "'", column);
                    }
                }
                beat += units;
                from = to + 1;
            }
        }
        char* end = nullptr;
        const double bpm = std::strtod(bpm_text.c_str(), &end);
        if (end == bpm_text.c_str() || bpm <= 0 || beat <= 0)
            Fail("cannot read the tempo '" + Trim(value) + "'", column);
        const double whole_seconds = 60.0 / bpm * double(kWhole) / double(beat);
        if (tune.tempo_text.empty()) tune.tempo_text = Trim(value);
        if (!tempos.empty() && tempos.back().time == time) tempos.back().whole_seconds = whole_seconds;
        else tempos.push_back({time, whole_seconds});
    }

    // K: tonic [mode] [accidentals], or none, HP, Hp; other words (clef=...) are left alone.
    Key Read_key(const std::string& value, size_t column) {
        Key k;
        std::vector<std::string> words;
        {
            size_t from = 0;
            const std::string v = Trim(value);
            while (from < v.size()) {
                while (from < v.size() && v[from] == ' ') ++from;
                size_t to = v.find(' ', from);
                if (to == std::string::npos) to = v.size();
                if (to > from) words.push_back(v.substr(from, to - from));
                from = to;
            }
        }
        size_t w = 0;
        if (words.empty() || words[0] == "none") {
            k.name = "C major";
            w = words.empty() ? 0 : 1;
        } else if (words[0] == "HP" || words[0] == "Hp") {
            k.sharps = 2;   // the pipes' scale: A mixolydian, F and C sharp
            k.name = "A mixolydian (pipes)";
            w = 1;
        } else {
            const std::string& t = words[0];
            if (t.empty() || t[0] < 'A' || t[0] > 'G') Fail("unknown key '" + t + "'", column);
            const int letter = (t[0] - 'C' + 7) % 7;
            int fifths = kTonicFifths[letter];
            size_t i = 1;
            std::string tonic(1, t[0]);
            if (i < t.size() && (t[i] == '#' || t[i] == 'b')) {
                fifths += t[i] == '#' ? 7 : -7;
                tonic += t[i];
                ++i;
            }
            // The mode stands joined to the tonic ("Ador") or as the next word ("A dorian").
            auto mode_of = [](const std::string& text) -> const Mode_name* {
                std::string low;
                for (char c : text) low += char(std::tolower(static_cast<unsigned char>(c)));
                if (low.empty()) return &kModes[0];
                if (low == "m") return &kModes[2];
                for (const Mode_name& m : kModes)
                    if (low.size() >= 3 && low.compare(0, 3, m.prefix) == 0) return &m;
                return nullptr;
            };
            const Mode_name* found = mode_of(t.substr(i));
            if (!found) Fail("unknown mode '" + t.substr(i) + "' in the key", column);
            w = 1;
            if (i == t.size() && words.size() > 1 && words[1] != "exp") {
                if (const Mode_name* m = mode_of(words[1]); m && words[1].size() >= 3) {
                    found = m;
                    w = 2;
                }
            }
            fifths += found->fifths;
            if (fifths < -7 || fifths > 7) Fail("the key '" + t + "' needs more than 7 sharps or flats", column);
            k.sharps = fifths;
            k.name = tonic + " " + found->name;
        }
        Fill_signature(&k);
        // Explicit accidentals: "^f _b =c"; "exp" starts them from no signature at all.
        for (; w < words.size(); ++w) {
            const std::string& a = words[w];
            if (a == "exp") {
                std::fill(k.alter, k.alter + 7, 0);
                continue;
            }
            size_t i = 0;
            int alter = 0;
            bool mark = false;
            while (i < a.size() && (a[i] == '^' || a[i] == '_' || a[i] == '=')) {
                alter += a[i] == '^' ? 1 : a[i] == '_' ? -1 : 0;
                mark = true;
                ++i;
            }
            if (!mark) continue;   // clef=, transpose= and the like
            if (i + 1 != a.size() || std::toupper(static_cast<unsigned char>(a[i])) < 'A' ||
                std::toupper(static_cast<unsigned char>(a[i])) > 'G')
                Fail("cannot read the key accidental '" + a + "'", column);
            k.alter[(std::toupper(static_cast<unsigned char>(a[i])) - 'C' + 7) % 7] = alter;
            k.name += " " + a;
        }
        return k;
    }

    // One field, in the header or the body. `column` is where its value begins.
    void Field(char name, const std::string& value, size_t column) {
        switch (name) {
        case 'T':
            if (tune.title.empty()) tune.title = Trim(value);
            break;
        case 'M':
            if (!in_body) {
                Read_meter(value, column);
            } else {
                Voice_state& v = Voice();
                Read_meter(value, column);
                v.meter_length = meter_length;
                v.meter_num = meter_num;
            }
            break;
        case 'L':
            if (!in_body) Read_unit(value, column, &unit);
            else Read_unit(value, column, &Voice().unit);
            break;
        case 'Q': Read_tempo(value, column, in_body ? Voice().time : 0); break;
        case 'K':
            if (!in_body) {
                key = Read_key(value, column);
                tune.key_name = key.name;
            } else {
                Voice_state& v = Voice();
                v.key = Read_key(value, column);
                if (!v.keys.empty() && v.keys.back().first == v.time) v.keys.back().second = v.key;
                else v.keys.push_back({v.time, v.key});
            }
            break;
        case 'V': {
            std::string id = Trim(value);
            const size_t blank = id.find_first_of(" \t");
            if (blank != std::string::npos) id = id.substr(0, blank);
            if (id.empty()) Fail("V: without a voice name", column);
            current = Voice_index(id);
            break;
        }
        case 'w':
        case 'W':
            if (!Trim(value).empty()) Drop("lyrics lines");
            break;
        case 'P':
            if (in_body) {
                // A part begins here: its label, on the time line of the voice it stands in.
                const std::string label = Trim(value);
                if (label.empty() || !std::isalpha(static_cast<unsigned char>(label[0])))
                    Fail("a part label must be a letter", column);
                part_labels.push_back({Voice().time, label[0]});
            } else {
                part_order = Trim(value);
                part_order_column = column;
                part_order_line = line_no;
            }
            break;
        default: break;   // C:, O:, R:, N:, Z:, S: and the like tell about the tune only
        }
    }

    // ---- the body ----

    // A length after a note, rest or chord: "3", "/", "3/2", "//", "/4", as num / den.
    void Length(int64_t* num, int64_t* den) {
        *num = 1;
        *den = 1;
        if (std::isdigit(static_cast<unsigned char>(Peek()))) {
            *num = 0;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                *num = *num * 10 + (Peek() - '0');
                if (*num > 10000) Fail_here("note length too long");
                ++at;
            }
            if (*num == 0) Fail_here("a note length of 0");
        }
        while (Peek() == '/') {
            ++at;
            if (std::isdigit(static_cast<unsigned char>(Peek()))) {
                int64_t d = 0;
                const size_t from = at;
                while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                    d = d * 10 + (Peek() - '0');
                    if (d > 10000) Fail_here("note length too short");
                    ++at;
                }
                if (d == 0) Fail("a note length divided by 0", from);
                *den *= d;
            } else {
                *den *= 2;
            }
            if (*den > 4096) Fail_here("note length too short");
        }
    }

    // The unit length times num / den and the tuplet and broken-rhythm factors in force.
    int64_t Group_length(Voice_state& v, int64_t num, int64_t den, size_t column) {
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
        const int64_t length = (n + d / 2) / d;
        if (length <= 0) Fail("note too short", column);
        return length;
    }

    void After_group(Voice_state& v) {
        v.broken_num = v.broken_den = 1;
        if (v.tuplet_left > 0) --v.tuplet_left;
    }

    // Adds a note of the voice at its time; a tie waiting on the same step and pitch makes
    // it the continuation of the tied note instead. Returns the note's index.
    int Add_note(Voice_state& v, int step, int alter, bool explicit_alter, int64_t onset,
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

    struct Parsed_note {
        int step, alter;
        bool explicit_alter;
        int64_t num, den;
        size_t column;
    };

    // accidental letter octave-marks length, at a note letter or its accidental.
    Parsed_note Note_text(Voice_state& v) {
        Parsed_note p{};
        p.column = at;
        int alter = 0;
        bool marked = false;
        while (Peek() == '^' || Peek() == '_' || Peek() == '=') {
            alter += Peek() == '^' ? 1 : Peek() == '_' ? -1 : 0;
            marked = true;
            ++at;
        }
        if (alter < -2 || alter > 2) Fail("more than two sharps or flats on a note", p.column);
        const char c = Peek();
        int step;
        if (c >= 'A' && c <= 'G') step = (c - 'C' + 7) % 7;
        else if (c >= 'a' && c <= 'g') step = (c - 'c' + 7) % 7 + 7;
        else Fail_here(marked ? "an accidental without its note" : "a note expected");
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
        Length(&p.num, &p.den);
        return p;
    }

    void Begin_group(Voice_state& v, int64_t length) {
        v.group_valid = true;
        v.group_start = v.time;
        v.group_length = length;
        v.group_notes.clear();
        v.time += length;
    }

    void Single_note(Voice_state& v) {
        const Parsed_note p = Note_text(v);
        const int64_t length = Group_length(v, p.num, p.den, p.column);
        const int64_t onset = v.time;
        Begin_group(v, length);
        const int index = Add_note(v, p.step, p.alter, p.explicit_alter, onset, length);
        v.group_notes.push_back(index);
        if (Peek() == '-') {
            ++at;
            v.ties[p.step] = {index, v.out.notes[size_t(index)].pitch};
        }
        After_group(v);
    }

    void Chord(Voice_state& v) {
        const size_t open = at;
        ++at;   // [
        std::vector<Parsed_note> notes;
        std::vector<bool> tied;
        while (true) {
            const char c = Peek();
            if (c == '\0') Fail("chord not closed on its line", open);
            if (c == ']') {
                ++at;
                break;
            }
            if (c == ' ' || c == '\t') {
                ++at;
            } else if (c == '!' || c == '+') {
                Decoration(v);
            } else if (c == '"') {
                Chord_symbol();
            } else if (std::strchr("~.HLMOPSTuv", c)) {
                ++at;
                Drop("decorations");
            } else {
                notes.push_back(Note_text(v));
                tied.push_back(Peek() == '-');
                if (tied.back()) ++at;
            }
        }
        if (notes.empty()) Fail("a chord without notes", open);
        // The chord's length, as the reference player takes it: the length written after
        // the chord if there is one, else the first note's; every note sounds that long.
        const size_t length_at = at;
        int64_t num, den;
        Length(&num, &den);
        if (at == length_at) {
            num = notes[0].num;
            den = notes[0].den;
        }
        const int64_t length = Group_length(v, num, den, open);
        const int64_t onset = v.time;
        Begin_group(v, length);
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
    }

    void Rest(Voice_state& v) {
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
                    if (bars > 1000) Fail("too many bars of rest", column);
                    ++at;
                }
            }
            for (int64_t i = 0; i < bars; ++i) {
                if (i > 0) Bar_line(v, Bar_mark{});
                v.time += v.meter_length;
            }
            v.group_valid = false;
            return;
        }
        int64_t num, den;
        Length(&num, &den);
        Begin_group(v, Group_length(v, num, den, column));
        After_group(v);
    }

    // > or < after a group: the pair of groups shares their time as dotted and short.
    void Broken(Voice_state& v) {
        const char c = Peek();
        const size_t column = at;
        int n = 0;
        while (Peek() == c) {
            ++n;
            ++at;
        }
        if (n > 3) Fail("broken rhythm of more than three marks", column);
        if (!v.group_valid) Fail(std::string("'") + c + "' without a note before it", column);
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
    }

    // (p, (p:q, (p:q:r, (p::r: the next r groups are p in the time of q.
    void Tuplet(Voice_state& v) {
        const size_t column = at;
        ++at;   // (
        auto number = [&]() {
            int x = 0;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                x = x * 10 + (Peek() - '0');
                if (x > 64) Fail("tuplet too large", column);
                ++at;
            }
            return x;
        };
        const int p = number();
        if (p < 2 || p > 9) Fail("a tuplet of " + std::to_string(p) + " notes cannot be played", column);
        int q = 0, r = 0;
        if (Peek() == ':') {
            ++at;
            q = number();
            if (Peek() == ':') {
                ++at;
                r = number();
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
    }

    void Decoration(Voice_state& v) {
        const char close = Peek();
        const size_t column = at;
        const size_t end = Line().find(close, at + 1);
        if (end == std::string::npos) Fail(std::string("decoration not closed with '") + close + "'", column);
        const std::string name = Line().substr(at + 1, end - at - 1);
        at = end + 1;
        for (const Dynamic& d : kDynamics)
            if (name == d.name) {
                v.velocity = d.velocity;
                return;
            }
        Drop("decorations");
    }

    void Chord_symbol() {
        const size_t column = at;
        const size_t end = Line().find('"', at + 1);
        if (end == std::string::npos) Fail("text in quotes not closed on its line", column);
        const char first = at + 1 < end ? Line()[at + 1] : ' ';
        Drop(std::strchr("^_<>@", first) ? "annotations" : "guitar chords");
        at = end + 1;
    }

    void Grace_notes() {
        const size_t column = at;
        const size_t end = Line().find('}', at);
        if (end == std::string::npos) Fail("grace notes not closed on their line", column);
        int notes = 0;
        for (size_t i = at; i < end; ++i)
            if (std::isalpha(static_cast<unsigned char>(Line()[i])) && std::strchr("ABCDEFGabcdefg", Line()[i])) ++notes;
        Drop("grace notes", std::max(notes, 1));
        at = end + 1;
    }

    // The next pass over the bar of an overlay.
    static void Overlay(Voice_state& v) {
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
    static void End_overlay(Voice_state& v) {
        if (!v.overlaid) return;
        v.time = std::max(v.time, v.overlay_end);
        v.ties = v.main_ties;
        v.overlaid = false;
    }

    void Bar_line(Voice_state& v, const Bar_mark& mark_in) {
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
            v.marks.push_back(mark);
        }
    }

    // "1", "1,3", "1-3" after a bar line or [.
    std::vector<int> Ending_list() {
        std::vector<int> list;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            int a = 0;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                a = a * 10 + (Peek() - '0');
                if (a > 16) Fail_here("an ending number above 16");
                ++at;
            }
            int b = a;
            if (Peek() == '-' && std::isdigit(static_cast<unsigned char>(Peek(1)))) {
                ++at;
                b = 0;
                while (std::isdigit(static_cast<unsigned char>(Peek()))) {
                    b = b * 10 + (Peek() - '0');
                    if (b > 16) Fail_here("an ending number above 16");
                    ++at;
                }
            }
            for (int k = a; k <= b; ++k) list.push_back(k);
            if (Peek() == ',' && std::isdigit(static_cast<unsigned char>(Peek(1)))) ++at;
            else break;
        }
        return list;
    }

    // A bar line of any kind: | || |] [| |: :| :: and the like, with an ending after it.
    void Bar_token(Voice_state& v) {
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
            Fail("cannot read the bar line '" + run + "'", from);
        Bar_mark mark;
        mark.end_repeat = run.find(":|") != std::string::npos || run.rfind("::", 0) == 0 ||
                          run[0] == ':';
        mark.start_repeat = run.find("|:") != std::string::npos ||
                            (run.size() >= 2 && run.compare(run.size() - 2, 2, "::") == 0) ||
                            run.back() == ':';
        if (run == ":") mark.start_repeat = mark.end_repeat = false;
        if (Peek() == '[' && std::isdigit(static_cast<unsigned char>(Peek(1)))) ++at;
        if (std::isdigit(static_cast<unsigned char>(Peek()))) mark.endings = Ending_list();
        Bar_line(v, mark);
    }

    // An inline field [K:..] [M:..] [L:..] [Q:..] [V:..] and the like.
    void Inline_field() {
        const size_t column = at;
        const size_t end = Line().find(']', at);
        if (end == std::string::npos) Fail("inline field not closed on its line", column);
        const char name = Line()[at + 1];
        const std::string value = Line().substr(at + 3, end - at - 3);
        at = end + 1;
        Field(name, value, column + 3);
    }

    void Music_line() {
        at = 0;
        while (at < Line().size()) {
            const char c = Peek();
            Voice_state& v = Voice();
            if (c == ' ' || c == '\t' || c == '`' || c == 'y' || c == '$' || c == '\r') {
                ++at;
            } else if (c == '%') {
                break;
            } else if (c == '\\') {
                ++at;   // the line goes on on the next line
            } else if ((c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g') || c == '^' || c == '_' ||
                       c == '=') {
                Single_note(v);
            } else if (c == 'z' || c == 'x' || c == 'Z' || c == 'X') {
                Rest(v);
            } else if (c == '[') {
                const char n = Peek(1);
                if (std::isalpha(static_cast<unsigned char>(n)) && Peek(2) == ':') Inline_field();
                else if (n == '|') Bar_token(v);
                else if (std::isdigit(static_cast<unsigned char>(n))) {
                    ++at;
                    Bar_mark mark;
                    mark.endings = Ending_list();
                    if (!v.marks.empty() && v.marks.back().time == v.time) v.marks.back().endings = mark.endings;
                    else Bar_line(v, mark);
                } else {
                    Chord(v);
                }
            } else if (c == '|' || c == ':') {
                Bar_token(v);
            } else if (c == '>' || c == '<') {
                Broken(v);
            } else if (c == '(') {
                if (std::isdigit(static_cast<unsigned char>(Peek(1)))) {
                    Tuplet(v);
                } else {
                    ++at;
                    Drop("slurs");
                }
            } else if (c == ')') {
                ++at;
            } else if (c == '-') {
                ++at;   // a tie after something other than a note: nothing to tie
            } else if (c == '!' || c == '+') {
                Decoration(v);
            } else if (c == '"') {
                Chord_symbol();
            } else if (c == '{') {
                Grace_notes();
            } else if (std::strchr("~.HLMOPSTuv", c)) {
                ++at;
                Drop("decorations");
            } else if (c == '&') {
                ++at;
                Overlay(v);
            } else {
                Fail_here(std::string("unexpected character '") + c + "'");
            }
        }
    }

    // A field line's value, without a comment after it ("M:6/8 % a jig").
    static std::string Field_value(const std::string& l) {
        std::string v = l.substr(2);
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == '%' && (i == 0 || v[i - 1] != '\\')) return v.substr(0, i);
        return v;
    }

    static bool Is_field_line(const std::string& l) {
        return l.size() >= 2 && l[1] == ':' && (std::isalpha(static_cast<unsigned char>(l[0])) || l[0] == '+');
    }

    // Reads the tune whose X: line is lines[first]; returns the index after its last line.
    // The file header (the lines before the first tune, up to a blank line): its M:, L: and
    // Q: are every tune's defaults, which the tune's own fields override.
    void File_header() {
        for (line_no = 0; line_no < int(lines->size()); ++line_no) {
            const std::string& l = Line();
            if (Trim(l).empty() || l.rfind("X:", 0) == 0) break;
            if (Is_field_line(l) && std::strchr("MLQ", l[0])) Field(l[0], Field_value(l), 2);
        }
        default_meter = tune.meter;
        default_tempo = tune.tempo_text;
        tune.meter.clear();
        tune.tempo_text.clear();
    }
    std::string default_meter, default_tempo;   // the file header's, for the comment head

    int Tune(int first) {
        line_no = first;
        bool have_key = false;
        for (; line_no < int(lines->size()); ++line_no) {
            const std::string& l = Line();
            if (Trim(l).empty()) break;   // a blank line ends the tune
            if (l[0] == '%') continue;
            if (line_no > first && l.rfind("X:", 0) == 0) break;
            if (!have_key) {
                if (!Is_field_line(l)) Fail("music before the K: field that ends the header", 0);
                const std::string value = Field_value(l);
                if (l[0] == 'X') {
                    tune.number = std::atoi(value.c_str());
                } else if (l[0] == 'K') {
                    Field('K', value, 2);
                    have_key = true;
                    in_body = true;
                    tune.tempo_text = tune.tempo_text.empty() ? "" : tune.tempo_text;
                } else if (l[0] == 'V') {
                    // Voices declared in the header keep the declared order.
                    in_body = false;
                    std::string id = Trim(value);
                    const size_t blank = id.find_first_of(" \t");
                    if (blank != std::string::npos) id = id.substr(0, blank);
                    if (!id.empty()) Voice_index(id);
                } else {
                    Field(l[0], value, 2);
                }
                continue;
            }
            if (Is_field_line(l)) {
                Field(l[0], Field_value(l), 2);
                continue;
            }
            Music_line();
        }
        if (!have_key) Fail("the tune has no K: field", 0);
        return line_no;
    }

    // The header's order of parts, letters with counts and groups in parentheses, written out:
    // "(AB)2C" gives "ABABC". Dots and blanks are only for the eye.
    std::string Expand_order(const std::string& order, size_t* place, int depth) {
        std::string out;
        while (*place < order.size()) {
            const char c = order[*place];
            std::string piece;
            if (c == ')') {
                if (depth == 0) Fail_order("a ')' without its '('");
                ++*place;
                return out;
            }
            if (c == '(') {
                ++*place;
                piece = Expand_order(order, place, depth + 1);
            } else if (std::isalpha(static_cast<unsigned char>(c))) {
                piece = std::string(1, c);
                ++*place;
            } else if (c == '.' || c == ' ' || c == '\t') {
                ++*place;
                continue;
            } else {
                Fail_order(std::string("unexpected '") + c + "' in the order of parts");
            }
            int count = 0;
            while (*place < order.size() && std::isdigit(static_cast<unsigned char>(order[*place]))) {
                count = count * 10 + (order[*place] - '0');
                if (count > 64) Fail_order("a part repeated more than 64 times");
                ++*place;
            }
            for (int k = 0; k < std::max(count, 1); ++k) out += piece;
            if (out.size() > 4096) Fail_order("the order of parts is too long");
        }
        if (depth > 0) Fail_order("a '(' without its ')'");
        return out;
    }

    [[noreturn]] void Fail_order(const std::string& message) {
        throw Abc_fail{part_order_line + 1, int(part_order_column) + 1, message};
    }

    // With parts labelled in the body and an order in the header, the bars of each part in
    // that order (each part with its own repeats); else the order of the bars as they stand.
    std::vector<int> Parts_order(const std::vector<int>& base, const std::vector<Bar_mark>& marks) {
        if (part_labels.empty()) {
            if (!part_order.empty()) Drop("part orders without parts (P:)");
            return base;
        }
        if (part_order.empty()) return base;   // labels alone: the parts are played as written
        size_t place = 0;
        const std::string order = Expand_order(part_order, &place, 0);
        std::vector<int> out;
        for (char label : order) {
            // The part's bars: from its label to the next label.
            int64_t from = -1, to = INT64_MAX;
            for (size_t i = 0; i < part_labels.size(); ++i)
                if (part_labels[i].second == label) {
                    from = part_labels[i].first;
                    to = i + 1 < part_labels.size() ? part_labels[i + 1].first : INT64_MAX;
                    break;
                }
            if (from < 0) Fail_order(std::string("part ") + label + " of the order is not in the tune");
            for (int b : base)
                if (marks[size_t(b)].time >= from && marks[size_t(b)].time < to) out.push_back(b);
        }
        return out;
    }

    // The voices' notes, the bars of the first voice with bar lines and the order of play.
    void Finish() {
        for (Voice_state& v : voices) End_overlay(v);
        std::vector<Voice_state*> sounding;
        for (Voice_state& v : voices)
            if (!v.out.notes.empty()) sounding.push_back(&v);
        if (sounding.empty()) throw Abc_fail{line_no, 1, "the tune has no notes"};
        int64_t end = 0;
        for (Voice_state* v : sounding) end = std::max(end, v->time);
        const Voice_state& shape = *sounding[0];

        // Bars: between the bar lines of the shaping voice, empty ones left out.
        std::vector<Bar_mark> marks;
        Bar_mark first;
        marks.push_back(first);
        for (const Bar_mark& m : shape.marks) {
            if (m.time >= end) {
                // The final bar line: its end repeat still counts.
                if (m.end_repeat) marks.push_back(m);
                continue;
            }
            if (m.time == marks.back().time) {
                marks.back().start_repeat = marks.back().start_repeat || m.start_repeat;
                marks.back().end_repeat = marks.back().end_repeat || m.end_repeat;
                if (!m.endings.empty()) marks.back().endings = m.endings;
            } else {
                marks.push_back(m);
            }
        }
        if (marks.back().time < end) {
            Bar_mark last;
            last.time = end;
            marks.push_back(last);
        } else {
            marks.back().time = end;
        }
        // marks[i] begins bar i; the last mark ends the last bar.
        const size_t bars = marks.size() - 1;
        std::vector<bool> end_repeat(bars, false);
        for (size_t i = 0; i < bars; ++i) end_repeat[i] = marks[i + 1].end_repeat;

        int number = 1;
        for (size_t i = 0; i < bars; ++i) {
            Import_bar b;
            b.start = marks[i].time;
            b.length = marks[i + 1].time - marks[i].time;
            // A first bar shorter than the metre is the upbeat, bar 0.
            b.number = (i == 0 && !meter_free && b.length < shape.meter_length && bars > 1) ? 0 : number++;
            Key k = shape.keys.front().second;
            for (const auto& change : shape.keys)
                if (change.first <= b.start) k = change.second;
            b.key = k.sharps;
            double seconds = 2.0;   // without Q:, a quarter note is half a second
            for (const Tempo_change& t : tempos)
                if (t.time <= b.start) seconds = t.whole_seconds;
            b.whole_seconds = seconds;
            tune.bars.push_back(b);
        }
        if (tune.meter.empty()) tune.meter = default_meter;
        if (tune.tempo_text.empty()) tune.tempo_text = default_tempo;
        if (tune.tempo_text.empty()) tune.tempo_text = "1/4=120 (no Q:)";

        std::vector<int> base_order;
        // The order of play. Passes count the times through the repeated stretch; an ending
        // is played on the passes it names and skipped on the others.
        auto passes_from = [&](size_t start) {
            int most = 2;
            for (size_t j = start; j < bars; ++j) {
                if (j > start && marks[j].start_repeat) break;
                for (int e : marks[j].endings) most = std::max(most, e);
            }
            return most;
        };
        size_t repeat_start = 0;
        int pass = 1;
        bool jumped = false;
        for (size_t i = 0, guard = 0; i < bars && guard < 100000; ++guard) {
            if (marks[i].start_repeat && !jumped) {
                repeat_start = i;
                pass = 1;
            }
            jumped = false;
            const std::vector<int>& endings = marks[i].endings;
            if (!endings.empty() && std::find(endings.begin(), endings.end(), pass) == endings.end()) {
                // Skip this ending: up to its end repeat, or to the next ending.
                size_t j = i;
                while (j < bars) {
                    if (end_repeat[j]) {
                        ++j;
                        break;
                    }
                    ++j;
                    if (j < bars && !marks[j].endings.empty()) break;
                }
                i = j;
                continue;
            }
            base_order.push_back(int(i));
            if (end_repeat[i]) {
                if (pass < passes_from(repeat_start)) {
                    ++pass;
                    i = repeat_start;
                    jumped = true;
                    continue;
                }
                repeat_start = i + 1;
                pass = 1;
            }
            ++i;
        }

        tune.play_order = Parts_order(base_order, marks);

        for (Voice_state* v : sounding) {
            std::stable_sort(v->out.notes.begin(), v->out.notes.end(),
                             [](const Import_note& a, const Import_note& b) {
                                 return a.onset != b.onset ? a.onset < b.onset : a.pitch > b.pitch;
                             });
            tune.voices.push_back(v->out);
        }
        if (tune.key_name.empty()) tune.key_name = "C major";
    }
};

std::vector<std::string> Split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos) to = text.size();
        std::string l = text.substr(from, to - from);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        if (to == text.size()) break;
        from = to + 1;
    }
    return lines;
}

}  // namespace

int Step_pitch(int step, int alter) {
    const int octave = step >= 0 ? step / 7 : -((-step + 6) / 7);
    return 60 + 12 * octave + kMajor[step - 7 * octave] + alter;
}

void Key_alters(int sharps, int alter[7]) {
    std::fill(alter, alter + 7, 0);
    for (int i = 0; i < sharps && i < 7; ++i) alter[kSharpOrder[i]] = 1;
    for (int i = 0; i < -sharps && i < 7; ++i) alter[kFlatOrder[i]] = -1;
}

bool Abc_read(const std::string& text, std::vector<Import_tune>* tunes, Import_error* error) {
    // A byte order mark that some editors put first is no part of the text.
    const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    const std::vector<std::string> lines = Split_lines(bom ? text.substr(3) : text);
    tunes->clear();
    for (int i = 0; i < int(lines.size());) {
        if (lines[size_t(i)].rfind("X:", 0) != 0) {
            ++i;
            continue;
        }
        Abc_parser parser;
        parser.lines = &lines;
        try {
            parser.File_header();
            i = parser.Tune(i);
            parser.Finish();
        } catch (const Abc_fail& f) {
            error->line = f.line;
            error->column = f.column;
            error->message = f.message;
            return false;
        }
        tunes->push_back(std::move(parser.tune));
    }
    if (tunes->empty()) {
        error->line = 1;
        error->column = 1;
        error->message = "no tune (no line beginning with X:)";
        return false;
    }
    return true;
}
