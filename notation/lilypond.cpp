// lilypond.cpp: the written score as LilyPond source: one staff (or a grand staff) per part,
// each staff's voices as continuous streams, absolute pitches in LilyPond's own note names.
#include <algorithm>
#include <numeric>
#include <string>

#include "notation/notation.h"

namespace {

// Turns a finished score model into one LilyPond source string. Control descends from the whole
// document to a staff, then to one voice stream, then to single notes, and each level returns text
// that its caller joins on. Nothing is shared but the const score, so order matters just within
// the text: a brace opened in one bar may be closed several bars later. All voice streams write
// the same repeat structure, which keeps parallel voices aligned.
constexpr const char* kLetters = "cdefgab";
// Major keys by fifths -7..7.
constexpr const char* kKeys[15] = {"ces", "ges", "des", "aes", "ees", "bes", "f", "c",
                                   "g",   "d",   "a",   "e",   "b",   "fis", "cis"};

// Control characters, line breaks included, are dropped. The unsigned cast matters where char is
// signed: the bytes of a UTF-8 letter would otherwise compare as negative and vanish.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

// A length as a scaled whole note: "1*3/4".
std::string Scaled_whole(int64_t length) {
    // Reduced by the common divisor: 18432 units of 24576 share 6144 and give "1*3/4".
    const int64_t g = std::gcd(length, kUnits);
    return "1*" + std::to_string(length / g) + "/" + std::to_string(kUnits / g);
}

std::string Pitch_name(const Spelled_pitch& p) {
    std::string s(1, kLetters[p.step]);
    static constexpr const char* kAlter[5] = {"eses", "es", "", "is", "isis"};
    s += kAlter[std::clamp(p.alter, -2, 2) + 2];
    // A bare letter is octave 3, so C4 becomes c' and C2 becomes "c,"; at most one of the two
    // loops runs.
    for (int o = 3; o < p.octave; ++o) s += '\'';
    for (int o = p.octave; o < 3; ++o) s += ',';
    return s;
}

std::string Duration(const Written_note& n) {
    // The value as written, not the sounding length: the enclosing \tuplet does the scaling for
    // triplets.
    std::string d = std::to_string(n.value);
    d.append(std::size_t(n.dots), '.');
    return d;
}

std::string Note_text(const Written_note& n) {
    std::string t;
    if (n.tuplet_start) t += "\\tuplet 3/2 { ";
    if (n.bar_rest) {
        t += "R" + Scaled_whole(n.length);
    } else if (n.rest) {
        t += "r" + Duration(n);
    } else if (n.pitches.size() == 1) {
        t += Pitch_name(n.pitches[0]) + Duration(n);
    } else {
        t += "<";
        for (std::size_t c = 0; c < n.pitches.size(); ++c) t += (c ? " " : "") + Pitch_name(n.pitches[c]);
        t += ">" + Duration(n);
    }
    if (n.staccato) t += "-.";
    if (n.dynamic >= 0) t += std::string("\\") + kDynamics[n.dynamic];
    if (n.tie_start) t += "~";
    // The brace closes after the staccato, dynamic and tie, because LilyPond attaches those to the
    // note just before them.
    if (n.tuplet_stop) t += " }";
    return t;
}

// The k-th voice of staff `staff` of part `p` in a bar; null when the bar has fewer.
const Written_voice* Voice_at(const Written_bar& bar, std::size_t p, int staff, int k) {
    int seen = 0;
    // The staff test comes first, so seen counts the matching voices alone and k is a position
    // within the staff, not the voice's number.
    for (const Written_voice& v : bar.parts[p])
        if (v.staff == staff && seen++ == k) return &v;
    return nullptr;
}

// One voice stream through the whole score. The first voice of a staff carries the clef, key
// and time; the first staff of the score also the tempo.
std::string Voice_stream(const Written_score& score, std::size_t p, int staff, int k, bool tempo) {
    const Written_part& part = score.parts[p];
    std::string s;
    const bool leader = k == 0;
    if (leader) s += part.clef[staff] == Clef::bass ? "\\clef bass\n" : "\\clef treble\n";
    for (std::size_t b = 0; b < score.bars.size(); ++b) {
        const Written_bar& bar = score.bars[b];
        std::string line;
        if (bar.pickup) line += "\\partial " + Scaled_whole(bar.length) + " ";
        if (bar.repeat_forward) {
            int times = 2;   // from the passage's last bar
            // The search starts at the opening bar itself, so a repeat of a single bar finds its
            // own count.
            for (std::size_t e = b; e < score.bars.size(); ++e)
                if (score.bars[e].repeat_backward) {
                    times = score.bars[e].repeat_backward;
                    break;
                }
            line += "\\repeat volta " + std::to_string(times) + " { ";
        }
        // This first brace ends the repeated body, then the alternatives and the first ending
        // open. With one body bar and two one-bar endings, the stream reads: repeat { body, }
        // \alternative { { first }, { second } }. The first ending is closed by its bar's
        // repeat_backward, the second by the pair of braces at its closing mark.
        if (bar.ending == 1 && Ending_opens(bar.ending_mark))
            line += "} \\alternative { { ";
        if (bar.ending == 2 && Ending_opens(bar.ending_mark))
            line += "{ ";
        // The first bar states its key even when key_shown is unset. The table is offset by seven:
        // -3 fifths picks entry 4, "ees".
        if (leader && (b == 0 || bar.key_shown))
            line += "\\key " + std::string(kKeys[std::clamp(bar.fifths, -7, 7) + 7]) + " \\major ";
        if (leader && (b == 0 || bar.time_shown))
            line += "\\time " + std::to_string(bar.beats) + "/" + std::to_string(bar.beat_type) + " ";
        if (tempo && bar.tempo > 0)
            line += std::string("\\tempo ") + (bar.compound ? "4." : "4") + " = " + std::to_string(Metronome_beats(bar)) + " ";
        const Written_voice* v = Voice_at(bar, p, staff, k);
        if (v) {
            for (std::size_t n = 0; n < v->notes.size(); ++n) line += (n ? " " : "") + Note_text(v->notes[n]);
        } else {
            // An invisible rest of the bar's full length keeps this stream in step with the others
            // where the voice is absent.
            line += "s" + Scaled_whole(bar.length);
        }
        if (b + 1 < score.bars.size()) line += " |";
        // Without endings this closes the repeat body; at the end of a first ending it closes that
        // ending's group.
        if (bar.repeat_backward) line += " }";
        if (bar.ending == 2 && Ending_closes(bar.ending_mark))
            line += " } }";
        s += line + "\n";
    }
    return s;
}

std::string Staff_text(const Written_score& score, std::size_t p, int staff, bool tempo, const std::string& with) {
    const Written_part& part = score.parts[p];
    // A staff without voices still gets one stream, made of invisible rests, so it keeps its clef,
    // key and time.
    const int voices = std::max(1, part.voices[staff]);
    std::string s = "\\new Staff" + with + " ";
    if (voices == 1) return s + "{\n" + Voice_stream(score, p, staff, 0, tempo) + "}\n";
    static constexpr const char* kVoice[4] = {"\\voiceOne", "\\voiceTwo", "\\voiceThree", "\\voiceFour"};
    s += "<<\n";
    for (int k = 0; k < voices; ++k)
        s += std::string("\\new Voice { ") + kVoice[k % 4] + "\n" + Voice_stream(score, p, staff, k, tempo && k == 0) + "}\n";
    return s + ">>\n";
}

}  // namespace

std::string Lilypond_text(const Written_score& score, bool midi) {
    std::string s = "\\version \"2.24.0\"\n";
    s += "\\header {\n  title = " + Quoted(score.title) + "\n";
    if (!score.composer.empty()) s += "  composer = " + Quoted(score.composer) + "\n";
    s += "  tagline = ##f\n}\n\n";
    // The notes are held in a variable so that both the printed and the MIDI score blocks can use
    // them.
    s += "music = <<\n";
    for (std::size_t p = 0; p < score.parts.size(); ++p) {
        const Written_part& part = score.parts[p];
        const std::string name = " \\with { instrumentName = " + Quoted(part.name) + " }";
        // For a grand staff the name belongs to the PianoStaff, so its two staves get an empty
        // \with text.
        if (part.staves == 2) {
            s += "\\new PianoStaff" + name + " <<\n";
            s += Staff_text(score, p, 0, p == 0, "");
            s += Staff_text(score, p, 1, false, "");
            s += ">>\n";
        } else {
            s += Staff_text(score, p, 0, p == 0, name);
        }
    }
    s += ">>\n\n";
    // Room before the first system for the longest part name (about 2 mm a character).
    std::size_t longest = 0;
    for (const Written_part& part : score.parts) longest = std::max(longest, part.name.size());
    // A name of 20 bytes gives 40 mm; names of up to 7 bytes keep the 15 mm minimum.
    const int indent = std::max(15, int(longest * 2));
    s += "\\score {\n  \\music\n  \\layout { indent = " + std::to_string(indent) + "\\mm }\n}\n";
    if (midi) s += "\\score {\n  \\unfoldRepeats \\music\n  \\midi { }\n}\n";
    return s;
}
