// midi_import_test.cpp: Standard MIDI Files made by the test, imported and played by
// cadnzplay, against the notes they must sound: format 0 with running status, format 1 with a
// tempo track, chords and overlapping notes on one channel, drums on channel 10, tempo and
// program changes, the key signature, velocities, notes placed on the grid and on triplets,
// more channels than instruments; errors; and a score exported by `cadnzplay -o` that comes
// back with the same notes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/child.h"
#include "tests/import/import_fixture.h"
#include "import/import.h"

namespace {

// ---- a file written by hand ----

std::string Var(uint32_t v) {
    std::string out(1, char(v & 0x7F));
    while (v >>= 7) out.insert(out.begin(), char(0x80 | (v & 0x7F)));
    return out;
}
std::string Big(uint32_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
    return out;
}
// An event after `delta` ticks: the bytes as given (running status is the caller's to use).
std::string Ev(uint32_t delta, std::initializer_list<int> bytes) {
    std::string out = Var(delta);
    for (int b : bytes) out += char(b);
    return out;
}
std::string Tempo(uint32_t delta, uint32_t us) { return Ev(delta, {0xFF, 0x51, 3}) + Big(us, 3); }
std::string Track(const std::string& events) {
    const std::string body = events + Ev(0, {0xFF, 0x2F, 0});
    return "MTrk" + Big(uint32_t(body.size()), 4) + body;
}
std::string Smf(int format, int division, const std::vector<std::string>& tracks) {
    std::string out = "MThd" + Big(6, 4) + Big(uint32_t(format), 2) + Big(uint32_t(tracks.size()), 2) +
                      Big(uint32_t(division), 2);
    for (const std::string& t : tracks) out += Track(t);
    return out;
}
// Notes one after another on a channel, each `length` ticks: pitch list, velocity 64.
std::string Line(int channel, int length, std::initializer_list<int> pitches) {
    std::string out;
    for (int p : pitches) out += Ev(0, {0x90 | channel, p, 64}) + Ev(uint32_t(length), {0x80 | channel, p, 0});
    return out;
}

std::string Import(const std::string& bytes, Import_tune* out = nullptr, int grid = 16) {
    Import_tune tune;
    Import_error e;
    Midi_options o;
    o.grid = grid;
    if (!Midi_read(bytes, o, &tune, &e)) return "error " + std::to_string(e.column) + " " + e.message;
    std::string score = Score_write(tune, "case.mid");
    if (out) *out = tune;
    return score;
}

// At 120 quarter notes a minute the score's whole note is 1728 ticks: a quarter 432, an
// eighth 216, a sixteenth 108, a triplet eighth 144. At 60 a minute the nearest the score
// can state is 3392 (a quarter of 848).
constexpr long kGap = 6;

struct Midi_case {
    const char* name;
    std::string file;
    const char* heard;
    const char* in_score;   // a piece the score must hold, or ""
};

std::vector<Midi_case> Cases() {
    const int q = 96;   // ticks a quarter in the files
    return {
        {"format 0 with running status", Smf(0, q, {Tempo(0, 500000) +
                                                    Ev(0, {0x90, 60, 64}) + Ev(q, {62, 64}) + Ev(0, {60, 0}) +
                                                    Ev(q / 2, {62, 0}) + Ev(0, {64, 64}) + Ev(q / 2, {64, 0})}),
         "60@0+432 62@432+216 64@648+216", "Q 0 I 1 2"},
        {"format 1: a tempo track and a track for each channel",
         Smf(1, q, {Tempo(0, 500000), Line(0, q, {72, 74}), Line(1, 2 * q, {48})}),
         "72@0+432 48@0+864 74@432+432", ""},
        {"a chord and a held note over moving ones on one channel",
         Smf(0, q, {Tempo(0, 500000) + Ev(0, {0x90, 60, 64}) + Ev(0, {64, 64}) + Ev(0, {67, 64}) +
                    Ev(q, {0x80, 64, 0}) + Ev(0, {0x80, 67, 0}) + Ev(0, {0x90, 65, 64}) + Ev(q, {0x80, 65, 0}) +
                    Ev(0, {0x80, 60, 0})}),
         "67@0+432 64@0+432 60@0+864 65@432+432", ""},
        {"channel 10 keeps its drums on an instrument of its own",
         Smf(0, q, {Tempo(0, 500000) + Line(0, q, {60, 62}) + Ev(0, {0x99, 36, 100}) + Ev(q / 4, {0x89, 36, 0}) +
                    Ev(q - q / 4, {0x99, 38, 100}) + Ev(q / 4, {0x89, 38, 0})}),
         "60@0+432 62@432+432 36@864+108 38@1296+108", "~09234567"},
        {"a tempo change starts a part of its own",
         Smf(0, q, {Tempo(0, 500000) + Line(0, q, {60, 62, 64, 65}) + Tempo(0, 1000000) + Line(0, q, {67, 69})}),
         "60@0+432 62@432+432 64@864+432 65@1296+432 67@1728+848 69@2576+848", "\nP02 NI =89"},
        {"the key signature gives K and the sharps need no marks",
         Smf(0, q, {Tempo(0, 500000) + Ev(0, {0xFF, 0x59, 2, 2, 0}) + Line(0, q, {66, 73, 65})}),
         "66@0+432 73@432+432 65@864+432", "K2#"},
        {"the same pitch struck again before its note-off: the first ends where the second begins",
         Smf(0, q, {Tempo(0, 500000) + Ev(0, {0x90, 60, 64}) + Ev(q / 2, {60, 64}) + Ev(q / 2, {60, 0}) +
                    Ev(q / 2, {60, 0})}),
         "60@0+216 60@216+432", ""},
        {"the time signature makes the bars", Smf(0, q, {Tempo(0, 500000) + Ev(0, {0xFF, 0x58, 4, 3, 2, 24, 8}) +
                                                        Line(0, q, {60, 62, 64, 65, 67, 69})}),
         "60@0+432 62@432+432 64@864+432 65@1296+432 67@1728+432 69@2160+432", "Q 0 1 2 M1\n3 4 5 M2\n"},
        {"velocities as loudness levels", Smf(0, q, {Tempo(0, 500000) + Ev(0, {0x90, 60, 100}) + Ev(q, {60, 0}) +
                                                     Ev(0, {60, 30}) + Ev(q, {60, 0})}),
         "60@0+432 60@432+432", "LD"},
        {"notes played a little early or late come onto the sixteenths",
         Smf(0, q, {Tempo(0, 500000) + Ev(0, {0x90, 60, 64}) + Ev(q - 5, {60, 0}) + Ev(7, {62, 64}) +
                    Ev(q / 2 - 4, {62, 0}) + Ev(0, {64, 64}) + Ev(q / 4 + 3, {64, 0})}),
         "60@0+432 62@432+216 64@648+108", ""},
        {"three notes in a beat's thirds are triplets",
         Smf(0, q, {Tempo(0, 500000) + Line(0, q / 3, {60, 62, 64}) + Line(0, q, {65})}),
         "60@0+144 62@144+144 64@288+144 65@432+432", "I:"},
    };
}

class Midi_sound : public Import_test {};

TEST_F(Midi_sound, Files_play_the_notes_they_hold) {
    for (const Midi_case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string score = Import(c.file);
        ASSERT_EQ(score.rfind("error", 0), std::string::npos) << score;
        EXPECT_NE(score.find(c.in_score), std::string::npos) << score;
        const std::vector<Sounded> heard = Play(score);
        ASSERT_EQ(failure, "") << score;
        EXPECT_EQ(Compare_notes(c.heard, heard, kGap), "") << score << Notes_text(heard);
    }
}

TEST_F(Midi_sound, Program_changes_become_voices_on_the_voice_map) {
    const int q = 96;
    const std::string file = Smf(0, q, {Tempo(0, 500000) + Ev(0, {0xC0, 40}) + Ev(0, {0xC1, 73}) + Line(0, q, {60}) +
                                        Line(1, q, {72}) + Line(0, 3 * q, {62}) + Ev(0, {0xC0, 56}) +
                                        Line(0, 4 * q, {64})});
    const std::string score = Import(file);
    EXPECT_NE(score.find("JAN41 JBN74 JCN57\n"), std::string::npos) << score;
    Write_file(scratch.file("PROG.CDZ"), score);
    Child_result r = Run_child("cadnzplay", {"--events", scratch.file("PROG.CDZ")}, {}, scratch.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // Program 40 and 73 at the start, 56 on channel 0 when its part begins.
    EXPECT_NE(r.out.find("C0 28 C1 49"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("C0 38"), std::string::npos) << r.out;
}

TEST_F(Midi_sound, More_channels_than_instruments_leave_the_quietest_out_with_a_notice) {
    std::string events = Tempo(0, 500000);
    for (int c = 0; c < 9; ++c) {
        std::string notes;
        for (int k = 0; k <= (c == 8 ? 0 : 9 - c); ++k) notes += Line(c, 24, {60 + c});
        events += notes;
    }
    Import_tune tune;
    const std::string score = Import(Smf(0, 96, {events}), &tune);
    ASSERT_EQ(tune.notices.size(), 1u) << score;
    EXPECT_EQ(tune.notices[0], "channel 9 left out: all eight instruments are taken");
    EXPECT_NE(score.find("/ channel 9 left out"), std::string::npos) << score;
}

// What a person would write from a file: the melody first, lines the editor shows whole, the
// loudness where it changes, the bars where the music has them.
class Midi_shape : public Import_test {};

TEST_F(Midi_shape, The_melody_is_instrument_1_even_on_the_second_track) {
    const int q = 96;
    std::string chords, melody;
    for (int bar = 0; bar < 2; ++bar)
        for (int half = 0; half < 2; ++half)
            chords += Ev(0, {0x90, 48, 64}) + Ev(0, {0x90, 52, 64}) + Ev(0, {0x90, 55, 64}) + Ev(2 * q, {0x80, 48, 0}) +
                      Ev(0, {0x80, 52, 0}) + Ev(0, {0x80, 55, 0});
    melody = Line(1, q, {72, 74, 76, 77, 79, 77, 76, 74});
    Import_tune tune;
    const std::string score = Import(Smf(1, q, {Tempo(0, 500000) + chords, melody}), &tune);
    EXPECT_NE(score.find("/ instruments 1 channel 2, 2-4 channel 1\n"), std::string::npos) << score;
    EXPECT_NE(score.find("V1 Q 7 8 9 A"), std::string::npos) << score;
    const std::vector<Sounded> heard = Play(score);
    ASSERT_EQ(failure, "") << score;
    ASSERT_EQ(heard.size(), 20u) << score;
    EXPECT_EQ(heard[0].channel, 1);
}

TEST_F(Midi_shape, Lines_fit_the_editor_and_loudness_is_written_where_it_is_heard) {
    // Four channels of sixteenths in one bar, velocities wandering by a few steps, then a
    // note far louder.
    const int q = 96;
    std::string events = Tempo(0, 500000);
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) events += Ev(0, {0x90 | c, 60 + 4 * c + k % 5, 60 + (k * 7) % 11});
        for (int c = 0; c < 4; ++c) events += Ev(c == 0 ? q / 4 : 0, {0x80 | c, 60 + 4 * c + k % 5, 0});
    }
    events += Ev(0, {0x90, 72, 120}) + Ev(4 * q, {0x80, 72, 0});
    const std::string score = Import(Smf(0, q, {events}));
    size_t from = 0, longest = 0, loudness = 0;
    while (from < score.size()) {
        const size_t to = score.find('\n', from);
        const std::string line = score.substr(from, to - from);
        longest = std::max(longest, line.size());
        if (line[0] != '/')
            for (size_t at = line.find(" L"); at != std::string::npos; at = line.find(" L", at + 1)) ++loudness;
        from = to + 1;
    }
    EXPECT_LE(longest, 80u) << score;
    EXPECT_EQ(loudness, 1u) << score;   // LF before the loud note, nothing for the wandering ones
    const std::vector<Sounded> heard = Play(score);
    ASSERT_EQ(failure, "") << score;
    EXPECT_EQ(heard.size(), 65u) << score;
    EXPECT_EQ(heard.back().onset, 16 * 108);
}

TEST_F(Midi_shape, A_pickup_found_from_the_notes_puts_the_bar_lines_where_the_music_has_them) {
    // A quarter before the first long note of each 4/4 bar, the file starting on the pickup.
    const int q = 96;
    const std::string file =
        Smf(0, q, {Tempo(0, 500000) + Ev(0, {0xFF, 0x58, 4, 4, 2, 24, 8}) +
                   Line(0, q, {67}) + Line(0, 3 * q, {72}) + Line(0, q, {71}) + Line(0, 3 * q, {69}) +
                   Line(0, q, {67}) + Line(0, 3 * q, {65}) + Line(0, q, {64}) + Line(0, 4 * q, {60})});
    const std::string score = Import(file);
    EXPECT_NE(score.find("Q 4 M0\nH. 7 Q 6 M1\n"), std::string::npos) << score;
    const std::vector<Sounded> heard = Play(score);
    ASSERT_EQ(failure, "") << score;
    EXPECT_EQ(heard.size(), 8u);
    EXPECT_EQ(heard[1].onset, 432);
}

TEST_F(Midi_shape, The_title_is_the_first_track_name_whatever_bytes_it_holds) {
    // A line end and a byte above 127 in the name: the comment must not end early.
    const std::string name = "Jig\n\x90 of Two";
    const std::string file = Smf(0, 96, {Ev(0, {0xFF, 0x03, int(name.size())}) + name + Tempo(0, 500000) + Line(0, 96, {60})});
    const std::string score = Import(file);
    EXPECT_EQ(score.rfind("/ Jig \x90 of Two\n", 0), 0u) << score;
    const std::vector<Sounded> heard = Play(score);
    EXPECT_EQ(failure, "") << score;
    EXPECT_EQ(heard.size(), 1u);
}

// A text or copyright notice gives the composer's line only where it plainly names one.
TEST(Midi_head, The_composer_only_from_a_text_that_names_one) {
    const struct {
        int type;
        std::string text;
        const char* composer;
    } cases[] = {
        {0x01, "Music by Ann Lee ", "Ann Lee"},
        {0x02, "COMPOSER: Ann Lee", "Ann Lee"},
        {0x01, "Words and music by Ann Lee", "Ann Lee"},
        {0x02, "(c) 2020 Ann Lee", ""},
        {0x01, "Sequenced by Bob Day", ""},
        {0x01, "Music by ", ""},
    };
    for (const auto& c : cases) {
        const std::string file = Smf(0, 96, {Ev(0, {0xFF, 0x03, 3}) + "Jig" + Ev(0, {0xFF, c.type, int(c.text.size())}) +
                                             c.text + Line(0, 96, {60})});
        Import_tune tune;
        const std::string score = Import(file, &tune);
        EXPECT_EQ(tune.composer, c.composer) << c.text;
        const std::string line = std::string("\n/ Composer: ") + c.composer + "\n";
        EXPECT_EQ(score.find(line) != std::string::npos, *c.composer != 0) << c.text << "\n" << score;
    }
}

TEST(Midi_errors, Name_what_is_wrong_and_where) {
    const std::string good = Smf(0, 96, {Line(0, 96, {60})});
    struct Error_case {
        std::string bytes;
        const char* message;
    };
    std::string truncated = good.substr(0, good.size() - 3);
    const Error_case cases[] = {
        {"X:1\nK:C\n", "0 not a Standard MIDI File (no MThd header)"},
        {Smf(2, 96, {Line(0, 96, {60})}), "14 format 2 (a file of independent patterns) is not read"},
        {truncated, "22 a track longer than the file"},
        {Smf(0, 96, {Ev(0, {60, 64})}), "23 a data byte with no status before it"},
        {Smf(0, 96, {Tempo(0, 500000)}), "33 the file has no notes"},
        // A note of 2^26 quarter notes: more bars than a score has measures.
        {Smf(0, 1, {Ev(0, {0x90, 60, 64}) + Ev(1u << 26, {0x80, 60, 0})}), "37 more than 65535 bars: more measures than a score holds"},
    };
    for (const Error_case& c : cases) {
        Import_tune tune;
        Import_error e;
        ASSERT_FALSE(Midi_read(c.bytes, Midi_options{}, &tune, &e));
        EXPECT_EQ(std::to_string(e.column) + " " + e.message, c.message);
    }
}

// A RIFF MIDI file (RMID) reads as the Standard MIDI File in its data chunk, other chunks
// passed over; its errors count from the start of the whole file.
TEST(Midi_errors, A_riff_midi_file_reads_as_the_file_it_wraps) {
    const auto le32 = [](std::size_t v) {
        std::string out;
        for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
        return out;
    };
    const auto rmid = [&le32](const std::string& chunks) { return "RIFF" + le32(4 + chunks.size()) + "RMID" + chunks; };
    const std::string smf = Smf(0, 96, {Line(0, 96, {60, 62, 64})});
    const std::string info = "LIST" + le32(5) + "INFOx" + '\0';   // odd: padded to even
    EXPECT_EQ(Import(rmid(info + "data" + le32(smf.size()) + smf)), Import(smf));
    const std::string bad = Smf(0, 96, {Ev(0, {60, 64})});
    EXPECT_EQ(Import(rmid("data" + le32(bad.size()) + bad)),
              "error " + std::to_string(20 + 23) + " a data byte with no status before it");
    EXPECT_EQ(Import(rmid(info)), "error 12 a RIFF MIDI file (RMID) without its data chunk");
}

bool Have_midicsv() { return std::system("command -v midicsv >/dev/null 2>&1") == 0; }

std::vector<Sounded> Notes_of_file(const std::string& file, const std::string& dir, std::string* why) {
    const std::string csv = dir + "/notes.csv";
    std::vector<Sounded> notes;
    if (std::system(("midicsv '" + file + "' '" + csv + "'").c_str()) != 0) {
        *why = "midicsv failed";
        return notes;
    }
    Notes_of_csv(Read_file(csv), &notes, why);
    return notes;
}

TEST_F(Midi_sound, A_score_exported_and_imported_again_gives_the_same_notes) {
    if (!Have_midicsv()) GTEST_SKIP() << "midicsv is not installed (Debian package midicsv)";
    // Three instruments, dotted notes, triplets, rests, ties, a repeated part and an accidental.
    const std::string score =
        "P01 NQ =90\n"
        "V1 LC Q. 6 I 5 Q 4 6  V2 L7 H -1 -3  V3 L9 W @ A * M1\n"
        "V1 I: 8 9 8 Q 7 H 5#  V2 H 0 $       V3 W @ 7 *    M2\n"
        "R01\n"
        "V1 S 4 5 6 7 Q 8 H 9  V2 W 2        M3\n";
    Write_file(scratch.file("ROUND.CDZ"), score);
    const std::string first = scratch.file("first.mid"), second = scratch.file("second.mid");
    Child_result r = Run_child("cadnzplay", {"-o", first, scratch.file("ROUND.CDZ")}, {}, scratch.path);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run_child("cadnzimport", {first, "-o", scratch.file("BACK.CDZ")}, {}, scratch.path);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run_child("cadnzplay", {"-o", second, scratch.file("BACK.CDZ")}, {}, scratch.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string why;
    const std::vector<Sounded> before = Notes_of_file(first, scratch.path, &why);
    ASSERT_EQ(why, "");
    const std::vector<Sounded> after = Notes_of_file(second, scratch.path, &why);
    ASSERT_EQ(why, "");
    ASSERT_EQ(Notes_text(after), Notes_text(before)) << Read_file(scratch.file("BACK.CDZ"));
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].velocity, before[i].velocity) << i;
}

}  // namespace
