// abc_read.cpp: an ABC file split into its tunes, each read on its own into an Import_tune;
// the pitch of a spelling and the alterations of a key signature, which the MIDI reader shares.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "import/abc_parser.h"

namespace abc {

bool Abc_parser::Refuse(int line, int column, std::string_view message) {
    if (!failed) {
        failed = true;
        fail_line = line;
        fail_column = column;
        fail_message = message;
    }
    return false;
}

int Abc_parser::Voice_index(const std::string& id) {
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
int64_t Abc_parser::Default_unit() const {
    return !meter_free && meter_length * 4 < kWhole * 3 ? kWhole / 16 : kWhole / 8;
}

}  // namespace abc

namespace {

using namespace abc;

// Semitones of the natural letters C D E F G A B above C.
constexpr int kMajor[7] = {0, 2, 4, 5, 7, 9, 11};

// Letters in the order a key signature adds sharps (F C G D A E B) and flats (B E A D G C F).
constexpr int kSharpOrder[7] = {3, 0, 4, 1, 5, 2, 6};
constexpr int kFlatOrder[7] = {6, 2, 5, 1, 4, 0, 3};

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

namespace abc {

int Tune_number(const std::string& line) {
    int n = 0;
    size_t i = 2;
    while (i < line.size() && line[i] == ' ') ++i;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        n = std::min(n * 10 + (line[i] - '0'), 9999999);
    return n;
}

}  // namespace abc

namespace {

// The index after the last line of the tune that begins at lines[first]: a blank line or the
// next X: line ends it.
int Tune_end(const std::vector<std::string>& lines, int first) {
    int i = first + 1;
    while (i < int(lines.size()) && !Abc_parser::Trim(lines[size_t(i)]).empty() &&
           lines[size_t(i)].rfind("X:", 0) != 0)
        ++i;
    return i;
}

}  // namespace

bool Abc_read(const std::string& text, std::vector<Import_tune>* tunes,
              std::vector<Import_error>* refused, int only) {
    // A byte order mark that some editors put first is no part of the text.
    const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    const std::vector<std::string> lines = Split_lines(bom ? text.substr(3) : text);
    tunes->clear();
    refused->clear();
    bool found = false;
    for (int i = 0; i < int(lines.size());) {
        if (lines[size_t(i)].rfind("X:", 0) != 0) {
            ++i;
            continue;
        }
        const int number = Tune_number(lines[size_t(i)]);
        const int end = Tune_end(lines, i);
        if (only >= 0 && number != only) {
            i = end;
            continue;
        }
        found = true;
        Abc_parser parser;
        parser.lines = &lines;
        if (parser.File_header() && parser.Tune(i) && parser.Finish())
            tunes->push_back(std::move(parser.tune));
        else
            refused->push_back({parser.fail_line, parser.fail_column, parser.fail_message, number});
        if (only >= 0) break;   // the first tune of that number, as --tune asks
        i = end;
    }
    if (!found) {
        const std::string what = only >= 0 ? "no tune with X:" + std::to_string(only)
                                            : "no tune (no line beginning with X:)";
        refused->push_back({0, 0, what, only});
    }
    return refused->empty();
}
