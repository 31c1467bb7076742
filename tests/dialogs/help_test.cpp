// help_test.cpp: the help window against small help files built here (index head, end
// record, pages and hints, cross references, missing categories and files, F1 inside help,
// the category afterwards), the help set-up's search, and the suite's compiled CADNZ.HLP.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

namespace fs = std::filesystem;

namespace {

struct Topic {
    uint16_t number;
    std::string name;
    std::string text;  // lines with "\r\n"
};

// A help file: `head`, one index record per topic, the end record, then `after_end` records
// that the reader must not see, then the texts.
std::string Help_file(const std::string& head, const std::vector<Topic>& topics,
                      const std::vector<Topic>& after_end = {}) {
    auto record = [](uint16_t number, const std::string& name, uint32_t pos) {
        std::string r;
        r += char(number & 0xFF);
        r += char(number >> 8);
        std::string n = name;
        n.resize(30, '\0');
        r += n;
        for (int i = 0; i < 4; ++i) r += char((pos >> (8 * i)) & 0xFF);
        return r;
    };
    const std::size_t count = topics.size() + 1 + after_end.size();
    uint32_t pos = uint32_t(head.size() + 36 * count);
    // The texts of the hidden records first, so that the last topic's text ends the file.
    std::string hidden, texts;
    for (const Topic& t : after_end) {
        hidden += record(t.number, t.name, pos + uint32_t(texts.size()));
        texts += t.text;
    }
    std::string index;
    for (const Topic& t : topics) {
        index += record(t.number, t.name, pos + uint32_t(texts.size()));
        texts += t.text;
    }
    return head + index + record(0, "", 0xFFFFFFFF) + hidden + texts;
}

// The help window: rows 3 to 21, columns 8 to 71; text from row 4, column 9.
constexpr int kTextRow = 4, kTextCol = 9, kHintRow = 21, kHintCol = 61;
const std::string kLine5(5, '\xC4');

class Help_test : public Dialogs_test {
  protected:
    void SetUp() override {
        Dialogs_test::SetUp();
        path = scratch.file("CADNZ.HLP");
        Write_file(
            path,
            Help_file("*i\r\n",
                      {{1, "Three", "Page zero\r\n*P\r\nPage one\r\n*p\r\nPage two\r\n*E\r\n"},
                       {2, "Single", "Only ^^ here\r\nSee ^other TOPIC^ and ^Nowhere^\r\n*E\r\n"},
                       {3, "Other Topic", "Other text\r\n"}},  // ends at the end of the file
                      {{5, "Hidden", "Behind the end\r\n*E\r\n"}}));
        Set_help(path.c_str(), kKeyF1, 0x2E, 0x2F, 0x2F, 0xF2);
    }
    // F1 read through the key reader opens help; the keys follow; 'q' comes back afterwards.
    void Help_with(std::initializer_list<uint16_t> keys) {
        Keys({kKeyF1});
        Keys(keys);
        Keys({'q'});
        EXPECT_EQ(Read_key(), 'q');
    }
    std::string path;
};

TEST_F(Help_test, ThreePagesWithTheirHints) {
    Set_help_category(1);
    Help_with({kSnap, kKeyPgUp, kKeyPgDn, kSnap, kKeyPgDn, kSnap, kKeyPgDn, kSnap, kKeyEsc});
    ASSERT_EQ(Snaps().size(), 4u);
    const Screen& p0 = Snaps()[0];
    EXPECT_EQ(p0.text(3, 36, 8), "[ Help ]");
    EXPECT_EQ(p0.attr(3, 36), 0x2E);
    EXPECT_EQ(p0.text(kTextRow, kTextCol, 10), "Page zero ");
    EXPECT_EQ(p0.attr(kTextRow, kTextCol), 0x2F);
    EXPECT_EQ(p0.text(kHintRow, kHintCol, 9), kLine5 + "PgDn");
    EXPECT_EQ(p0.attr(kHintRow, kHintCol + 5), 0x2E);
    EXPECT_EQ(Snaps()[1].text(kTextRow, kTextCol, 9), "Page one ");
    EXPECT_EQ(Snaps()[1].text(kHintRow, kHintCol, 9), "PgUp/PgDn");
    EXPECT_EQ(Snaps()[2].text(kTextRow, kTextCol, 9), "Page two ");
    EXPECT_EQ(Snaps()[2].text(kHintRow, kHintCol, 9), kLine5 + "PgUp");
    EXPECT_EQ(Snaps()[3].text(kTextRow, kTextCol, 9), "Page two ");  // PgDn on the last page
    EXPECT_EQ(Help_category(), 1);
    EXPECT_EQ(Now().text(3, 36, 8), "        ");  // the screen under help is back
}

TEST_F(Help_test, CrossReferencesAreOfferedAndFollowedWhateverTheirCase) {
    Set_help_category(2);
    // One page: PgUp and PgDn do nothing; Enter on the first reference opens "Other Topic".
    Help_with({kKeyPgDn, kKeyPgUp, kSnap, kKeyEnter, kSnap, kKeyEsc});
    ASSERT_EQ(Snaps().size(), 2u);
    const Screen& s = Snaps()[0];
    EXPECT_EQ(s.text(kTextRow, kTextCol, 12), "Only ^ here ");
    EXPECT_EQ(s.text(kTextRow + 1, kTextCol, 27), "See other TOPIC and Nowhere");
    EXPECT_EQ(s.attr(kTextRow + 1, kTextCol + 4), 0xF2);   // the bar on the first reference
    EXPECT_EQ(s.attr(kTextRow + 1, kTextCol + 20), 0x2F);  // the other one
    EXPECT_EQ(s.text(kHintRow, kHintCol, 9), std::string(9, '\xC4'));
    EXPECT_EQ(Snaps()[1].text(kTextRow, kTextCol, 11), "Other text ");
    EXPECT_EQ(Snaps()[1].text(kTextRow + 1, kTextCol, 4), "    ");  // a cleared window
    EXPECT_EQ(Help_category(), 2);
}

TEST_F(Help_test, UnknownCrossReferenceIsReportedAndTheCategoryShownAgain) {
    Set_help_category(2);
    Help_with({kKeyRight, kSnap, kKeyEnter, kSnap, kKeyEnter, kSnap, kKeyEsc});
    ASSERT_EQ(Snaps().size(), 3u);
    EXPECT_EQ(Snaps()[0].attr(kTextRow + 1, kTextCol + 20), 0xF2);
    EXPECT_EQ(Snaps()[1].text(kTextRow, kTextCol, 33), "Help category not found:  Nowhere");
    EXPECT_EQ(Snaps()[1].text(kTextRow + 1, kTextCol, 24), "Press a key to continue.");
    EXPECT_EQ(Snaps()[2].text(kTextRow, kTextCol, 11), "Only ^ here");
}

TEST_F(Help_test, MessagesForMissingCategoriesAndFiles) {
    struct Case {
        uint16_t current, saved;
        const char* line;
    } cases[] = {
        {4, 0, "Help category not found:  4"},
        {5, 0, "Help category not found:  5"},  // its record follows the end record
        {0, 0, "No help category defined."},
        {0, 3, "Other text"},  // the saved category stands in
    };
    for (const Case& c : cases) {
        Snaps().clear();
        Set_help_category(c.saved);
        Save_help_category();
        Set_help_category(c.current);
        Help_with({kSnap, kKeyEsc});
        Restore_help_category();
        ASSERT_EQ(Snaps().size(), 1u);
        EXPECT_EQ(Snaps()[0].text(kTextRow, kTextCol, int(strlen(c.line))), c.line);
        EXPECT_EQ(Snaps()[0].attr(kTextRow, kTextCol), 0x2F);
    }
    Set_help("/nonexistent/cadnz.hlp", kKeyF1, 0x2E, 0x2F, 0x2F, 0xF2);
    Set_help_category(1);
    Snaps().clear();
    Help_with({kSnap, kKeyEsc});
    EXPECT_EQ(Snaps().at(0).text(kTextRow, kTextCol, 44),
              "Help file not found:  /NONEXISTENT/CADNZ.HLP");
}

TEST_F(Help_test, WrongIndexHeadFindsNoCategory) {
    Write_file(path, Help_file("*X\r\n", {{1, "Three", "Page zero\r\n*E\r\n"}}));
    Set_help_category(1);
    Help_with({kSnap, kKeyEsc});
    EXPECT_EQ(Snaps().at(0).text(kTextRow, kTextCol, 27), "Help category not found:  1");
}

TEST_F(Help_test, F1InsideHelpDoesNothingAndWorksAgainAfterwards) {
    Set_help_category(1);
    Help_with({kKeyF1, kSnap, kKeyEsc});
    Help_with({kSnap, kKeyEsc});
    ASSERT_EQ(Snaps().size(), 2u);
    EXPECT_EQ(Snaps()[0].text(kTextRow, kTextCol, 9), "Page zero");
    EXPECT_EQ(Snaps()[1].text(kTextRow, kTextCol, 9), "Page zero");
}

TEST_F(Help_test, SetUpSearchesTheCurrentDirectoryThenPathThenBesideTheProgram) {
    const fs::path old_cwd = fs::current_path();
    const char* old_path = std::getenv("PATH");
    const std::string saved_path = old_path ? old_path : "";
    Temp_dir elsewhere;
    fs::current_path(elsewhere.path);
    fs::rename(path, scratch.file("cadnz.hlp"));  // any case
    setenv("PATH", ("/nonexistent:" + scratch.path).c_str(), 1);
    Remove_hot_key(kKeyF1);
    EXPECT_TRUE(Help_setup_suite());
    std::string expected = (fs::path(scratch.path) / "CADNZ.HLP").string();
    for (char& ch : expected) ch = char(std::toupper(uint8_t(ch)));
    EXPECT_EQ(std::string(Help().path), expected);
    EXPECT_EQ(Help().key, kKeyF1);
    EXPECT_EQ(Help().window_attr, 0x2E);
    EXPECT_EQ(Help().select_attr, 0xF2);

    Set_help_category(1);
    Help_with({kSnap, kKeyEsc});  // the upper-cased path still opens the file
    EXPECT_EQ(Snaps().at(0).text(kTextRow, kTextCol, 9), "Page zero");

    Write_file(elsewhere.file("CADNZ.HLP"), Help_file("*I\r\n", {{1, "Here", "Current\r\n"}}));
    EXPECT_TRUE(Help_setup_suite());  // the current directory comes first
    expected = (fs::path(elsewhere.path) / "CADNZ.HLP").string();
    for (char& ch : expected) ch = char(std::toupper(uint8_t(ch)));
    EXPECT_EQ(std::string(Help().path), expected);
    Help_with({kSnap, kKeyEsc});
    EXPECT_EQ(Snaps().at(1).text(kTextRow, kTextCol, 7), "Current");

    // Neither here nor along PATH: the one beside the program (a program started by its path).
    fs::remove(elsewhere.file("CADNZ.HLP"));
    setenv("PATH", "/nonexistent", 1);
    EXPECT_TRUE(Help_setup_suite());
    expected = (fs::path(CADNZ_BIN_DIR) / "CADNZ.HLP").lexically_normal().string();
    for (char& ch : expected) ch = char(std::toupper(uint8_t(ch)));
    EXPECT_EQ(std::string(Help().path), expected);

    fs::current_path(old_cwd);
    setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(Help_test, CompiledSuiteHelpAnswersEveryCategoryTheProgramsUse) {
    Set_help(CADNZ_BIN_DIR "/CADNZ.HLP", kKeyF1, 0x2E, 0x2F, 0x2F, 0xF2);
    Set_help_category(16);
    Help_with({kSnap, kKeyPgDn, kSnap, kKeyEsc});
    ASSERT_EQ(Snaps().size(), 2u);
    EXPECT_EQ(Snaps()[0].text(kTextRow, kTextCol, 17), "EDIT MODE: MOVING");
    EXPECT_EQ(Snaps()[0].text(kHintRow, kHintCol, 9), kLine5 + "PgDn");
    EXPECT_EQ(Snaps()[1].text(kHintRow, kHintCol, 9), kLine5 + "PgUp");
    for (uint16_t n = 1; n <= 83; ++n) {
        if (n == 21 || n == 28) continue;  // no program uses these
        Snaps().clear();
        Set_help_category(n);
        Help_with({kSnap, kKeyEsc});
        ASSERT_EQ(Snaps().size(), 1u);
        EXPECT_FALSE(Snaps()[0].has(kTextRow, "not found")) << n;
        EXPECT_NE(Snaps()[0].text(kTextRow, kTextCol, 3), "   ") << n;
    }
    // Where the notes go, for the user who hears nothing: the Environment topic's second page.
    Snaps().clear();
    Set_help_category(104);
    Help_with({kKeyPgDn, kSnap, kKeyEsc});
    ASSERT_EQ(Snaps().size(), 1u);
    EXPECT_EQ(Snaps()[0].text(kTextRow, kTextCol, 31), "ENVIRONMENT: WHERE THE NOTES GO");
}

// The columns in which each cross reference of a line starts as the window shows it: carets
// take no column, "^^" one.
std::vector<std::size_t> Xref_columns(const std::string& line) {
    std::vector<std::size_t> columns;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '^') {
            ++shown;
        } else if (i + 1 < line.size() && line[i + 1] == '^') {
            ++shown;
            ++i;
        } else {
            const std::size_t end = line.find('^', i + 1);
            if (end == std::string::npos) break;
            columns.push_back(shown);
            shown += end - i - 1;
            i = end;
        }
    }
    return columns;
}

// Topic lists (rows that begin with two blanks and a cross reference) stand in columns: in a
// run of such rows every cross reference starts where the one above it does on the screen.
TEST_F(Help_test, CompiledSuiteHelpTopicListsLineUp) {
    const std::string file = Read_file(CADNZ_BIN_DIR "/CADNZ.HLP");
    ASSERT_FALSE(file.empty());
    std::string misaligned;
    std::vector<std::size_t> above;
    for (std::size_t at = 0, end; at < file.size(); at = end + 2) {
        end = file.find("\r\n", at);
        if (end == std::string::npos) end = file.size();
        const std::string line = file.substr(at, end - at);
        if (line.rfind("  ^", 0) != 0) {
            above.clear();
            continue;
        }
        const std::vector<std::size_t> columns = Xref_columns(line);
        for (std::size_t k = 0; k < std::min(columns.size(), above.size()); ++k)
            if (columns[k] != above[k]) {
                misaligned += line + "\n";
                break;
            }
        if (columns.size() >= above.size()) above = columns;
    }
    EXPECT_EQ(misaligned, "");
}

}  // namespace

namespace {

// The help compiler refuses sources whose pages would not fit the window or whose cross
// references lead nowhere, and writes nothing then.
TEST(Help_compiler, RefusesWhatTheHelpWindowCannotShow) {
    struct Case {
        std::string source;
        const char* error;  // "" for a source that compiles
    } cases[] = {
        {"@ 1 One\nText ^two^\n@ 2 Two\nBack\n", ""},
        {"@ 1 One\nSee ^Three^\n", "unknown category \"Three\""},
        {"@ 1 One\n" + std::string(63, 'x') + "\n", "wider than 62"},
        {"@ 1 One\n" + std::string(62, 'x') + "\n", ""},
        {"@ 1 One\n" +
             [] {
                 std::string s;
                 for (int i = 0; i < 18; ++i) s += "l\n";
                 return s;
             }(),
         "longer than 17 lines"},
        {"@ 1 One\na\n@ 1 Again\nb\n", "already defined"},
        {"@ 1 One\na\n@ 2 ONE\nb\n", "already used"},
        {"@ 1 " + std::string(30, 'n') + "\na\n", "1 to 29 characters"},
        {"@ 1 One\nan unclosed ^caret\n", "unclosed cross reference"},
    };
    Temp_dir dir;
    for (const Case& c : cases) {
        Write_file(dir.file("in.txt"), c.source);
        std::remove(dir.file("out.hlp").c_str());
        std::string command = std::string(CADNZ_BIN_DIR "/cadnzhlp ") + dir.file("in.txt") + " " +
                              dir.file("out.hlp") + " 2> " + dir.file("err.txt");
        int status = std::system(command.c_str());
        std::string err = Read_file(dir.file("err.txt"));
        if (*c.error) {
            EXPECT_NE(status, 0) << c.source;
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
            EXPECT_FALSE(fs::exists(dir.file("out.hlp")));
        } else {
            EXPECT_EQ(status, 0) << err;
            std::string out = Read_file(dir.file("out.hlp"));
            EXPECT_EQ(out.substr(0, 4), "*I\r\n");
            EXPECT_NE(out.find("\r\n*E\r\n"), std::string::npos);
        }
    }
}

}  // namespace
