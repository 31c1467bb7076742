// banktxt_test.cpp: banktxt run as a program on real files: the usage text, every argument
// check in its order, both conversions and their round trips, and every message with the
// output left behind or not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

const std::string kBanner = "Cadenz, J File Convert Utility\n\n";

struct Outcome {
    int status;
    std::string output;
};

class Banktxt : public ::testing::Test {
protected:
    Temp_dir dir;

    // Runs banktxt in the test's directory; arguments are single-quoted for the shell, which
    // runs `shell` first.
    Outcome banktxt(const std::vector<std::string>& args, const std::string& shell = "") {
        std::string command = "cd '" + dir.path + "' && " + shell + " '" CADNZ_BIN_DIR "/banktxt'";
        for (const std::string& a : args) command += " '" + a + "'";
        std::FILE* p = popen(command.c_str(), "r");
        EXPECT_NE(p, nullptr);
        Outcome r{-1, ""};
        char buf[256];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
        const int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A record with every byte value of interest: 00, 7F, 80, FF and the rest varied.
std::string Record(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += char((i * 73 + 0x5A) & 0xFF);
    bytes[0] = '\x00';
    bytes[1] = '\x7F';
    bytes[2] = '\x80';
    bytes[3] = '\xFF';
    return bytes;
}

std::string Hex(const std::string& bytes) {
    std::string text;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(Banktxt, NoArgumentsShowsBannerAndUsage) {
    const Outcome r = banktxt({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kBanner +
        "Examples - BANKTXT filename1.CDZ filename2[.CFG|.VCE]\n"
        "           BANKTXT filename1.CFG # filename2[.CDZ]\n"
        "           BANKTXT filename1.VCE # filename2[.CDZ]\n"
        "\n"
        "Where: filename1 is the .CDZ, .CFG, or .VCE input filename.  The\n"
        "       extension MUST be specified.  For conversion of voice editor\n"
        "       files to text, the # parameter MUST be specified and is the\n"
        "       tone color register number to be defined in filename2.  filename2\n"
        "       is the output filename.  An extension for filename2 is not\n"
        "       required.\n");
}

// The checks run before any file is looked at, in this order.
TEST_F(Banktxt, ArgumentChecksInOrder) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"SETUP"}, "Error: filename1 extension not specified.\n"},
        {{"SETUP", "3", "X"}, "Error: filename1 extension not specified.\n"},
        // The extension is looked for in the file's own name, not in its directories.
        {{"SOUNDS.D/SETUP", "3", "X"}, "Error: filename1 extension not specified.\n"},
        {{"../SOUNDS/SETUP.TXT", "3", "X"}, "Error: filename1 extension invalid.\n"},
        {{"X.CDZ"}, "Error: Invalid number of parameters.\n"},
        {{"X.CDZ", "5", "Y"}, "Error: Invalid number of parameters.\n"},
        {{"X.TXT", "Y"}, "Error: filename1 extension invalid.\n"},
        {{"X.CFG.BAK", "3", "Y"}, "Error: filename1 extension invalid.\n"},
        {{"X.CFG", "3"}, "Error: Invalid number of parameters.\n"},
        {{"X.VCE", "A", "Y", "Z"}, "Error: Invalid number of parameters.\n"},
        {{"SETUP.CFG", "12", "X"}, "Error: Tone color register invalid.\n"},
        {{"SETUP.CFG", "", "X"}, "Error: Tone color register invalid.\n"},
        {{"SETUP.CFG", "A", "X"}, "Error: Tone color register invalid for filename1 extension.\n"},
        {{"PIANO.VCE", "5", "X"}, "Error: Tone color register invalid for filename1 extension.\n"},
        {{"PIANO.VCE", "*", "X"}, "Error: Tone color register invalid for filename1 extension.\n"},
        // The file is named as it was given, with the reason.
        {{"missing.cfg", "3", "X"},
         "Error: unable to open filename1.\n       missing.cfg: No such file or directory\n"},
        {{"missing.cdz", "Y"},
         "Error: unable to open filename1.\n       missing.cdz: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = banktxt(c.args);
        EXPECT_EQ(r.output, kBanner + c.message) << c.args[0];
        EXPECT_EQ(r.status, 1) << c.args[0];
    }
    EXPECT_TRUE(files().empty());
}

TEST_F(Banktxt, VoiceToTextAppendsCdzAndWritesOneLine) {
    const std::string voice = Record(64);
    Write_file(dir.file("PIANO.VCE"), voice);
    const Outcome r = banktxt({"PIANO.VCE", "A", "PIANO"});
    EXPECT_EQ(r.output, kBanner);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Read_file(dir.file("PIANO.CDZ")), "JA*" + Hex(voice) + "\n");
}

// Input names are upper-cased and found whatever their case; a lower-case register is taken
// upper-cased; a given output extension is kept.
TEST_F(Banktxt, InputFoundWhateverItsCase) {
    Write_file(dir.file("setup.cfg"), Record(160));
    EXPECT_EQ(banktxt({"Setup.Cfg", "3", "OUT.TXT"}).status, 0);
    EXPECT_EQ(Read_file(dir.file("OUT.TXT")), "J3*" + Hex(Record(160)) + "\n");
    Write_file(dir.file("piano.vce"), Record(64));
    EXPECT_EQ(banktxt({"piano.vce", "z", "v.txt"}).status, 0);
    EXPECT_EQ(Read_file(dir.file("v.txt")).substr(0, 3), "JZ*");
}

TEST_F(Banktxt, RoundTripsAreByteIdentical) {
    const std::string configuration = Record(160), voice = Record(64);
    Write_file(dir.file("SETUP.CFG"), configuration);
    Write_file(dir.file("PIANO.VCE"), voice);
    ASSERT_EQ(banktxt({"SETUP.CFG", "5", "SETUP"}).status, 0);
    ASSERT_EQ(banktxt({"PIANO.VCE", "E", "PIANO"}).status, 0);
    // The register decides the extension of the binary file.
    EXPECT_EQ(banktxt({"SETUP.CDZ", "BACK"}).status, 0);
    EXPECT_EQ(banktxt({"PIANO.CDZ", "BACK"}).status, 0);
    EXPECT_EQ(Read_file(dir.file("BACK.CFG")), configuration);
    EXPECT_EQ(Read_file(dir.file("BACK.VCE")), voice);
}

// Line ends among the digits are passed over, CR LF included; a lower-case register letter
// still gives a voice.
TEST_F(Banktxt, TextOverSeveralLines) {
    const std::string hex = Hex(Record(64));
    std::string text = "Je*";
    for (std::size_t i = 0; i < hex.size(); i += 2) text += hex.substr(i, 2) + (i % 6 ? "\n" : "\r\n");
    Write_file(dir.file("LINES.CDZ"), text + "\n\n");
    const Outcome r = banktxt({"LINES.CDZ", "Y"});
    EXPECT_EQ(r.output, kBanner);
    EXPECT_EQ(Read_file(dir.file("Y.VCE")), Record(64));
}

// Hexadecimal digits in lower case give the same bytes as in upper case; a directory part
// of either name is kept as given.
TEST_F(Banktxt, LowerCaseDigitsAndDirectories) {
    std::filesystem::create_directory(dir.file("sounds"));
    Write_file(dir.file("sounds/lower.cdz"), "Jc*" + Hex(Record(32)) + Lower(Hex(Record(32))) + "\n");
    ASSERT_EQ(banktxt({"sounds/lower.cdz", "sounds/back"}).output, kBanner);
    EXPECT_EQ(Read_file(dir.file("sounds/back.VCE")), Record(32) + Record(32));
    ASSERT_EQ(banktxt({"SOUNDS/BACK.VCE", "c", "sounds/again"}).output, kBanner);
    EXPECT_EQ(Read_file(dir.file("sounds/again.CDZ")), "JC*" + Hex(Record(32) + Record(32)) + "\n");
}

// A directory is no input file; a directory or a read-only file under the output name is
// not replaced. What stood there is left as it was.
TEST_F(Banktxt, NamesThatCannotBeUsed) {
    Write_file(dir.file("PIANO.VCE"), Record(64));
    Write_file(dir.file("PIANO.CDZ"), "JA*" + Hex(Record(64)) + "\n");
    std::filesystem::create_directory(dir.file("D.VCE"));
    std::filesystem::create_directory(dir.file("D.CDZ"));
    Write_file(dir.file("RO.CDZ"), "kept\n");
    Write_file(dir.file("RO.VCE"), "kept\n");
    std::filesystem::permissions(dir.file("RO.CDZ"), std::filesystem::perms::owner_read);
    std::filesystem::permissions(dir.file("RO.VCE"), std::filesystem::perms::owner_read);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"D.VCE", "A", "OUT"}, "Error: unable to open filename1.\n       D.VCE: Is a directory\n"},
        {{"D.CDZ", "OUT"}, "Error: unable to open filename1.\n       D.CDZ: Is a directory\n"},
        {{"PIANO.VCE", "A", "D.CDZ"}, "Error: unable to open filename2.\n       D.CDZ: Is a directory\n"},
        {{"PIANO.CDZ", "D"}, "Error: unable to open filename2.\n       D.VCE: Is a directory\n"},
        {{"PIANO.VCE", "A", "RO"}, "Error: unable to open filename2.\n       RO.CDZ: Permission denied\n"},
        {{"PIANO.CDZ", "RO"}, "Error: unable to open filename2.\n       RO.VCE: Permission denied\n"},
    };
    const std::vector<std::string> before = files();
    for (const Case& c : cases) {
        const Outcome r = banktxt(c.args);
        EXPECT_EQ(r.output, kBanner + c.message) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
    }
    EXPECT_EQ(files(), before);
    EXPECT_EQ(Read_file(dir.file("RO.CDZ")), "kept\n");
    EXPECT_EQ(Read_file(dir.file("RO.VCE")), "kept\n");
}

// Every failing conversion prints its message and leaves no output file.
TEST_F(Banktxt, FailedConversionLeavesNoOutput) {
    struct Case {
        const char* input;
        std::string content;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"BIG.CFG", Record(200), {"BIG.CFG", "1", "OUT"}, "Error: Input file wrong length.\n"},
        {"SHORT.VCE", Record(63), {"SHORT.VCE", "B", "OUT"}, "Error: Input file wrong length.\n"},
        {"EMPTY.VCE", "", {"EMPTY.VCE", "B", "OUT"}, "Error: Input file wrong length.\n"},
        {"ODD.CDZ", "J5*" + Hex(Record(160)).substr(1), {"ODD.CDZ", "OUT"}, "Error: Unexpected EOF on filename1.\n"},
        {"BLANK.CDZ", "JA*" + Hex(Record(32)) + " " + Hex(Record(32)) + "\n", {"BLANK.CDZ", "OUT"}, "Error: Input file wrong length.\n"},
        {"TWO.CDZ", "JA*" + Hex(Record(64)) + "\nJB*" + Hex(Record(64)) + "\n", {"TWO.CDZ", "OUT"}, "Error: Input file wrong length.\n"},
        {"SHORT.CDZ", "J0*" + Hex(Record(64)) + "\n", {"SHORT.CDZ", "OUT"}, "Error: Input file wrong length.\n"},
        {"NOJ.CDZ", "K5*00", {"NOJ.CDZ", "OUT"}, "Error: Invalid text in filename1.\n"},
        {"REG.CDZ", "J-*00", {"REG.CDZ", "OUT"}, "Error: Invalid text in filename1.\n"},
        {"STAR.CDZ", "J5 00", {"STAR.CDZ", "OUT"}, "Error: Invalid text in filename1.\n"},
        {"BLANKS.CDZ", " J5*00", {"BLANKS.CDZ", "OUT"}, "Error: Invalid text in filename1.\n"},
        {"CUT.CDZ", "J5", {"CUT.CDZ", "OUT"}, "Error: Invalid text in filename1.\n"},
        {"NONE.CDZ", "", {"NONE.CDZ", "OUT"}, "Error: Invalid text in filename1.\n"},
        {"PIANO.VCE", Record(64), {"PIANO.VCE", "A", "nodir/OUT"},
         "Error: unable to open filename2.\n       nodir/OUT.CDZ: No such file or directory\n"},
        {"V.CDZ", "JA*" + Hex(Record(64)), {"V.CDZ", "nodir/OUT"},
         "Error: unable to open filename2.\n       nodir/OUT.VCE: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        Write_file(dir.file(c.input), c.content);
        const Outcome r = banktxt(c.args);
        EXPECT_EQ(r.output, kBanner + c.message) << c.input;
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_EQ(files(), std::vector<std::string>{c.input}) << c.input;
        std::filesystem::remove(dir.file(c.input));
    }
}

// A conversion that fails leaves a file already standing under the output name as it was;
// one that succeeds replaces it.
TEST_F(Banktxt, ExistingOutputReplacedOnlyOnSuccess) {
    Write_file(dir.file("OUT.CDZ"), "earlier text\n");
    Write_file(dir.file("BIG.CFG"), Record(161));
    EXPECT_EQ(banktxt({"BIG.CFG", "1", "OUT"}).status, 1);
    EXPECT_EQ(Read_file(dir.file("OUT.CDZ")), "earlier text\n");
    Write_file(dir.file("OK.CFG"), Record(160));
    EXPECT_EQ(banktxt({"OK.CFG", "1", "OUT"}).status, 0);
    EXPECT_EQ(Read_file(dir.file("OUT.CDZ")), "J1*" + Hex(Record(160)) + "\n");
}

// An output that cannot be written whole (here: no file may grow beyond 0 bytes) is reported
// and not left behind, and the file standing under its name stays.
TEST_F(Banktxt, OutputThatCannotBeWritten) {
    Write_file(dir.file("PIANO.VCE"), Record(64));
    Write_file(dir.file("PIANO.CDZ"), "JA*" + Hex(Record(64)) + "\n");
    Write_file(dir.file("OLD.CDZ"), "");
    const std::vector<std::string> before = files();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"PIANO.VCE", "A", "OUT"}, {"PIANO.CDZ", "OUT"}, {"PIANO.VCE", "A", "OLD"}}) {
        const Outcome r = banktxt(args, "trap '' XFSZ; ulimit -f 0;");
        EXPECT_EQ(r.output, kBanner + "Error: unable to write filename2.\n") << args.back();
        EXPECT_EQ(r.status, 1) << args.back();
    }
    EXPECT_EQ(files(), before);
    EXPECT_EQ(Read_file(dir.file("OLD.CDZ")), "");
}

// Converting a text onto its own name reads it whole before the result replaces it.
TEST_F(Banktxt, OutputOntoTheInputName) {
    Write_file(dir.file("SAME.CDZ"), "J7*" + Hex(Record(160)) + "\n");
    EXPECT_EQ(banktxt({"SAME.CDZ", "SAME.CDZ"}).status, 0);
    EXPECT_EQ(Read_file(dir.file("SAME.CDZ")), Record(160));
}

}  // namespace
