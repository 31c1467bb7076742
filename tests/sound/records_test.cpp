// records_test.cpp: the configuration and voice records: every field stores only its own
// bits and the edited bits are exactly those of the record maps, Detune and KLS Curve Type,
// the carrier flags, the newly created records, and reading and writing files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sound/sound.h"
#include "tests/support/test_env.h"

namespace {

// Checks how configuration and voice records sit in their bytes and how they travel to and from
// files. The field tests pass lists of named fields to Check_fields, which also compares the bits
// they cover with separately written masks; further tests take up values that are signed, split
// over two bytes or derived from the algorithm. New records are compared whole, as hex text. The
// file tests use the scratch directory of Platform_test and count its entries to show that no
// temporary file remains.
struct Named_field {
    const char* name;
    Field field;
};

// The fields the voice screens edit (the name aside), operator fields for all four operators.
std::vector<Named_field> Voice_fields() {
    std::vector<Named_field> f = {
        {"LFO Speed", Vce_lfo_speed}, {"AMD", Vce_amd}, {"Load Mode", Vce_load_mode},
        {"PMD", Vce_pmd}, {"Sync Mode", Vce_sync_mode}, {"Algorithm", Vce_algorithm},
        {"Feedback", Vce_feedback}, {"AMS", Vce_ams}, {"PMS", Vce_pms}, {"Wave", Vce_wave},
        {"Transpose", Vce_transpose},
    };
    // Operators are numbered from 1, as in the functions that build their fields.
    for (int k = 1; k <= 4; ++k) {
        f.insert(f.end(), {
            {"Op enable", Vce_op_enable(k)}, {"Total Level", Op_total_level(k)},
            {"VSTL", Op_vstl(k)}, {"KLS high", Op_kls_high(k)}, {"KLS Depth", Op_kls_depth(k)},
            {"Multiple", Op_multiple(k)}, {"Detune magnitude", Op_detune_magnitude(k)},
            {"Detune sign", Op_detune_sign(k)}, {"KLS low", Op_kls_low(k)},
            {"Attack", Op_attack_rate(k)}, {"KRS Depth", Op_krs_depth(k)},
            {"Decay 1", Op_decay1_rate(k)}, {"VSAR", Op_vsar(k)}, {"carrier", Op_carrier(k)},
            {"Decay 2", Op_decay2_rate(k)}, {"Inharmonic", Op_inharmonic(k)},
            {"Release", Op_release_rate(k)}, {"Sustain", Op_sustain_level(k)},
        });
    }
    return f;
}

std::vector<Named_field> Configuration_fields() {
    std::vector<Named_field> f = {
        {"Speed", Cfg_lfo_speed}, {"AMD", Cfg_amd}, {"PMD", Cfg_pmd}, {"Wave", Cfg_lfo_wave},
    };
    // The eight instruments are numbered from 1 as well.
    for (int n = 1; n <= 8; ++n) {
        f.insert(f.end(), {{"Detune", Ins_detune(n)}, {"Octave", Ins_octave(n)},
                           {"LFO Enable", Ins_lfo_enable(n)}, {"Portamento", Ins_portamento(n)}});
    }
    return f;
}

// The bits a screen edits in each byte of a voice from byte 7 on, as the voice map draws them.
std::vector<uint8_t> Voice_edited_bits() {
    // Starting from zero means that a byte without a mask below must not be covered by any field.
    // This holds for bytes 48 to 63, which follow the four operator blocks of eight bytes starting
    // at 16.
    std::vector<uint8_t> m(kVoiceSize, 0);
    const uint8_t common[9] = {0x00, 0xFF, 0xFF, 0xFF, 0x78, 0x3F, 0x73, 0x60, 0xFF};
    std::memcpy(&m[7], common, sizeof common);
    const uint8_t op[8] = {0x7F, 0xF0, 0xF0, 0xFF, 0xDF, 0xFF, 0xDF, 0xFF};
    for (int k = 0; k < 4; ++k) std::memcpy(&m[16 + 8 * k], op, sizeof op);
    return m;
}

std::vector<uint8_t> Configuration_edited_bits() {
    std::vector<uint8_t> m(kConfigurationSize, 0);
    // Four whole bytes in the common part, then four in each 16-byte instrument block. The blocks
    // start at byte 32, so instrument 1 has bytes 38, 39, 42 and 43. Byte 8 stays zero and so must
    // belong to no listed field.
    for (int i = 9; i <= 12; ++i) m[i] = 0xFF;
    for (int n = 0; n < 8; ++n)
        for (int off : {6, 7, 10, 11}) m[32 + 16 * n + off] = 0xFF;
    return m;
}

// Stores every value of every field into random records: the value reads back, no other bit
// changes, and together the fields cover exactly the edited bits of the map.
void Check_fields(const std::vector<Named_field>& fields, std::size_t size,
                  const std::vector<uint8_t>& edited, std::size_t first) {
    // The fixed seed gives the same records on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> covered(size, 0);
    for (const Named_field& nf : fields) {
        const Field f = nf.field;
        // The mask is right-aligned and low_bit moves it into place: mask 7 at low bit 4 covers
        // 0x70. A new field must also enter the separately written masks, or the final comparison
        // fails.
        covered[f.byte] |= uint8_t(f.mask << f.low_bit);
        // The mask is also the largest value of the field, so the loop goes through all it can
        // hold. An unsigned counter gets past 255, where a byte would wrap to 0 and never end the
        // loop.
        for (unsigned value = 0; value <= f.mask; ++value) {
            std::vector<uint8_t> record(size);
            // Random contents give the neighbouring bits both values over the rounds, so a setter
            // that clears or sets them is noticed.
            for (uint8_t& b : record) b = uint8_t(random());
            const std::vector<uint8_t> before = record;
            Set_field(record.data(), f, int(value));
            EXPECT_EQ(Get_field(record.data(), f), value) << nf.name;
            for (std::size_t i = 0; i < size; ++i) {
                // In the field's own byte just the bits around it are compared; in the other bytes
                // all eight are. The cast drops the high bits that ~ sets after promotion to int.
                const uint8_t outside = i == f.byte ? uint8_t(~(f.mask << f.low_bit)) : 0xFF;
                EXPECT_EQ(record[i] & outside, before[i] & outside) << nf.name << " byte " << i;
            }
        }
    }
    // Bytes before first are left out, because the name stored there is not in the field lists.
    // Voices are compared from byte 7 and configurations from byte 8.
    for (std::size_t i = first; i < size; ++i) EXPECT_EQ(covered[i], edited[i]) << "byte " << i;
}

TEST(Fields, VoiceFieldsStoreOnlyTheirBits) {
    Check_fields(Voice_fields(), kVoiceSize, Voice_edited_bits(), 7);
}

TEST(Fields, ConfigurationFieldsStoreOnlyTheirBits) {
    Check_fields(Configuration_fields(), kConfigurationSize, Configuration_edited_bits(), 8);
}

// Reading every field of a voice and storing it back, as the voice screen does, keeps every
// byte except the carrier flags and a negative zero Detune.
TEST(Fields, EditCycleKeepsUneditedBits) {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        Voice v;
        for (uint8_t& b : v.bytes) b = uint8_t(random());
        const Voice before = v;
        // Storing the raw value back changes nothing. The bytes that may change come from the
        // calls after this, which rebuild Detune, the KLS curve and the carrier flags from their
        // decoded values.
        for (const Named_field& nf : Voice_fields()) Set_field(v, nf.field, int(Get_field(v, nf.field)));
        for (int k = 1; k <= 4; ++k) {
            Set_op_detune(v, k, Op_detune(v, k));
            Set_op_kls_curve(v, k, Op_kls_curve(v, k));
        }
        Set_carrier_flags(v);
        for (std::size_t i = 0; i < kVoiceSize; ++i) {
            uint8_t may_change = 0;
            for (int k = 1; k <= 4; ++k) {
                // The top bit of operator byte +5 is the carrier flag. It follows the algorithm,
                // so random contents may be corrected here.
                if (i == Operator_base(k) + 5u) may_change = 0x80;
                // Sign set with magnitude 0 decodes to 0 and is stored without the sign: 0xCF
                // becomes 0x8F. With any other magnitude the sign bit has to survive.
                if (i == Operator_base(k) + 3u && (before.bytes[i] & 0x70) == 0x40) may_change = 0x40;
            }
            EXPECT_EQ(v.bytes[i] & ~may_change, before.bytes[i] & ~may_change) << "byte " << i;
        }
    }
}

// Detune is stored as sign and magnitude, not as two's complement: 0x40 is the sign and bits 4 and
// 5 hold the size, so -1 is 0x40 + 0x10 = 0x50. The range is -3 to 3.
TEST(Fields, DetuneSignAndMagnitude) {
    struct Case {
        int detune;
        uint8_t bits;  // bits 4-6 of operator byte +3
    } cases[] = {{-3, 0x70}, {-2, 0x60}, {-1, 0x50}, {0, 0x00}, {1, 0x10}, {2, 0x20}, {3, 0x30}};
    for (const Case& c : cases) {
        Voice v{};
        v.bytes[Operator_base(3) + 3] = 0x8F;  // KLS low bit and Multiple stay
        Set_op_detune(v, 3, c.detune);
        EXPECT_EQ(v.bytes[Operator_base(3) + 3], 0x8F | c.bits) << c.detune;
        EXPECT_EQ(Op_detune(v, 3), c.detune);
    }
    Voice v{};
    v.bytes[Operator_base(2) + 3] = 0x40;  // negative zero
    EXPECT_EQ(Op_detune(v, 2), 0);
    Set_op_detune(v, 2, Op_detune(v, 2));
    EXPECT_EQ(v.bytes[Operator_base(2) + 3], 0x00);
}

// The upper bit of the curve number goes to bit 7 of operator byte +1 and the lower bit to bit 7
// of byte +3. Curve 2 turns 0x35 into 0xB5 and leaves 0x21 alone; the other seven bits of both
// bytes must stay.
TEST(Fields, KlsCurveTypeFromTwoBytes) {
    for (unsigned curve = 0; curve < 4; ++curve) {
        Voice v{};
        v.bytes[Operator_base(4) + 1] = 0x35;
        v.bytes[Operator_base(4) + 3] = 0x21;
        Set_op_kls_curve(v, 4, curve);
        EXPECT_EQ(v.bytes[Operator_base(4) + 1], 0x35 | (curve & 2 ? 0x80 : 0));
        EXPECT_EQ(v.bytes[Operator_base(4) + 3], 0x21 | (curve & 1 ? 0x80 : 0));
        EXPECT_EQ(Op_kls_curve(v, 4), curve);
    }
}

TEST(Fields, SignedWholeBytes) {
    Configuration c = New_configuration();
    c.bytes[Instrument_base(2) + 6] = 200;
    // 200 is 0xC8, which read as a signed byte is 200 - 256 = -56. Get_field would return the raw
    // 200, so signed fields need Get_signed.
    EXPECT_EQ(Get_signed(c.bytes, Ins_detune(2)), -56);
    Set_field(c, Ins_detune(2), -64);
    EXPECT_EQ(c.bytes[Instrument_base(2) + 6], 0xC0);
    Voice v = New_voice();
    // -128 is the lowest value a signed byte can hold.
    Set_field(v, Vce_transpose, -128);
    EXPECT_EQ(v.bytes[15], 0x80);
    EXPECT_EQ(Get_signed(v.bytes, Vce_transpose), -128);
}

// A new algorithm changes all four carrier flags; the rest of byte +5 stays.
TEST(Fields, CarrierFlagsFollowTheAlgorithm) {
    // Read from left to right as operators 1 to 4: 0b0101 for algorithm 4 makes operators 2 and 4
    // carriers. Operator 4 is a carrier in all eight.
    const uint8_t expected[8] = {0b0001, 0b0001, 0b0001, 0b0001, 0b0101, 0b0111, 0b0111, 0b0111};
    for (int algorithm = 0; algorithm < 8; ++algorithm) {
        Voice v{};
        // The bytes 0xFD, 0xFB, 0xF9 and 0xF7 differ, so a mix-up of operators shows, and all have
        // the flag set, so non-carriers must have it cleared.
        for (int k = 1; k <= 4; ++k) v.bytes[Operator_base(k) + 5] = uint8_t(0xFF - 2 * k);
        // The algorithm is the low three bits of byte 12. The other bits are set to prove that
        // they are masked off before the value is used.
        v.bytes[12] = uint8_t(0xF8 | algorithm);
        Set_carrier_flags(v);
        for (int k = 1; k <= 4; ++k) {
            const bool carrier = expected[algorithm] & (8 >> (k - 1));
            EXPECT_EQ(v.bytes[Operator_base(k) + 5], ((0xFF - 2 * k) & 0x7F) | (carrier ? 0x80 : 0))
                << "algorithm " << algorithm << " op " << k;
        }
    }
}

TEST(Fields, PartialsOfAJVoice) {
    Voice v = New_J_voice();
    // The amplitudes become 7 to 14, one nibble each with the high nibble first, so bytes 2 to 5
    // read 78 9A BC DE. The level factor fills the high nibble of byte 6.
    for (int j = 1; j <= 8; ++j) Set_field(v, Partial_amplitude(j), j + 6);
    Set_field(v, Level_factor, 0xC);
    const uint8_t expected[7] = {'C', 'V', 0x78, 0x9A, 0xBC, 0xDE, 0xC0};
    EXPECT_EQ(std::memcmp(v.bytes, expected, 7), 0);
    EXPECT_TRUE(Is_J_voice(v));
    EXPECT_FALSE(Is_J_voice(New_voice()));
}

std::string Hex(const uint8_t* bytes, std::size_t size) {
    std::string s;
    // Room for two digits and the terminating null that snprintf writes.
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        s += two;
    }
    return s;
}

TEST(New_records, Configuration) {
    const Configuration c = New_configuration();
    // The common part is 8 name bytes, 5 bytes of settings and 19 zero bytes, 32 in all. Each
    // instrument adds 16 bytes, and its second byte is its number counted from 0, which makes 160.
    std::string expected = Hex(reinterpret_cast<const uint8_t*>("Cdz Cfg "), 8) + "0100000001" +
                           std::string(38, '0');
    for (int n = 0; n < 8; ++n) expected += "010" + std::to_string(n) + "7F0000000002" "7F40010000000000";
    EXPECT_EQ(Hex(c.bytes, sizeof c.bytes), expected);
}

TEST(New_records, Voices) {
    const std::string name = Hex(reinterpret_cast<const uint8_t*>("Cdz Vce"), 7);
    // 7 name bytes, 5 zero bytes, C0 and 51 zero bytes make the 64 bytes of a voice.
    EXPECT_EQ(Hex(New_voice().bytes, kVoiceSize), name + std::string(10, '0') + "C0" + std::string(102, '0'));
    const std::string rest = "00" "000000" "78" "C7" "00" "20" "00" +
                             std::string("7F3000011F80000F") + "7F3000011F80000F" +
                             "7F3000011F80000F" + "7F3000011F80000F" + std::string(32, '0');
    EXPECT_EQ(Hex(J_template().bytes, kVoiceSize), name + rest);
    // A new J voice equals the template from byte 7 on. Its first seven bytes are CV and five zero
    // bytes, where the partial amplitudes and the level factor are still 0.
    EXPECT_EQ(Hex(New_J_voice().bytes, kVoiceSize), "4356" + std::string(10, '0') + "00" + rest.substr(2));
    // The template plays with Algorithm 7, four enabled operators, all at Total Level 127.
    const Voice t = J_template();
    EXPECT_EQ(Get_field(t, Vce_algorithm), 7u);
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(Get_field(t, Vce_op_enable(k)), 1u);
        EXPECT_EQ(Get_field(t, Op_total_level(k)), 127u);
    }
}

// The extension is added only when the last part of the path has no dot. Both slash and backslash
// end a directory, so the dots in ".." do not count, while the final dot in "PIANO." does and
// leaves the name as it is.
TEST(Names, DefaultExtension) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"PIANO", "PIANO.VCE"}, {"PIANO.VCE", "PIANO.VCE"}, {"MY.DAT", "MY.DAT"},
        {"PIANO.", "PIANO."}, {"..\\SOUNDS\\PIANO", "..\\SOUNDS\\PIANO.VCE"},
        {"./sounds/piano", "./sounds/piano.VCE"}, {"a.b/PIANO.X", "a.b/PIANO.X"},
    };
    for (const Case& c : cases) EXPECT_EQ(With_default_extension(c.name, ".VCE"), c.expected);
}

class Record_files : public Platform_test {};

TEST_F(Record_files, ShortFileFillsOnlyLeadingBytes) {
    Write_file(scratch.file("short.vce"), std::string(40, '\x11'));
    Voice v = New_J_voice();
    const Voice before = v;
    // The file was written as short.vce, so this also shows that reading finds a name in other
    // letter case. Bytes 40 to 63 keep what v held before, so a caller must fill the record before
    // reading.
    ASSERT_TRUE(Read_voice(scratch.file("SHORT.VCE"), v));
    for (std::size_t i = 0; i < kVoiceSize; ++i) EXPECT_EQ(v.bytes[i], i < 40 ? 0x11 : before.bytes[i]);
    EXPECT_EQ(Read_record(scratch.file("short.vce"), v.bytes, kVoiceSize), 40);
}

TEST_F(Record_files, LongFileGivesItsFirstBytes) {
    std::string bytes;
    // char(i) starts again after 255, but the 160 bytes that are kept all differ, so a shifted
    // read would show.
    for (int i = 0; i < 300; ++i) bytes += char(i);
    Write_file(scratch.file("BIG.CFG"), bytes);
    Configuration c{};
    ASSERT_TRUE(Read_configuration(scratch.file("BIG.CFG"), c));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.bytes), kConfigurationSize), bytes.substr(0, 160));
    EXPECT_FALSE(Read_configuration(scratch.file("NONE.CFG"), c));
    // A missing file gives -1, which keeps it apart from a count of bytes read.
    EXPECT_EQ(Read_record(scratch.file("NONE.CFG"), c.bytes, 160), -1);
    // A directory opens on this system but is no record file.
    std::filesystem::create_directory(scratch.file("DIR.CFG"));
    EXPECT_FALSE(Read_configuration(scratch.file("DIR.CFG"), c));
}

TEST_F(Record_files, WritesExactlyTheRecord) {
    const Configuration c = New_configuration();
    // Longer than a record, so any old bytes left behind the new ones would make the comparison
    // fail.
    Write_file(scratch.file("SETUP.CFG"), std::string(500, 'x'));
    ASSERT_TRUE(Write_configuration(scratch.file("setup.cfg"), c));  // replaces SETUP.CFG
    EXPECT_EQ(Read_file(scratch.file("SETUP.CFG")), std::string(reinterpret_cast<const char*>(c.bytes), 160));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("setup.cfg")));
    const Voice v = New_voice();
    ASSERT_TRUE(Write_voice(scratch.file("NEW.VCE"), v));
    EXPECT_EQ(Read_file(scratch.file("NEW.VCE")), std::string(reinterpret_cast<const char*>(v.bytes), 64));
    // Exactly SETUP.CFG and NEW.VCE: neither a second spelling nor a temporary file is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path), {}), 2);
}

// A write that cannot complete leaves neither a partial file nor a temporary one.
TEST_F(Record_files, FailedWriteLeavesNothing) {
    const Voice v = New_voice();
    EXPECT_FALSE(Write_voice(scratch.file("nodir/X.VCE"), v));
    std::filesystem::create_directory(scratch.file("ro"));
    Write_file(scratch.file("ro/OLD.VCE"), "old");
    // The owner may list and enter the directory but create nothing in it. OLD.VCE itself is still
    // writable, so the refused write shows that saving depends on the directory and does not
    // overwrite the file in place.
    chmod(scratch.file("ro").c_str(), 0500);
    if (geteuid() != 0) {  // root writes anywhere
        EXPECT_FALSE(Write_voice(scratch.file("ro/OLD.VCE"), v));
        EXPECT_EQ(Read_file(scratch.file("ro/OLD.VCE")), "old");
    }
    // Write permission is needed again, as DIR.VCE is created here next.
    chmod(scratch.file("ro").c_str(), 0700);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.file("ro")), {}), 1);
    // A directory or a read-only file under the target's name is not replaced, whoever writes.
    std::filesystem::create_directory(scratch.file("ro/DIR.VCE"));
    EXPECT_FALSE(Write_voice(scratch.file("ro/dir.vce"), v));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.file("ro/DIR.VCE")));
    chmod(scratch.file("ro/OLD.VCE").c_str(), 0444);
    // The directory is writable now, so a new file could be put in OLD.VCE's place; the refusal
    // rests on the mode of the old file alone.
    EXPECT_FALSE(Write_voice(scratch.file("ro/OLD.VCE"), v));
    EXPECT_EQ(Read_file(scratch.file("ro/OLD.VCE")), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.file("ro")), {}), 2);
}

// A replaced file keeps its permissions; a symbolic link under the name is refused and both
// it and the file it names stay as they were.
TEST_F(Record_files, ReplacedFileKeepsPermissionsAndLinks) {
    const Voice v = New_voice();
    Write_file(scratch.file("MINE.VCE"), "old");
    chmod(scratch.file("MINE.VCE").c_str(), 0640);
    ASSERT_TRUE(Write_voice(scratch.file("MINE.VCE"), v));
    struct stat st{};
    ASSERT_EQ(stat(scratch.file("MINE.VCE").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with the set-ID and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::filesystem::create_directory(scratch.file("sounds"));
    Write_file(scratch.file("sounds/REAL.VCE"), "old");
    // The target is relative to the directory that holds the link, so it names the file inside
    // sounds.
    std::filesystem::create_symlink("sounds/REAL.VCE", scratch.file("LINK.VCE"));
    EXPECT_FALSE(Write_voice(scratch.file("LINK.VCE"), v));   // a link is neither followed nor replaced
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.file("LINK.VCE")));
    EXPECT_EQ(Read_file(scratch.file("sounds/REAL.VCE")), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.file("sounds")), {}), 1);
}

}  // namespace
