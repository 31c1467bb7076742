// demo_test.cpp: the window kit demonstration run as a program through the harness: its
// windows on the shared screen, the message line's beep and wait, the end on a key.
#include "tests/support/harness.h"
#include "tests/support/test_env.h"

namespace {

class Demo : public Platform_test {};

// CP437 corners and borders of the box styles: top left, bottom side, left side.
struct Box_cells {
    int top, left;
    uint8_t corner, horizontal, vertical, attr;
};
constexpr Box_cells kBoxes[] = {
    {2, 2, 0xDA, 0xC4, 0xB3, 0x1F},    // single
    {2, 28, 0xC9, 0xCD, 0xBA, 0x4E},   // double
    {2, 54, 0xD6, 0xC4, 0xBA, 0xF1},   // double vertical
    {10, 2, 0xD5, 0xCD, 0xB3, 0x9F},   // double horizontal
};

TEST_F(Demo, draws_the_windows_and_ends_on_a_key) {
    Program_run run("cadnzdemo");
    ASSERT_TRUE(run.Wait_idle());
    for (const Box_cells& b : kBoxes) {
        EXPECT_EQ(run.Char_at(b.top, b.left), b.corner) << run.Screen_dump();
        EXPECT_EQ(run.Char_at(b.top + 6, b.left + 5), b.horizontal) << run.Screen_dump();
        EXPECT_EQ(run.Char_at(b.top + 1, b.left), b.vertical) << run.Screen_dump();
        EXPECT_EQ(run.Attr_at(b.top, b.left), b.attr);
    }
    EXPECT_NE(run.Row_text(2).find("Single"), std::string::npos);
    EXPECT_NE(run.Row_text(10).find("Double horizontal"), std::string::npos);
    // the notice message line on row 23, columns 1 to 78, its text centred
    std::string row23 = run.Row_text(23);
    const std::string text = "Press any key to end the demonstration";
    EXPECT_EQ(row23.find(text), size_t(1 + (78 - text.size()) / 2)) << run.Screen_dump();
    EXPECT_EQ(run.Attr_at(23, 1), 0x1F);
    EXPECT_EQ(run.Attr_at(23, 78), 0x1F);
    EXPECT_EQ(run.Beeps(), 1u);
    run.Type(0x1265);
    ASSERT_TRUE(run.Wait_exit());
    EXPECT_EQ(run.Exit_code(), 0);
    // every window closed: the screen under them is back
    EXPECT_EQ(run.Char_at(2, 2), ' ');
    EXPECT_EQ(run.Attr_at(23, 40), 0x07);
}

TEST_F(Demo, error_form_of_the_message_line) {
    Program_run run("cadnzdemo", {"error"});
    ASSERT_TRUE(run.Wait_idle());
    EXPECT_NE(run.Row_text(23).find("Something went wrong"), std::string::npos)
        << run.Screen_dump();
    EXPECT_EQ(run.Attr_at(23, 1), 0x4E);
    run.Type(kKeyEsc);
    ASSERT_TRUE(run.Wait_exit());
    EXPECT_EQ(run.Exit_code(), 0);
}

}  // namespace
