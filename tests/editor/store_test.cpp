// store_test.cpp: the score editor's line store in process: reading a score into lines (the
// buffer limit, line ends, NUL bytes), the saved form of the lines, and the list's invariants
// after a copy that runs out of memory.
#include <cstdio>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "tests/support/test_env.h"
#include "ui/kit.h"

namespace {

class Store_test : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        Kit_init();
        Close_all_windows();
        Empty_text();
    }
    // The two markers alone.
    static void Empty_text() {
        Free_text();
        Editor_reset();
        Editor.begin = New_line(nullptr, 0, kLineBegin);
        Editor.end = New_line(nullptr, 0, kLineEnd);
        Link_after(Editor.begin, Editor.end);
        Editor.end->number = 1;
        Editor.current = Editor.begin;
    }
    void TearDown() override {
        Free_text();
        Close_all_windows();
        while (Key_waiting()) Read_key();
        Platform_test::TearDown();
    }

    // The file's bytes read into the text after the beginning marker, as Load reads them.
    std::vector<std::string> Read(const std::string& bytes) {
        Write_file(scratch.file("S.CDZ"), bytes);
        std::FILE* file = Dos_fopen(scratch.file("S.CDZ"), "r");
        Line* last = nullptr;
        EXPECT_TRUE(Read_lines(file, Editor.begin, &last));
        std::fclose(file);
        Renumber(last->next);
        return Texts();
    }

    // Every text line, checking the links, the numbers and the length of each.
    static std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        const Line* line = Editor.begin;
        EXPECT_EQ(line->previous, nullptr);
        EXPECT_EQ(line->number, 0);
        for (; line->next; line = line->next) {
            EXPECT_EQ(line->next->previous, line);
            EXPECT_EQ(line->next->number, line->number + 1);
            if (line != Editor.begin) {
                EXPECT_EQ(std::string(line->text).size(), std::size_t(line->length));
                texts.emplace_back(line->text, std::size_t(line->length));
            }
        }
        EXPECT_EQ(line, Editor.end);
        EXPECT_FALSE(line->flags & kLineMarked);
        return texts;
    }

    static std::string Saved() {
        std::FILE* out = std::tmpfile();
        EXPECT_TRUE(Write_lines(out));
        std::string bytes(std::size_t(std::ftell(out)), '\0');
        std::rewind(out);
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
        return bytes;
    }
};

TEST_F(Store_test, Reads_lines_with_their_ends_dropped) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::string full(kMaxLineLength, 'x');
    const Case cases[] = {
        {"empty file", "", {}},
        {"LF and CR LF", "a\r\nb\n\nc", {"a", "b", "", "c"}},
        {"a lone CR stays", "a\rb\n", {"a\rb"}},
        {"NUL bytes become blanks", std::string("a\0b\n", 4), {"a b"}},
        {"a line that fills the buffer stays one line", full + "\nz\n", {full, "z"}},
        {"a longer line comes in pieces", full + "yy\n", {full, "yy"}},
        {"a full last line without line end", full, {full}},
    };
    for (const Case& c : cases) {
        Empty_text();
        EXPECT_EQ(Read(c.bytes), c.lines) << c.name;
    }
}

TEST_F(Store_test, Saved_lines_lose_trailing_blanks_but_a_blank_line_keeps_one) {
    Read("ab  \n    \n\n a b \n");
    EXPECT_EQ(Saved(), "ab\n \n\n a b\n");
}

TEST_F(Store_test, A_copy_that_runs_out_of_memory_keeps_the_rest_marked_and_the_list_sound) {
    struct Case {
        const char* name;
        long budget;   // allocations that succeed
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        // One whole copy (record and text), then a record without its text: an empty line.
        {"no room for a text", 3, {"A", "B", "", "B", "C", "D"}},
        // One whole copy, then no record: nothing more.
        {"no room for a record", 2, {"A", "B", "B", "C", "D"}},
    };
    for (const Case& c : cases) {
        Empty_text();
        Read("A\nB\nC\nD\n");
        // Mark B, C and D; copy them after A.
        int n = 0;
        for (Line* line = Editor.begin->next; line != Editor.end; line = line->next)
            if (n++ > 0) line->flags |= kLineMarked;
        Editor.marked_count = 3;
        Editor.block_closed = true;
        Editor.current = Editor.begin->next;
        Editor.allocation_budget = c.budget;
        Queue_key(kKeyEnter);   // answers the message line
        Copy_block();
        Editor.allocation_budget = -1;

        std::vector<std::string> marked;
        for (Line* line = Editor.begin->next; line != Editor.end; line = line->next)
            if (line->flags & kLineMarked) marked.emplace_back(line->text);
        EXPECT_EQ(Texts(), c.texts) << c.name;
        EXPECT_EQ(marked, (std::vector<std::string>{"C", "D"})) << c.name;
        EXPECT_EQ(Editor.marked_count, 2) << c.name;
        EXPECT_TRUE(Editor.block_closed) << c.name;
        EXPECT_TRUE(Editor.redraw_pending) << c.name;
        // The empty copy takes a text of its own like any line (and is freed like one).
        for (Line* line = Editor.begin->next; line != Editor.end; line = line->next)
            if (line->length == 0) {
                EXPECT_TRUE(Set_line_text(line, "x", 1)) << c.name;
            }
    }
}

// A CR that ends a line's text is saved before the line's CR LF, so that the saved file loads
// as the same text: load, save, load gives the lines that were loaded, save the same bytes.
TEST_F(Store_test, A_carriage_return_ending_a_line_survives_save_and_load) {
    for (const std::string bytes : {"M\r\r\nN\n", "a\r\rb\r\r\n\r\r\n"}) {
        Empty_text();
        const std::vector<std::string> loaded = Read(bytes);
        const std::string saved = Saved();
        EXPECT_EQ(saved, bytes);
        Empty_text();
        EXPECT_EQ(Read(saved), loaded);
        EXPECT_EQ(Saved(), saved);
    }
}

}  // namespace
