// jrecord_test.cpp: J records in scores: the working voice bank from the default bank at every
// run, voices from hexadecimal text, from files and from partials, voice numbers, the
// configurations that reach the synthesizer, and every error with its position.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "compiler/compiler.h"
#include "sound/sound.h"
#include "tests/support/synth_fixture.h"

namespace {

// Slots count from 1, as the letters of J records do: A is slot 1 and Z is slot 26. The result is
// a copy, so a later run does not change it.
Voice Slot(int slot) {
    Voice v;
    std::memcpy(v.bytes, Bank_slot(Working_bank, slot), sizeof v.bytes);
    return v;
}
Voice Default_slot(int slot) {
    Voice v;
    std::memcpy(v.bytes, Bank_slot(kDefaultBank, slot), sizeof v.bytes);
    return v;
}
// `b` must hold at least one whole voice, because the copy length comes from the voice and not
// from `b`. Shorter data, such as the 40 byte file below, has to be laid over a slot by hand.
Voice From(const Bytes& b) {
    Voice v;
    std::memcpy(v.bytes, b.data(), sizeof v.bytes);
    return v;
}
// Builds the expected effect of one partial: only these two fields of operator `k` (1 to 4)
// change, and the rest of the voice stays as the caller prepared it.
void Operator(Voice& v, int k, unsigned multiple, unsigned total_level) {
    Set_field(v, Op_multiple(k), int(multiple));
    Set_field(v, Op_total_level(k), int(total_level));
}
std::string Text(const Voice& v) { return Hex(v.bytes, sizeof v.bytes); }
void Write_bytes(const std::string& path, const Bytes& b) {
    Write_file(path, std::string(b.begin(), b.end()));
}

using J_records = Synth_test;

TEST_F(J_records, DefaultBank) {
    const uint8_t* header = kDefaultBank.bytes;
    // The name is padded with blanks to 8 characters. The length is given because the header bytes
    // are not a terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 8), "rom5    ");
    for (int i = 8; i < 32; ++i) EXPECT_EQ(header[i], 0) << i;
    EXPECT_EQ(Text(Default_slot(kTemplateSlot)), Text(J_template()));
    // Silent voices: the template with the VSTL byte of every operator 0.
    Voice silent = J_template();
    for (int k = 1; k <= 4; ++k) silent.bytes[Operator_base(k) + 1] = 0;
    for (int slot = 6; slot <= 48; ++slot)
        if (slot != kTemplateSlot) {
            // The template slot lies inside this range but is not silent, so it is left out here;
            // it was compared with the template above.
            EXPECT_EQ(Text(Default_slot(slot)), Text(silent)) << slot;
        }
    // The five voices differ from the template only in their Total Levels and Multiples.
    const unsigned levels[5][4] = {{0x11, 0x10, 0x15, 0x1A}, {0x1A, 0x16, 0x0F, 0x16},
                                   {0x15, 0x1B, 0x7F, 0x7F}, {0x14, 0x1C, 0x19, 0x7F},
                                   {0x1B, 0x11, 0x1D, 0x18}};
    const unsigned multiples[5][4] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 3, 1, 1}, {1, 2, 4, 1}, {1, 2, 3, 4}};
    for (int slot = 1; slot <= 5; ++slot) {
        Voice expected = J_template();
        // Rows go by slot and columns by operator, both shifted to start at 0. Slot 3, operator 2
        // takes multiple 3 and level 0x1B.
        for (int k = 1; k <= 4; ++k) Operator(expected, k, multiples[slot - 1][k - 1], levels[slot - 1][k - 1]);
        EXPECT_EQ(Text(Default_slot(slot)), Text(expected)) << slot;
    }
}

// Each run starts from the default bank again, whatever the run before left.
TEST_F(J_records, EveryRunStartsFromTheDefaultBank) {
    // The first record replaces voice A and the second alters voice Z. The S record takes eight
    // partial digits and a ninth closing digit, here 9, so the last 1 is the only note.
    EXPECT_EQ(Compile("JA*" + Hex(Varied(64, 1)) + "\nJZS1 2 3 4 5 6 7 8 9 1"), "M 1/1 | I1 1/1\n");
    // Shows that the first run really altered the bank; without this the equality after the second
    // run would prove nothing.
    EXPECT_NE(std::memcmp(Working_bank.bytes, kDefaultBank.bytes, kBankSize), 0);
    EXPECT_EQ(Compile("1"), "M 1/1 | I1 1/1\n");
    EXPECT_EQ(std::memcmp(Working_bank.bytes, kDefaultBank.bytes, kBankSize), 0);
}

// One score that changes exactly one slot. `expected` is called only after the score is compiled,
// and the lambdas that capture by reference need the test's local data to outlive the table.
struct Voice_case {
    std::string score;
    int slot;
    std::function<Voice()> expected;
};

TEST_F(J_records, Voices) {
    const Bytes data = Varied(64, 5), other = Varied(64, 200);
    // Bits that no partial sets: Total Level bit 7, the Detune and KLS bits of the Multiple byte.
    Bytes marked = data;
    marked[16] = 0xC4;
    marked[19] = 0xF6;
    std::string lower = Hex(data);
    // This copy feeds the `jz*` case: record letters and hexadecimal digits are accepted in lower
    // case too. The cast is needed because `tolower` is undefined for negative values.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const Voice_case cases[] = {
        {"JA*" + Hex(data) + "\n", 1, [&] { return From(data); }},
        {"jz*" + lower + "\n", 26, [&] { return From(data); }},
        {"J Q *" + Hex(data) + "\nJQ*" + Hex(other) + "\n", 17, [&] { return From(other); }},
        {"JAS 8 4 0 0 0 0 0 0 F", 1,
         [] {
             // A digit's place gives the multiple and its value the loudness. With a closing F the
             // level is 30 less the digit: 8 in place 1 gives multiple 1, level 22, and 4 in place
             // 2 gives multiple 2, level 26. Operators without a partial keep the template's
             // values.
             Voice v = J_template();
             Operator(v, 1, 1, 22);
             Operator(v, 2, 2, 26);
             return v;
         }},
        {"JBR0 2 0 0 5 0 7 0 F", 2,
         [] {
             // Zero digits use up no operator: places 2, 5 and 7 go to operators 1, 2 and 3, with
             // levels 30 - 2, 30 - 5 and 30 - 7.
             Voice v = J_template();
             Operator(v, 1, 2, 28);
             Operator(v, 2, 5, 25);
             Operator(v, 3, 7, 23);
             return v;
         }},
        {"JCS12345678F", 3,
         [] {
             // Eight partials are given but there are four operators, so only the first four
             // digits count; 5 to 8 leave no trace.
             Voice v = J_template();
             for (int k = 1; k <= 4; ++k) Operator(v, k, unsigned(k), unsigned(30 - k));
             return v;
         }},
        {"JDS0 0 0 0 0 0 0 0 7", 4, [] { return J_template(); }},
        {"JFS3 0 0 0 0 0 0 0 5", 6,
         [] {
             // The closing digit scales the level: 3 gives 30 here with a closing 5, where a
             // closing F would give 27. The other operators stay silent, as slot 6 has them by
             // default.
             Voice v = Default_slot(6);
             Operator(v, 1, 1, 30);
             return v;
         }},
        // A to E start again from the template; F to Z build on what the slot holds.
        {"JA*" + Hex(data) + "\nJAS1 0 0 0 0 0 0 0 F", 1,
         [] {
             Voice v = J_template();
             Operator(v, 1, 1, 29);
             return v;
         }},
        {"JF*" + Hex(marked) + "\nJFS0 0 F 0 0 0 0 0 A", 6,
         [&] {
             // F in place 3 gives multiple 3, and the closing A gives level 21. All other bits
             // must still be those of `marked`.
             Voice v = From(marked);
             Operator(v, 1, 3, 21);
             return v;
         }},
        {"JET5", 5, [] { return Default_slot(5); }},
        {"JEN9 JET A", 5, [] { return Default_slot(5); }},
        // Replayed records act on every pass.
        {"(JGS0 0 0 0 1 0 0 0 F )1", 7,
         [] {
             Voice v = Default_slot(7);
             Operator(v, 1, 5, 29);
             return v;
         }},
    };
    for (const Voice_case& c : cases) {
        // These scores hold no notes, so an empty dump is the correct result; a scoring error
        // would appear here as its message.
        EXPECT_EQ(Compile(c.score), "") << c.score;
        EXPECT_EQ(Text(Slot(c.slot)), Text(c.expected())) << c.score;
        // A record may touch its own slot only. The assertion stops the test at the first stray
        // slot instead of reporting up to 47 of them.
        for (int slot = 1; slot <= 48; ++slot)
            if (slot != c.slot) {
                ASSERT_EQ(Text(Slot(slot)), Text(Default_slot(slot))) << c.score << " slot " << slot;
            }
    }
}

TEST_F(J_records, VoiceFiles) {
    const Bytes piano = Varied(64, 9);
    // File names here differ in case from the names in the scores, so a lookup must ignore case,
    // in directory parts as well. A name without a '.' gets the extension VCE.
    Write_bytes(scratch.file("piano.vce"), piano);
    Write_bytes(scratch.file("My.Dat"), Varied(64, 10));
    Write_bytes(scratch.file("SHORT.VCE"), Varied(40, 11));
    // Only the first 64 bytes of a longer file are used. The expected value relies on `Varied`
    // giving the same leading bytes for the same seed at either length.
    Write_bytes(scratch.file("LONG.VCE"), Varied(100, 12));
    std::filesystem::create_directory(scratch.file("sub"));
    Write_bytes(scratch.file("sub/Horn.vce"), Varied(64, 13));
    std::filesystem::create_directory(scratch.file("old.set"));
    Write_bytes(scratch.file("old.set/TUBA"), Varied(64, 15));
    const std::string long_name(65, 'N');
    Write_bytes(scratch.file(long_name + ".VCE"), Varied(64, 14));
    const Voice_case cases[] = {
        {"JAFPIANO\n", 1, [&] { return From(piano); }},
        {"jbfpiano.vce 1", 2, [&] { return From(piano); }},
        {"JCFMY.DAT\tJCT0", 3, [] { return From(Varied(64, 10)); }},
        {"JDFSHORT\n", 4,
         [] {
             // A short file replaces only the bytes it has: 40 come from the file and the last 24
             // stay as the slot held them.
             Voice v = Default_slot(4);
             const Bytes b = Varied(40, 11);
             std::memcpy(v.bytes, b.data(), b.size());
             return v;
         }},
        {"JEFLONG ", 5, [] { return From(Varied(64, 12)); }},
        {"JFFSUB\\HORN\n", 6, [] { return From(Varied(64, 13)); }},
        // A '.' in a directory part is enough: no extension is added.
        {"JGFOLD.SET\\TUBA\n", 7, [] { return From(Varied(64, 15)); }},
    };
    for (const Voice_case& c : cases) {
        // Only the score ending in 1 contains a note, so it alone gives a measure.
        EXPECT_EQ(Compile(c.score), c.score.back() == '1' ? "M 1/1 | I1 1/1\n" : "") << c.score;
        EXPECT_EQ(Text(Slot(c.slot)), Text(c.expected())) << c.score;
    }
    // A name ends after 65 characters; the next one is read as a command.
    EXPECT_EQ(Compile("JGF" + long_name + "2\n"), "M 1/1 | I1 2/1\n");
    EXPECT_EQ(Text(Slot(7)), Text(From(Varied(64, 14))));
}

// `letter` counts from 0 here, unlike the bank slots, and `program` is one less than the number
// written in the score: JAN128 stores 127.
struct Number_case {
    const char* score;
    int letter;
    uint8_t program;
};

TEST_F(J_records, VoiceNumbers) {
    const Number_case cases[] = {
        {"JAN1", 0, 0}, {"JAN128 ", 0, 127}, {"JZN64\n", 25, 63}, {"jbn007\t", 1, 6},
        {"JCN12", 2, 11}, {"J D N5\r\n", 3, 4}, {"(JEN9 )2", 4, 8},
    };
    for (const Number_case& c : cases) {
        // 50 is not the result of any case, so a letter changed by mistake, or one not set at all,
        // shows up.
        for (uint8_t& p : Link.voice_map) p = 50;   // as DEFAULT-VOICES may have left it
        EXPECT_EQ(Compile(c.score), "") << c.score;
        for (int letter = 0; letter < 26; ++letter)
            EXPECT_EQ(Link.voice_map[letter], letter == c.letter ? c.program : 50) << c.score << " " << letter;
    }
    // The number's end is consumed; what follows is read as commands.
    EXPECT_EQ(Compile("Q1 JAN5 2"), "M 1/1 | I1 1/4 2/4\n");
    EXPECT_EQ(Link.voice_map[0], 4);
}

// `expected` starts with line and column; an empty text means that the score compiles.
struct Error_case {
    std::string score;
    const char* expected;
};

TEST_F(J_records, Errors) {
    // An empty file is found and accepted: in the case that uses it, the error at column 16
    // belongs to the second JAF, which has no name.
    Write_bytes(scratch.file("EMPTY.VCE"), {});
    std::filesystem::create_directory(scratch.file("sub.d"));
    // These are 128 and 320 digits, which fix the long columns below: after the three characters
    // of `JA*` a whole voice ends at column 131, and 319 configuration digits end at 322.
    const std::string voice = Hex(Varied(64, 3)), configuration = Hex(Varied(160, 3));
    const Error_case cases[] = {
        {"J", "1/1 j()/1: Unexpected EOF."},
        {"J \n", "2/0 j()/1: Unexpected EOF."},
        {"J?", "1/2 j(): Register number is invalid."},
        {"J*0", "1/2 j(): Register number is invalid."},
        {"J3", "1/2 j()/2: Unexpected EOF."},
        {"J3FSET", "1/6 j()/3: Unexpected EOF."},
        {"J3FNONE 1", "1/4 Configuration file not found."},
        {"12\n  J 3 F NONE", "2/7 Configuration file not found."},
        {"J3X", "1/3 j(): Register type is invalid."},
        {"J3N1", "1/3 j(): Register type is invalid."},
        {"J3S1", "1/3 j(): Register type is invalid."},
        {"J3*" + configuration.substr(0, 319), "1/322 get_1_hex(): Unexpected EOF."},
        {"J3*" + configuration.substr(0, 100) + " " + configuration.substr(100), "1/104 Hexadecimal value not found."},
        {"J3*" + configuration.substr(0, 100) + "\n" + configuration.substr(100), "2/0 Hexadecimal value not found."},
        {"JA", "1/2 j()/4: Unexpected EOF."},
        {"JAFPIA", "1/6 j()/5: Unexpected EOF."},
        {"JAFNONE.VCE 1", "1/4 Voice file not found."},
        {"1\n JAFSUB\\NONE\n", "2/5 Voice file not found."},
        {"JAF 1", "1/3 Voice file not found."},
        {"JAFSUB.D\n", "1/4 Voice file not found."},
        {"J1F..\n", "1/4 Configuration file not found."},
        {"JAFEMPTY.VCE JAF\n", "1/16 Voice file not found."},
        {"JA?", "1/3 j(): Register type is invalid."},
        {"JA*" + voice, "1/131 j()/6: Unexpected EOF."},
        {"JA*" + voice + " 1", "1/132 Invalid text type J parameter."},
        {"JA*" + voice + "0\n", "1/132 Invalid text type J parameter."},
        {"JA*" + voice.substr(0, 5) + "G", "1/9 Hexadecimal value not found."},
        {"JA*" + voice.substr(0, 60), "1/63 get_1_hex(): Unexpected EOF."},
        {"JAN", "1/3 j(): Unexpected EOF."},
        {"JAN0 ", "1/4 j(): 'N' type J invalid."},
        {"JAN129\n", "1/6 j(): 'N' type J invalid."},
        {"JAN 5", "1/3 j(): 'N' type J invalid."},
        {"JAN\n5", "1/3 j(): 'N' type J invalid."},
        {"JAN1X", "1/5 j(): 'N' type J invalid."},
        {"JAN65537 ", "1/8 j(): 'N' type J invalid."},
        {"JAN00000000000000000000000000000000000000000000000000001", ""},
        {"JAS1234567", "1/10 get_1_hex(): Unexpected EOF."},
        {"JAS12345678", "1/11 get_1_hex(): Unexpected EOF."},
        {"JAS1234567G8", "1/11 Hexadecimal value not found."},
        {"JAT", "1/3 get_1_hex(): Unexpected EOF."},
        {"JATX", "1/4 Hexadecimal value not found."},
    };
    for (const Error_case& c : cases) EXPECT_EQ(Compile(c.score), c.expected) << c.score;
}

// ---- Configurations ----

struct Sent_configuration {
    uint8_t number;
    Bytes data;
};

// The upload messages in `bytes`, in order: F0 43 75 00 00 02 n, a byte packet, F7.
std::vector<Sent_configuration> Configurations_in(const Bytes& bytes) {
    std::vector<Sent_configuration> out;
    // A message has 171 bytes: six of head, the number, two of count, 160 of data, one more and
    // the closing F7. Adding to `at` rather than subtracting from the size keeps short input from
    // wrapping around.
    for (std::size_t at = 0; at + 171 <= bytes.size(); ++at) {
        const uint8_t head[] = {0xF0, 0x43, 0x75, 0x00, 0x00, 0x02};
        if (std::memcmp(&bytes[at], head, sizeof head) != 0) continue;
        // The count comes in two 7 bit parts: 1 * 128 + 0x20 = 160.
        EXPECT_EQ(bytes[at + 7], 0x01);
        EXPECT_EQ(bytes[at + 8], 0x20);
        EXPECT_EQ(bytes[at + 170], 0xF7);
        out.push_back({bytes[at + 6], Bytes(bytes.begin() + long(at) + 9, bytes.begin() + long(at) + 169)});
        // Together with the loop's own step this moves 171 bytes, to the start of the next
        // message, so data is never searched for a head.
        at += 170;
    }
    return out;
}

TEST_F(J_records, ConfigurationsReachTheSynthesizerInScoreOrder) {
    // The lengths cover an exact record, a file cut to its first 160 bytes and a file that ends
    // early.
    const Bytes hex = Varied(160, 7), file = Varied(160, 8), longer = Varied(200, 9), shorter = Varied(100, 10);
    Write_bytes(scratch.file("setup.cfg"), file);
    Write_bytes(scratch.file("LONG.CFG"), longer);
    Write_bytes(scratch.file("SHORT.SET"), shorter);
    // A short file: the rest of the record as in a new configuration.
    Configuration short_record = New_configuration();
    std::memcpy(short_record.bytes, shorter.data(), shorter.size());
    const std::string score = "J3*" + Hex(hex) + " Q1 J0FSETUP.CFG\nJ9FLONG 2 J 5 FSHORT.SET\n";
    const Bytes expected[4] = {hex, file, Bytes(longer.begin(), longer.begin() + 160),
                               Bytes(short_record.bytes, short_record.bytes + 160)};
    // Runs parallel to `expected`, in the order of the records in the score; the numbers are not
    // ascending, so sorted uploads would fail.
    const uint8_t numbers[4] = {3, 0, 9, 5};
    // The FB-01 on the MPU-401, and the card's own synthesizer on its SP path.
    for (const Link_settings& settings : {Fb01_on_mpu(), Card_synthesizer()}) {
        // Both passes share this buffer, and the byte count below holds for the output of a single
        // run.
        received.clear();
        Use_responder(settings);
        ASSERT_EQ(Compile(score), "M 1/1 | I1 1/4 2/4\n");
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(Devices.fb01.configuration_received[numbers[i]]) << i;
            EXPECT_EQ(Hex(Devices.fb01.configurations[numbers[i]].bytes, 160), Hex(expected[i])) << i;
        }
        // Configurations are not voices: the bank is untouched.
        EXPECT_EQ(std::memcmp(Working_bank.bytes, kDefaultBank.bytes, kBankSize), 0);
        if (!settings.card_synthesizer) {
            // Exactly the four uploads went out, in score order.
            const std::vector<Sent_configuration> sent = Configurations_in(received);
            EXPECT_EQ(received.size(), 4 * 171u);
            // Must stop the test on a mismatch, since the loop below indexes four entries.
            ASSERT_EQ(sent.size(), 4u);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(sent[i].number, numbers[i]);
                EXPECT_EQ(Hex(sent[i].data), Hex(expected[i]));
            }
        }
        Devices_remove();
    }
}

// An ordinary MIDI synthesizer gets nothing; the records are still read and checked.
TEST_F(J_records, ConfigurationsAreDroppedWithoutFb01Messages) {
    Write_bytes(scratch.file("SETUP.CFG"), Varied(160, 8));
    Use_responder(Link_settings{});
    EXPECT_EQ(Compile("J0*" + Hex(Varied(160, 7)) + "J1FSETUP 1"), "M 1/1 | I1 1/1\n");
    EXPECT_TRUE(received.empty());
    // The record is still parsed and its file looked up. The first record ends at column 323 and
    // J1F at 326, so 327 is the first letter of the missing name.
    EXPECT_EQ(Compile("J0*" + Hex(Varied(160, 7)) + "J1FNONE 1"), "1/327 Configuration file not found.");
}

// A synthesizer that never answers the upload: Put_configuration's own message, at the end of
// the record.
TEST_F(J_records, UnansweredConfigurationUpload) {
    Use_scripted_mpu();
    EXPECT_EQ(Compile("1\nJ4*" + Hex(Varied(160, 7)) + " 2"), "2/323 Put_configuration(1): Synth not responding.");
    const Bytes sent = Sent();
    // One complete message went out and was not repeated.
    ASSERT_EQ(sent.size(), 171u);
    // The seventh byte, 04, is the configuration number from the score, followed by the two count
    // bytes.
    EXPECT_EQ(Hex(Bytes(sent.begin(), sent.begin() + 9)), "F0437500000204" "0120");
}

}  // namespace
