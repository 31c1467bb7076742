// abc_header.cpp: the ABC fields: metre, unit length, tempo, key with modes and explicit
// accidentals, voices, parts, lyrics; the file header's defaults and each tune's header.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "import/abc_parser.h"

namespace abc {

namespace {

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

}  // namespace

std::string Abc_parser::Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A fraction "n/d" or "n" into units of a whole note; false when it is none.
bool Abc_parser::Fraction_units(const std::string& s, int64_t* units) {
    const char* p = s.c_str();
    char* end = nullptr;
    // Both numbers are held to a million, so that kWhole times either stays in range.
    const long n = std::strtol(p, &end, 10);
    if (end == p || n <= 0 || n > 1000000) return false;
    long d = 1;
    if (*end == '/') {
        const char* q = end + 1;
        d = std::strtol(q, &end, 10);
        if (end == q || d <= 0 || d > 1000000) return false;
    }
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    if ((kWhole * n) % d != 0) return false;
    *units = kWhole * n / d;
    return true;
}

bool Abc_parser::Read_meter(const std::string& value, size_t column) {
    const std::string v = Trim(value);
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
        if (slash == std::string::npos) return Fail("cannot read the metre '" + v + "'", column);
        int num = 0, part = 0;
        bool digits = false;
        for (char c : v.substr(0, slash)) {
            if (std::isdigit(static_cast<unsigned char>(c))) {
                part = std::min(part * 10 + (c - '0'), 100000);   // held, never overflowed
                digits = true;
            } else if (c == '+') {
                num += part;
                part = 0;
            } else if (c != '(' && c != ')' && c != ' ') {
                return Fail("cannot read the metre '" + v + "'", column);
            }
        }
        num = std::min(num + part, 100000);
        char* end = nullptr;
        const long den = std::strtol(v.c_str() + slash + 1, &end, 10);
        if (!digits || num <= 0 || den <= 0 || den > 64 || num > 64 || (kWhole * num) % den != 0)
            return Fail("cannot read the metre '" + v + "'", column);
        meter_length = kWhole * num / den;
        meter_num = num;
    }
    return true;
}

bool Abc_parser::Read_unit(const std::string& value, size_t column, int64_t* target) {
    int64_t units = 0;
    // At most 16 whole notes: lengths of many units stay far within range.
    if (!Fraction_units(Trim(value), &units) || units > 16 * kWhole)
        return Fail("cannot read the unit note length '" + Trim(value) + "'", column);
    *target = units;
    return true;
}

// "1/4=120", "3/8=60", "1/4 1/8=80", "\"Allegro\" 1/4=120", or a bare "120" (quarter
// notes a minute, as the reference player reads it).
bool Abc_parser::Read_tempo(const std::string& value, size_t column, int64_t time) {
    std::string v;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') quoted = !quoted;
        else if (!quoted) v += c;
    }
    v = Trim(v);
    if (v.empty()) return true;   // only a word such as "Allegro": no tempo to take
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
                    return Fail("cannot read the tempo '" + Trim(value) + "'", column);
                }
            }
            beat += units;
            from = to + 1;
        }
    }
    char* end = nullptr;
    const double bpm = std::strtod(bpm_text.c_str(), &end);
    if (end == bpm_text.c_str() || !(bpm > 0 && bpm <= 100000) || beat <= 0 || beat > 64 * kWhole)
        return Fail("cannot read the tempo '" + Trim(value) + "'", column);
    const double whole_seconds = 60.0 / bpm * double(kWhole) / double(beat);
    if (tune.tempo_text.empty()) tune.tempo_text = Trim(value);
    if (!tempos.empty() && tempos.back().time == time) tempos.back().whole_seconds = whole_seconds;
    else tempos.push_back({time, whole_seconds});
    return true;
}

// K: tonic [mode] [accidentals], or none, HP, Hp; other words (clef=...) are left alone.
bool Abc_parser::Read_key(const std::string& value, size_t column, Key* key_out) {
    std::vector<std::string> words;
    const std::string v = Trim(value);
    for (size_t from = 0; from < v.size();) {
        while (from < v.size() && v[from] == ' ') ++from;
        size_t to = v.find(' ', from);
        if (to == std::string::npos) to = v.size();
        if (to > from) words.push_back(v.substr(from, to - from));
        from = to;
    }
    Key k;
    size_t w = 0;
    if (words.empty() || words[0] == "none") {
        k.name = "C major";
        w = words.empty() ? 0 : 1;
    } else if (words[0] == "HP" || words[0] == "Hp") {
        k.sharps = 2;   // the pipes' scale: A mixolydian, F and C sharp
        k.name = "A mixolydian (pipes)";
        w = 1;
    } else if (!Key_tonic(words, column, &k, &w)) {
        return false;
    }
    Fill_signature(&k);
    if (!Key_accidentals(words, w, column, &k)) return false;
    *key_out = k;
    return true;
}

namespace {

// The mode of a key by its first three letters, "m" for minor; major when none is written.
const Mode_name* Mode_of(const std::string& text) {
    std::string low;
    for (char c : text) low += char(std::tolower(static_cast<unsigned char>(c)));
    if (low.empty()) return &kModes[0];
    if (low == "m") return &kModes[2];
    for (const Mode_name& m : kModes)
        if (low.size() >= 3 && low.compare(0, 3, m.prefix) == 0) return &m;
    return nullptr;
}

}  // namespace

// The tonic and mode of a key ("Ador", "F#m", "A dorian") into its signature and name;
// `next` is the index of the first word after them.
bool Abc_parser::Key_tonic(const std::vector<std::string>& words, size_t column, Key* k, size_t* next) {
    const std::string& t = words[0];
    if (t.empty() || t[0] < 'A' || t[0] > 'G') return Fail("unknown key '" + t + "'", column);
    int fifths = kTonicFifths[(t[0] - 'C' + 7) % 7];
    size_t i = 1;
    std::string tonic(1, t[0]);
    if (i < t.size() && (t[i] == '#' || t[i] == 'b')) {
        fifths += t[i] == '#' ? 7 : -7;
        tonic += t[i];
        ++i;
    }
    // The mode stands joined to the tonic ("Ador") or as the next word ("A dorian").
    const Mode_name* found = Mode_of(t.substr(i));
    if (!found) return Fail("unknown mode '" + t.substr(i) + "' in the key", column);
    size_t w = 1;
    if (i == t.size() && words.size() > 1 && words[1] != "exp") {
        if (const Mode_name* m = Mode_of(words[1]); m && words[1].size() >= 3) {
            found = m;
            w = 2;
        }
    }
    fifths += found->fifths;
    if (fifths < -7 || fifths > 7) return Fail("the key '" + t + "' needs more than 7 sharps or flats", column);
    k->sharps = fifths;
    k->name = tonic + " " + found->name;
    *next = w;
    return true;
}

// Explicit accidentals from words[w] on: "^f _b =c"; "exp" starts them from no signature at
// all; other words (clef=, transpose=) are left alone.
bool Abc_parser::Key_accidentals(const std::vector<std::string>& words, size_t w, size_t column, Key* k) {
    for (; w < words.size(); ++w) {
        const std::string& a = words[w];
        if (a == "exp") {
            std::fill(k->alter, k->alter + 7, 0);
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
        if (!mark) continue;
        const int letter = i < a.size() ? std::toupper(static_cast<unsigned char>(a[i])) : 0;
        if (i + 1 != a.size() || letter < 'A' || letter > 'G')
            return Fail("cannot read the key accidental '" + a + "'", column);
        k->alter[(letter - 'C' + 7) % 7] = alter;
        k->name += " " + a;
    }
    return true;
}

// One field, in the header or the body. `column` is where its value begins.
bool Abc_parser::Field(char name, const std::string& value, size_t column) {
    if (std::strchr("MLQK", name) && Before_music()) Header_field_again(name, column);
    switch (name) {
    case 'T':
        if (tune.title.empty()) tune.title = Trim(value);
        return true;
    case 'C':
        // The header's composer lines, as one ("Trad.; arr. J. Smith").
        if (!in_body && !Trim(value).empty())
            tune.composer += (tune.composer.empty() ? "" : "; ") + Trim(value);
        return true;
    case 'M': return Meter_field(value, column);
    case 'L': return Read_unit(value, column, in_body ? &Voice().unit : &unit);
    case 'Q':
        if (!Read_tempo(value, column, in_body ? Voice().time : 0)) return false;
        if (Before_music()) tune.tempo_text = Trim(value);
        return true;
    case 'K': return Key_field(value, column);
    case 'V': return Voice_field(value, column);
    case 'w':
    case 'W':
        if (!Trim(value).empty()) Drop("lyrics lines");
        return true;
    case 'P': return Part_field(value, column);
    default: return true;   // O:, R:, N:, Z:, S: and the like tell about the tune only
    }
}

// Whether no note has been read yet: a field here still sets what the tune starts with.
bool Abc_parser::Before_music() const {
    for (const Voice_state& v : voices)
        if (v.time != 0 || !v.out.notes.empty()) return false;
    return true;
}

// M:, L:, Q: or K: once more before the music: the last one holds, as abc2midi takes it.
void Abc_parser::Header_field_again(char name, size_t column) {
    if (std::find(header_fields.begin(), header_fields.end(), name) != header_fields.end())
        Note_form(std::string(1, name) + ": given again before the music", column >= 2 ? column - 2 : 0);
    else
        header_fields.push_back(name);
}

bool Abc_parser::Meter_field(const std::string& value, size_t column) {
    if (!Read_meter(value, column)) return false;
    if (Before_music()) tune.meter = Trim(value);
    if (!in_body) return true;
    Voice_state& v = Voice();
    v.meter_length = meter_length;
    v.meter_num = meter_num;
    return true;
}

bool Abc_parser::Key_field(const std::string& value, size_t column) {
    if (!in_body) {
        if (!Read_key(value, column, &key)) return false;
        tune.key_name = key.name;
        return true;
    }
    Voice_state& v = Voice();
    if (!Read_key(value, column, &v.key)) return false;
    if (Before_music()) tune.key_name = v.key.name;
    if (!v.keys.empty() && v.keys.back().first == v.time) v.keys.back().second = v.key;
    else v.keys.push_back({v.time, v.key});
    return true;
}

bool Abc_parser::Voice_field(const std::string& value, size_t column) {
    std::string id = Trim(value);
    const size_t blank = id.find_first_of(" \t");
    if (blank != std::string::npos) id = id.substr(0, blank);
    if (id.empty()) return Fail("V: without a voice name", column);
    current = Voice_index(id);
    header_fields.clear();   // each voice may set its own metre, unit and key once
    return true;
}

bool Abc_parser::Part_field(const std::string& value, size_t column) {
    if (in_body) {
        // A part begins here: its label, on the time line of the voice it stands in.
        const std::string label = Trim(value);
        if (label.empty() || !std::isalpha(static_cast<unsigned char>(label[0])))
            return Fail("a part label must be a letter", column);
        part_labels.push_back({Voice().time, label[0]});
    } else {
        part_order = Trim(value);
        part_order_column = column;
        part_order_line = line_no;
    }
    return true;
}

// A field line's value, without a comment after it ("M:6/8 % a jig").
std::string Abc_parser::Field_value(const std::string& l) {
    std::string v = l.substr(2);
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == '%' && (i == 0 || v[i - 1] != '\\')) return v.substr(0, i);
    return v;
}

bool Abc_parser::Is_field_line(const std::string& l) {
    return l.size() >= 2 && l[1] == ':' && (std::isalpha(static_cast<unsigned char>(l[0])) || l[0] == '+');
}

// The file header (the lines before the first tune, up to a blank line): its M:, L: and
// Q: are every tune's defaults, which the tune's own fields override.
bool Abc_parser::File_header() {
    for (line_no = 0; line_no < int(lines->size()); ++line_no) {
        const std::string& l = Line();
        if (Trim(l).empty() || l.rfind("X:", 0) == 0) break;
        if (Is_field_line(l) && std::strchr("MLQ", l[0]) && !Field(l[0], Field_value(l), 2)) return false;
    }
    header_fields.clear();   // a tune's own fields override these without a word
    default_meter = tune.meter;
    default_tempo = tune.tempo_text;
    tune.meter.clear();
    tune.tempo_text.clear();
    return true;
}

// Room for every note letter of the tune's music in the one voice it starts with, so that a
// long tune's notes are not copied as they grow, nor left with as much room again unused.
void Abc_parser::Reserve_notes() {
    size_t letters = 0;
    for (int i = line_no + 1; i < int(lines->size()); ++i) {
        const std::string& l = (*lines)[size_t(i)];
        if (Trim(l).empty() || l.rfind("X:", 0) == 0) break;
        if (Is_field_line(l)) continue;
        for (char c : l) letters += (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g');
    }
    Voice().out.notes.reserve(letters);
}

// Reads the tune whose X: line is lines[first], up to the blank line or X: line after it.
bool Abc_parser::Tune(int first) {
    line_no = first;
    tune.first_line = first + 1;
    bool have_key = false;
    for (; line_no < int(lines->size()); ++line_no) {
        const std::string& l = Line();
        if (Trim(l).empty()) break;   // a blank line ends the tune
        if (l[0] == '%') continue;
        if (line_no > first && l.rfind("X:", 0) == 0) break;
        if (!have_key) {
            if (!Is_field_line(l)) return Fail("music before the K: field that ends the header", 0);
            const std::string value = Field_value(l);
            if (l[0] == 'X') {
                tune.number = Tune_number(l);
            } else if (l[0] == 'K') {
                if (!Field('K', value, 2)) return false;
                have_key = true;
                in_body = true;
                if (voices.empty()) Reserve_notes();
            } else if (l[0] == 'V') {
                // Voices declared in the header keep the declared order.
                in_body = false;
                std::string id = Trim(value);
                const size_t blank = id.find_first_of(" \t");
                if (blank != std::string::npos) id = id.substr(0, blank);
                if (!id.empty()) Voice_index(id);
            } else if (!Field(l[0], value, 2)) {
                return false;
            }
            continue;
        }
        if (Is_field_line(l) ? !Field(l[0], Field_value(l), 2) : !Music_line()) return false;
    }
    if (!have_key) return Fail("the tune has no K: field", 0);
    return true;
}

}  // namespace abc
