// abc_finish.cpp: a read ABC tune made whole: its bars between the bar lines of the voice
// that shapes it, their keys and tempos, and the order of play from repeats, endings and parts.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "import/abc_parser.h"

namespace abc {

// The header's order of parts, letters with counts and groups in parentheses, written out:
// "(AB)2C" gives "ABABC", added to `out`. Dots and blanks are only for the eye.
bool Abc_parser::Expand_order(const std::string& order, size_t* place, int depth, std::string* out) {
    while (*place < order.size()) {
        const char c = order[*place];
        std::string piece;
        if (c == ')') {
            if (depth == 0) return Fail_order("a ')' without its '('");
            ++*place;
            return true;
        }
        if (c == '(') {
            ++*place;
            if (!Expand_order(order, place, depth + 1, &piece)) return false;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            piece = std::string(1, c);
            ++*place;
        } else if (c == '.' || c == ' ' || c == '\t') {
            ++*place;
            continue;
        } else {
            return Fail_order(std::string("unexpected '") + c + "' in the order of parts");
        }
        int count = 0;
        while (*place < order.size() && std::isdigit(static_cast<unsigned char>(order[*place]))) {
            count = count * 10 + (order[*place] - '0');
            if (count > 64) return Fail_order("a part repeated more than 64 times");
            ++*place;
        }
        for (int k = 0; k < std::max(count, 1); ++k) *out += piece;
        if (out->size() > 4096) return Fail_order("the order of parts is too long");
    }
    if (depth > 0) return Fail_order("a '(' without its ')'");
    return true;
}

bool Abc_parser::Fail_order(std::string_view message) {
    return Refuse(part_order_line + 1, int(part_order_column) + 1, message);
}

// With parts labelled in the body and an order in the header, the bars of each part in
// that order (each part with its own repeats), into `out`; else the order of the bars as they
// stand.
bool Abc_parser::Parts_order(const std::vector<int>& base, const std::vector<Bar_mark>& marks,
                             std::vector<int>* out) {
    if (part_labels.empty()) {
        if (!part_order.empty()) Drop("part orders without parts (P:)");
        *out = base;
        return true;
    }
    if (part_order.empty()) {   // labels alone: the parts are played as written
        *out = base;
        return true;
    }
    size_t place = 0;
    std::string order;
    if (!Expand_order(part_order, &place, 0, &order)) return false;
    out->clear();
    for (char label : order) {
        // The part's bars: from its label to the next label.
        int64_t from = -1, to = INT64_MAX;
        for (size_t i = 0; i < part_labels.size(); ++i)
            if (part_labels[i].second == label) {
                from = part_labels[i].first;
                to = i + 1 < part_labels.size() ? part_labels[i + 1].first : INT64_MAX;
                break;
            }
        if (from < 0) return Fail_order(std::string("part ") + label + " of the order is not in the tune");
        for (int b : base)
            if (marks[size_t(b)].time >= from && marks[size_t(b)].time < to) out->push_back(b);
    }
    return true;
}

// The voices' notes, the bars of the first voice with bar lines and the order of play.
bool Abc_parser::Finish() {
    for (Voice_state& v : voices) End_overlay(v);
    std::vector<Voice_state*> sounding;
    for (Voice_state& v : voices)
        if (!v.out.notes.empty()) sounding.push_back(&v);
    if (sounding.empty()) return Refuse(line_no, 1, "the tune has no notes");
    int64_t end = 0;
    for (Voice_state* v : sounding) end = std::max(end, v->time);
    const Voice_state& shape = *sounding[0];
    const std::vector<Bar_mark> marks = Bar_marks(shape, end);
    Make_bars(shape, marks);
    if (tune.meter.empty()) tune.meter = default_meter;
    if (tune.tempo_text.empty()) tune.tempo_text = default_tempo;
    if (tune.tempo_text.empty()) tune.tempo_text = "1/4=120 (no Q:)";
    if (!Parts_order(Play_order(marks), marks, &tune.play_order)) return false;
    for (Voice_state* v : sounding) {
        Expand_ornaments(*v);
        Sort_notes(v->out.notes);
        tune.voices.push_back(std::move(v->out));
    }
    if (tune.key_name.empty()) tune.key_name = "C major";
    Tell_forms();
    return true;
}

// Notes in onset order, higher pitches first at one onset, as they were written otherwise.
// A voice without overlays is in onset order already: only its chords are sorted, in place,
// so that a long tune needs no second copy of its notes.
void Abc_parser::Sort_notes(std::vector<Import_note>& notes) {
    auto by_pitch = [](const Import_note& a, const Import_note& b) { return a.pitch > b.pitch; };
    auto by_onset = [](const Import_note& a, const Import_note& b) { return a.onset < b.onset; };
    if (!std::is_sorted(notes.begin(), notes.end(), by_onset)) {
        std::stable_sort(notes.begin(), notes.end(), [&](const Import_note& a, const Import_note& b) {
            return a.onset != b.onset ? a.onset < b.onset : by_pitch(a, b);
        });
        return;
    }
    for (size_t i = 0; i < notes.size();) {
        size_t j = i + 1;
        while (j < notes.size() && notes[j].onset == notes[i].onset) ++j;
        if (j - i > 1) std::stable_sort(notes.begin() + std::ptrdiff_t(i), notes.begin() + std::ptrdiff_t(j), by_pitch);
        i = j;
    }
}

// The bar lines of the shaping voice up to `end`, one at each time, the first at 0 and the
// last at `end`: marks[i] begins bar i, the last mark ends the last bar.
std::vector<Bar_mark> Abc_parser::Bar_marks(const Voice_state& shape, int64_t end) {
    std::vector<Bar_mark> marks(1);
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
    return marks;
}

// The tune's bars between the marks, with their labels (a first bar shorter than the metre
// is the upbeat, bar 0), keys and tempos; the key and tempo changes are walked once.
void Abc_parser::Make_bars(const Voice_state& shape, const std::vector<Bar_mark>& marks) {
    const size_t bars = marks.size() - 1;
    int number = 1;
    size_t key_at = 0, tempo_at = 0;
    double seconds = 2.0;   // without Q:, a quarter note is half a second
    for (size_t i = 0; i < bars; ++i) {
        Import_bar b;
        b.start = marks[i].time;
        b.length = marks[i + 1].time - marks[i].time;
        b.number = (i == 0 && !meter_free && b.length < shape.meter_length && bars > 1) ? 0 : number++;
        while (key_at + 1 < shape.keys.size() && shape.keys[key_at + 1].first <= b.start) ++key_at;
        b.key = shape.keys[key_at].second.sharps;
        while (tempo_at < tempos.size() && tempos[tempo_at].time <= b.start) seconds = tempos[tempo_at++].whole_seconds;
        b.whole_seconds = seconds;
        tune.bars.push_back(b);
    }
}

// The order of play as bar indices. Passes count the times through the repeated stretch; an
// ending is played on the passes it names and skipped on the others.
std::vector<int> Abc_parser::Play_order(const std::vector<Bar_mark>& marks) {
    const size_t bars = marks.size() - 1;
    // The passes of the stretch that starts at bar i: 2, or the highest ending up to the
    // next start repeat; made from the back, once.
    std::vector<int> passes(bars + 1, 2);
    for (size_t j = bars; j-- > 0;) {
        int most = j + 1 < bars && !marks[j + 1].start_repeat ? passes[j + 1] : 2;
        for (int e : marks[j].endings) most = std::max(most, e);
        passes[j] = most;
    }
    std::vector<int> order;
    size_t repeat_start = 0;
    int pass = 1;
    bool jumped = false;
    for (size_t i = 0, guard = 0; i < bars && guard < 10000000; ++guard) {
        if (marks[i].start_repeat && !jumped) {
            repeat_start = i;
            pass = 1;
        }
        jumped = false;
        const std::vector<int>& endings = marks[i].endings;
        if (!endings.empty() && std::find(endings.begin(), endings.end(), pass) == endings.end()) {
            i = Ending_end(marks, i);
            continue;
        }
        order.push_back(int(i));
        if (marks[i + 1].end_repeat) {
            if (pass < passes[repeat_start]) {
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
    return order;
}

// The bar after the ending that begins at bar i: after its end repeat, or at the next ending.
size_t Abc_parser::Ending_end(const std::vector<Bar_mark>& marks, size_t i) {
    const size_t bars = marks.size() - 1;
    size_t j = i;
    while (j < bars) {
        if (marks[j + 1].end_repeat) return j + 1;
        ++j;
        if (j < bars && !marks[j].endings.empty()) break;
    }
    return j;
}

// Trills and rolls written out as the notes abc2midi plays for them: a trill alternates the
// note above and the note in the shortest halving of a quarter note that lasts more than 50
// ms at the tempo (a sixty-fourth at the shortest), an even count of them sharing the whole
// length; a roll of three units is the note, the one above, the note, the one below and the note (1,
// 1/4, 3/4, 1/4, 3/4 of a unit); any other roll is the note above for a quarter unit, then
// the note.
void Abc_parser::Expand_ornaments(Voice_state& v) {
    if (v.ornaments.empty()) return;
    std::vector<Import_note> out;
    out.reserve(v.out.notes.size() + v.ornaments.size() * 4);
    size_t next = 0;
    for (size_t i = 0; i < v.out.notes.size(); ++i) {
        const Import_note& n = v.out.notes[i];
        if (next >= v.ornaments.size() || v.ornaments[next].note != int(i)) {
            out.push_back(n);
            continue;
        }
        const Ornament& o = v.ornaments[next++];
        Import_note upper = n, lower = n;
        upper.step = o.upper_step;
        upper.alter = o.upper_alter;
        upper.pitch = Pitch_of(upper.step, upper.alter);
        lower.step = o.lower_step;
        lower.alter = o.lower_alter;
        lower.pitch = Pitch_of(lower.step, lower.alter);
        std::vector<std::pair<const Import_note*, int64_t>> figure;   // (pitch from, length)
        if (o.kind == 'T') {
            int64_t piece = kWhole / 4;
            for (double seconds = o.whole_seconds / 8; seconds > 0.05 && piece > kWhole / 64; seconds /= 2) piece /= 2;
            int64_t count = n.length / piece;
            count -= count % 2;
            for (int64_t k = 0; count >= 2 && k < count; ++k)
                figure.push_back({k % 2 ? &n : &upper, n.length / count});
        } else if (n.length == 3 * o.unit && o.unit % 4 == 0) {
            figure = {{&n, o.unit}, {&upper, o.unit / 4}, {&n, o.unit * 3 / 4}, {&lower, o.unit / 4},
                      {&n, o.unit * 3 / 4}};
        } else if (n.length > o.unit / 4 && o.unit % 4 == 0) {
            figure = {{&upper, o.unit / 4}, {&n, n.length - o.unit / 4}};
        }
        if (figure.empty()) {
            out.push_back(n);
            continue;
        }
        int64_t time = n.onset;
        for (size_t k = 0; k < figure.size(); ++k) {
            Import_note piece = *figure[k].first;
            piece.onset = time;
            piece.length = k + 1 == figure.size() ? n.onset + n.length - time : figure[k].second;
            time += piece.length;
            out.push_back(piece);
        }
    }
    v.out.notes = std::move(out);
}

// One notice for each form read that the standard does not write, with its first place.
void Abc_parser::Tell_forms() {
    for (const auto& [what, seen] : forms) {
        std::string n = what + " at line " + std::to_string(seen.line) + ", column " + std::to_string(seen.column);
        if (seen.count > 1) n += " and " + std::to_string(seen.count - 1) + " more";
        tune.notices.push_back(n + ", read as abc2midi reads it");
    }
}

}  // namespace abc
