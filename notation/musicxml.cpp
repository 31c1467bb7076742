// musicxml.cpp: the written score as MusicXML 4.0 (score-partwise), and the compressed .mxl
// container: a zip of stored members, the manifest META-INF/container.xml naming the score.
#include <cstdio>
#include <numeric>
#include <string>

#include "notation/notation.h"

namespace {

// Writes a score model as MusicXML text and can pack that text into a zip archive in memory. The
// division unit is found first from the whole score, since durations are later divided by it; then
// the head lists the parts and each part is written measure by measure. The Put_ functions that
// write XML share one Xml object, appending lines to its buffer, so the order of calls is the
// order of elements, which the MusicXML schema fixes. Packing is a separate step that takes the
// finished text and needs nothing from the score.
constexpr const char* kSteps = "CDEFGAB";

// Works character by character, so an ampersand it has just produced is not escaped again. Control
// characters other than tab are dropped, as XML 1.0 forbids most of them; the unsigned cast keeps
// UTF-8 bytes, which may be negative as plain char.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
        }
    }
    return out;
}

const char* Type_name(int value) {
    switch (value) {
    case 1: return "whole";
    case 2: return "half";
    case 4: return "quarter";
    case 8: return "eighth";
    case 16: return "16th";
    case 32: return "32nd";
    case 64: return "64th";
    case 128: return "128th";
    case 256: return "256th";
    case 512: return "512th";
    default: return "1024th";
    }
}

const char* Accidental_name(int alter) {
    switch (alter) {
    case -2: return "flat-flat";
    case -1: return "flat";
    case 1: return "sharp";
    case 2: return "double-sharp";
    // Zero lands here: a printed accidental on an unaltered letter is a natural sign.
    default: return "natural";
    }
}

// The growing document together with its time scale. The unit must be set before the first call of
// Divisions, or durations within one document would be on different scales.
struct Xml {
    std::string out;
    int64_t unit = 1;   // units per division
    void Line(int depth, const std::string& text) {
        out.append(std::size_t(depth) * 2, ' ');
        out += text;
        out += '\n';
    }
    // The division is exact for the lengths used here, because Division_unit returns a common
    // divisor of them and of the quarter note.
    std::string Divisions(int64_t units) const { return std::to_string(units / unit); }
};

// Divisions, key, time, staves and clefs at the first bar; later the key and time where they change.
void Put_attributes(Xml& x, const Written_part& part, const Written_bar& bar, bool first) {
    // Leaves early so that no empty attributes element is written.
    if (!first && !bar.key_shown && !bar.time_shown) return;
    x.Line(3, "<attributes>");
    // MusicXML counts divisions per quarter note, hence a quarter of kUnits.
    if (first) x.Line(4, "<divisions>" + x.Divisions(kUnits / 4) + "</divisions>");
    if (first || bar.key_shown) x.Line(4, "<key><fifths>" + std::to_string(bar.fifths) + "</fifths></key>");
    if (first || bar.time_shown)
        x.Line(4, "<time><beats>" + std::to_string(bar.beats) + "</beats><beat-type>" +
                      std::to_string(bar.beat_type) + "</beat-type></time>");
    if (first) {
        if (part.staves == 2) x.Line(4, "<staves>2</staves>");
        for (int s = 0; s < part.staves; ++s) {
            // A clef names its staff by number, from 1, when the part has two staves; a single
            // staff needs none.
            const std::string number = part.staves == 2 ? " number=\"" + std::to_string(s + 1) + "\"" : "";
            x.Line(4, part.clef[s] == Clef::bass ? "<clef" + number + "><sign>F</sign><line>4</line></clef>"
                                                 : "<clef" + number + "><sign>G</sign><line>2</line></clef>");
        }
    }
    x.Line(3, "</attributes>");
}

void Put_tempo(Xml& x, const Written_bar& bar) {
    char sound[32];
    // The sound element counts quarter notes a minute whatever beat is printed. In compound metre
    // at 90 quarters, the mark shows a dotted quarter = 60 while the sound tempo stays 90.00.
    std::snprintf(sound, sizeof sound, "%.2f", bar.tempo);
    x.Line(3, "<direction placement=\"above\">");
    x.Line(4, "<direction-type>");
    x.Line(5, std::string("<metronome><beat-unit>quarter</beat-unit>") + (bar.compound ? "<beat-unit-dot/>" : "") +
                  "<per-minute>" + std::to_string(Metronome_beats(bar)) + "</per-minute></metronome>");
    x.Line(4, "</direction-type>");
    x.Line(4, std::string("<sound tempo=\"") + sound + "\"/>");
    x.Line(3, "</direction>");
}

void Put_note(Xml& x, const Written_part& part, const Written_voice& voice, const Written_note& n) {
    // The dynamic is a direction standing before the note, so it takes effect at the note's onset.
    // It is written once, outside the loop over the chord.
    if (n.dynamic >= 0) {
        x.Line(3, "<direction placement=\"below\">");
        x.Line(4, std::string("<direction-type><dynamics><") + kDynamics[n.dynamic] + "/></dynamics></direction-type>");
        x.Line(4, "<voice>" + std::to_string(voice.number) + "</voice>");
        if (part.staves == 2) x.Line(4, "<staff>" + std::to_string(voice.staff + 1) + "</staff>");
        x.Line(3, "</direction>");
    }
    // A rest has no pitches but still needs one note element; a chord needs one for each pitch.
    const std::size_t chord = n.rest ? 1 : n.pitches.size();
    for (std::size_t c = 0; c < chord; ++c) {
        x.Line(3, "<note>");
        // Marks the note as sounding with the one before it, so the time position does not advance
        // again although the duration is repeated.
        if (c > 0) x.Line(4, "<chord/>");
        if (n.rest) {
            x.Line(4, n.bar_rest ? "<rest measure=\"yes\"/>" : "<rest/>");
        } else {
            const Spelled_pitch& p = n.pitches[c];
            std::string pitch = "<pitch><step>" + std::string(1, kSteps[p.step]) + "</step>";
            if (p.alter) pitch += "<alter>" + std::to_string(p.alter) + "</alter>";
            pitch += "<octave>" + std::to_string(p.octave) + "</octave></pitch>";
            x.Line(4, pitch);
        }
        x.Line(4, "<duration>" + x.Divisions(n.length) + "</duration>");
        // The tie elements concern the sound; the tied elements further down draw the curve. A
        // note in the middle of a tied chain carries both, stop before start.
        if (n.tie_stop) x.Line(4, "<tie type=\"stop\"/>");
        if (n.tie_start) x.Line(4, "<tie type=\"start\"/>");
        x.Line(4, "<voice>" + std::to_string(voice.number) + "</voice>");
        // A rest for the whole bar has no note value of its own: in 3/4 it lasts three quarters
        // but is drawn as a bar rest.
        if (!n.bar_rest) x.Line(4, std::string("<type>") + Type_name(n.value) + "</type>");
        for (int d = 0; d < n.dots; ++d) x.Line(4, "<dot/>");
        if (!n.rest && n.pitches[c].shown)
            x.Line(4, std::string("<accidental>") + Accidental_name(n.pitches[c].alter) + "</accidental>");
        // Goes on all notes of the triplet, since the type above gives the written value while the
        // duration is the shortened one.
        if (n.tuplet) x.Line(4, "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification>");
        if (part.staves == 2) x.Line(4, "<staff>" + std::to_string(voice.staff + 1) + "</staff>");
        // Collected first, so that a note with no marks gets no empty notations element.
        std::string notations;
        if (n.tie_stop && !n.rest) notations += "<tied type=\"stop\"/>";
        if (n.tie_start && !n.rest) notations += "<tied type=\"start\"/>";
        // The bracket belongs to the chord as a whole, so its first note alone carries it; ties
        // and staccato are written for each chord note.
        if (c == 0 && n.tuplet_start) notations += "<tuplet type=\"start\" bracket=\"yes\"/>";
        if (c == 0 && n.tuplet_stop) notations += "<tuplet type=\"stop\"/>";
        if (n.staccato) notations += "<articulations><staccato/></articulations>";
        if (!notations.empty()) x.Line(4, "<notations>" + notations + "</notations>");
        x.Line(3, "</note>");
    }
}

void Put_barline_left(Xml& x, const Written_bar& bar) {
    // A bar inside an ending but not at its start has a number without an opening mark, and so
    // gets no left barline for it.
    const bool ending = bar.ending && Ending_opens(bar.ending_mark);
    if (!bar.repeat_forward && !ending) return;
    x.Line(3, "<barline location=\"left\">");
    if (bar.repeat_forward) x.Line(4, "<bar-style>heavy-light</bar-style>");
    if (ending)
        x.Line(4, "<ending number=\"" + std::to_string(bar.ending) + "\" type=\"start\">" +
                      std::to_string(bar.ending) + ".</ending>");
    if (bar.repeat_forward) x.Line(4, "<repeat direction=\"forward\"/>");
    x.Line(3, "</barline>");
}

void Put_barline_right(Xml& x, const Written_bar& bar, bool last) {
    const bool ending = bar.ending && Ending_closes(bar.ending_mark);
    // The last bar passes even without a repeat or ending, to receive the final barline.
    if (!bar.repeat_backward && !ending && !last) return;
    x.Line(3, "<barline location=\"right\">");
    // The double light line is left for an ending that closes without a repeat before the last
    // bar.
    x.Line(4, bar.repeat_backward || last ? "<bar-style>light-heavy</bar-style>" : "<bar-style>light-light</bar-style>");
    if (ending)
        x.Line(4, "<ending number=\"" + std::to_string(bar.ending) + "\" type=\"" +
                      (bar.repeat_backward ? "stop" : "discontinue") + "\"/>");
    if (bar.repeat_backward) {
        // Two passes are what a plain backward repeat already means, so the count is written from
        // three up.
        const std::string times = bar.repeat_backward > 2 ? " times=\"" + std::to_string(bar.repeat_backward) + "\"" : "";
        x.Line(4, "<repeat direction=\"backward\"" + times + "/>");
    }
    x.Line(3, "</barline>");
}

// CRC-32 (the zip's polynomial 0xEDB88320, reflected).
uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied just when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    // The zip checksum starts from all ones and is inverted at the end; empty input therefore
    // gives 0.
    return ~crc;
}

// Lowest byte first, as zip requires: 0x21 in two bytes becomes 21 00. The count must not exceed
// 4, since a shift by 32 bits is undefined for this type.
void Put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Units per division: the largest that divides every length and onset of the score (a quarter
// at the most), so that every duration is a whole number of divisions.
int64_t Division_unit(const Written_score& score) {
    // Starting at a quarter keeps the divisions per quarter whole. With eighths of 3072 units and
    // triplet eighths of 2048, the divisor falls from 6144 to 1024: 6 divisions a quarter, 3 for
    // the eighth and 2 for the triplet note. An onset of 0 leaves the divisor unchanged.
    int64_t g = kUnits / 4;
    for (const Written_bar& bar : score.bars) {
        g = std::gcd(g, bar.length);
        for (const auto& voices : bar.parts)
            for (const Written_voice& v : voices)
                for (const Written_note& n : v.notes) g = std::gcd(g, std::gcd(n.length, n.onset));
    }
    return g ? g : 1;
}

// The document's head: title, composer, and the part list with each part's MIDI instrument.
void Put_head(Xml& x, const Written_score& score) {
    x.Line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
    x.Line(0, "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
              "\"http://www.musicxml.org/dtds/partwise.dtd\">");
    x.Line(0, "<score-partwise version=\"4.0\">");
    x.Line(1, "<work><work-title>" + Escaped(score.title) + "</work-title></work>");
    x.Line(1, "<identification>");
    if (!score.composer.empty()) x.Line(2, "<creator type=\"composer\">" + Escaped(score.composer) + "</creator>");
    x.Line(2, "<encoding><software>Cadenz</software></encoding>");
    x.Line(1, "</identification>");
    x.Line(1, "<part-list>");
    for (std::size_t p = 0; p < score.parts.size(); ++p) {
        const Written_part& part = score.parts[p];
        // The same id is built again in Put_part, and the two must agree for a part to find its
        // entry in the list.
        const std::string id = "P" + std::to_string(p + 1);
        x.Line(2, "<score-part id=\"" + id + "\">");
        x.Line(3, "<part-name>" + Escaped(part.name) + "</part-name>");
        x.Line(3, "<score-instrument id=\"" + id + "-I1\"><instrument-name>" + Escaped(part.name) +
                      "</instrument-name></score-instrument>");
        // MusicXML numbers channels and programs from 1, the model from 0, so channel 9 is written
        // as 10. The -I1 id ties this element to the score-instrument above.
        std::string midi = "<midi-instrument id=\"" + id + "-I1\"><midi-channel>" +
                           std::to_string(part.channel + 1) + "</midi-channel>";
        // A voice without a General MIDI program, marked -1, leaves the element out.
        if (part.program >= 0) midi += "<midi-program>" + std::to_string(part.program + 1) + "</midi-program>";
        x.Line(3, midi + "</midi-instrument>");
        x.Line(2, "</score-part>");
    }
    x.Line(1, "</part-list>");
}

// Part `p` bar by bar, its voices one after another with a backup to the bar's start between
// them; the tempo goes with the first part.
void Put_part(Xml& x, const Written_score& score, std::size_t p) {
    const Written_part& part = score.parts[p];
    x.Line(1, "<part id=\"P" + std::to_string(p + 1) + "\">");
    for (std::size_t b = 0; b < score.bars.size(); ++b) {
        const Written_bar& bar = score.bars[b];
        x.Line(2, "<measure number=\"" + std::to_string(Bar_number(score, b)) + "\"" +
                      (bar.pickup ? " implicit=\"yes\"" : "") + ">");
        Put_barline_left(x, bar);
        Put_attributes(x, part, bar, b == 0);
        if (bar.tempo > 0 && p == 0) Put_tempo(x, bar);
        bool first_voice = true;
        for (const Written_voice& v : bar.parts[p]) {
            // The previous voice has moved the position to the end of the bar, so going back by
            // the bar's length reaches its start. This relies on each voice filling the bar
            // exactly; a shorter one would shift the voices after it.
            if (!first_voice) x.Line(3, "<backup><duration>" + x.Divisions(bar.length) + "</duration></backup>");
            first_voice = false;
            for (const Written_note& n : v.notes) Put_note(x, part, v, n);
        }
        Put_barline_right(x, bar, b + 1 == score.bars.size());
        x.Line(2, "</measure>");
    }
    x.Line(1, "</part>");
}

}  // namespace

std::string Musicxml_text(const Written_score& score) {
    Xml x;
    // Must come before the head and the parts, which all write through this object.
    x.unit = Division_unit(score);
    Put_head(x, score);
    for (std::size_t p = 0; p < score.parts.size(); ++p) Put_part(x, score, p);
    x.Line(0, "</score-partwise>");
    return x.out;
}

// Builds the archive in one pass: each member's header and data go to out while its directory
// entry grows in a second buffer. The directory and the end record follow, since a zip is read
// from its end.
std::vector<uint8_t> Mxl_bytes(const std::string& musicxml) {
    // The manifest comes second: "mimetype" first, stored, as the container's readers expect.
    const std::string container =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<container>\n"
        "  <rootfiles>\n"
        "    <rootfile full-path=\"score.musicxml\" media-type=\"application/vnd.recordare.musicxml+xml\"/>\n"
        "  </rootfiles>\n"
        "</container>\n";
    const std::pair<std::string, std::string> members[] = {
        {"mimetype", "application/vnd.recordare.musicxml"},
        {"META-INF/container.xml", container},
        {"score.musicxml", musicxml},
    };
    std::vector<uint8_t> out, directory;
    int entries = 0;
    for (const auto& [name, data] : members) {
        // The offset is taken before anything of this member is written, because the directory
        // must point at the start of its local header.
        const uint32_t crc = Crc32(data), offset = uint32_t(out.size()), size = uint32_t(data.size());
        // The fields a local header and its central directory entry share, from the flags
        // on: no flags, stored, a fixed time (1 Jan 1980), the sizes, no extra field.
        const uint32_t name_size = uint32_t(name.size());
        // Used for both kinds of header so that the two copies of these fields cannot differ.
        auto put_shared = [&](std::vector<uint8_t>& to) {
            Put_le(to, 20, 2);   // version 2.0 needed to extract
            // In order: flags, method, time, date. The date packs the month from bit 5 and the day
            // into the low five bits, with years counted from 1980, so month 1 and day 1 give 32 +
            // 1 = 0x21. A fixed date also makes equal input give equal bytes.
            for (uint32_t v : {0u, 0u, 0u, 0x21u}) Put_le(to, v, 2);
            // The size appears twice, as compressed and uncompressed size, which are equal for a
            // stored member.
            for (uint32_t v : {crc, size, size}) Put_le(to, v, 4);
            Put_le(to, name_size, 2);
            Put_le(to, 0, 2);
        };
        Put_le(out, 0x04034B50, 4);
        put_shared(out);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        Put_le(directory, 0x02014B50, 4);
        // The directory entry has this one field more ahead of the shared ones, so it must be
        // written before them.
        Put_le(directory, 20, 2);   // made by version 2.0
        put_shared(directory);
        for (int k = 0; k < 3; ++k) Put_le(directory, 0, 2);   // comment, disk, internal attributes
        Put_le(directory, 0, 4);                               // external attributes
        Put_le(directory, offset, 4);
        directory.insert(directory.end(), name.begin(), name.end());
        ++entries;
    }
    // Taken before the directory is appended, when the size of out is still the position where it
    // will start.
    const uint32_t directory_at = uint32_t(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    Put_le(out, 0x06054B50, 4);
    // Two disk numbers, both 0 for an archive in one piece; the entry count below is likewise
    // given twice, for this disk and in total.
    Put_le(out, 0, 2);
    Put_le(out, 0, 2);
    Put_le(out, uint32_t(entries), 2);
    Put_le(out, uint32_t(entries), 2);
    Put_le(out, uint32_t(directory.size()), 4);
    Put_le(out, directory_at, 4);
    // The length of the archive comment: none follows, so the file ends here.
    Put_le(out, 0, 2);
    return out;
}
