// message_line_test.cpp: the message line's window, beep and key wait in both forms.
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/bios.h"
#include "platform/keyboard.h"
#include "tests/ui/kit_fixture.h"
#include "ui/dialogs.h"

namespace {

constexpr uint16_t kPeekKey = 0x4400;   // F10: a hot key that copies the screen while the message waits
constexpr uint16_t kEndKey = 0x1F73;    // 's'

Screen shown;
bool cursor_shown_while_waiting;
void Peek() {
    shown = Snapshot();
    cursor_shown_while_waiting = Video().cursor_visible != 0;
}

uint16_t Cell(const Screen& s, int row, int col) { return s[row * kScreenCols + col]; }

std::string Row_text(const Screen& s, int row, int col, int len) {
    std::string t;
    for (int i = 0; i < len; ++i) t += char(Cell(s, row, col + i) & 0xFF);
    return t;
}

class Message_line_test : public Kit_test {
protected:
    void SetUp() override {
        Kit_test::SetUp();
        Set_hot_key(kPeekKey, Peek);
        shown = {};
    }
    void TearDown() override {
        Remove_hot_key(kPeekKey);
        Kit_test::TearDown();
    }

    // Shows a message through `show` with the peek key and then the end key queued: the screen
    // while it waited lands in `shown`. Returns the beeps it gave.
    unsigned Show_and_peek(const std::function<void()>& show) {
        Queue_key(kPeekKey);
        Queue_key(kEndKey);
        unsigned beeps = Bios().beeps.load();
        show();
        EXPECT_FALSE(Key_waiting());   // the end key was taken
        return Bios().beeps.load() - beeps;
    }
};

}  // namespace

TEST_F(Message_line_test, RowTwentyThreeFormShowsTheTextCentred) {
    Screen before = Snapshot();
    EXPECT_EQ(Show_and_peek([] { Message_line("File not found.", kErrorAttr); }), 1u);
    // Columns 1 to 78, text centred: (78 - 15) / 2 = 31 blanks before it; the wait is told at
    // the right end.
    EXPECT_EQ(Row_text(shown, 23, 1, 78),
              std::string(31, ' ') + "File not found." + std::string(20, ' ') + "press a key ");
    for (int c = 1; c <= 78; ++c) EXPECT_EQ(Cell(shown, 23, c) >> 8, kErrorAttr) << c;
    EXPECT_EQ(Cell(shown, 23, 0), Pattern(23, 0));
    EXPECT_EQ(Cell(shown, 23, 79), Pattern(23, 79));
    EXPECT_EQ(Cell(shown, 22, 5), Pattern(22, 5));
    EXPECT_EQ(Snapshot(), before);

    // A text that would come within three columns of it leaves no room: the text alone.
    const std::string wide(58, 'w');   // centred in columns 10 to 67 of the window
    Show_and_peek([&] { Message_line(wide.c_str(), kErrorAttr); });
    EXPECT_EQ(Row_text(shown, 23, 1, 78), std::string(10, ' ') + wide + std::string(10, ' '));
}

// The line that waits for nothing: shown with its beep, left in place while the program goes
// on and other windows open and close over it, removed on request.
TEST_F(Message_line_test, LineWithoutTheWaitStaysUntilRemoved) {
    Screen before = Snapshot();
    const unsigned beeps = Bios().beeps.load();
    const int handle = Message_line_show("No SoundFont: no sound.", kNoticeAttr);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(Bios().beeps.load() - beeps, 1u);
    EXPECT_EQ(Row_text(Snapshot(), 23, 1, 78), std::string(27, ' ') + "No SoundFont: no sound." + std::string(28, ' '));
    const int other = Open_window(5, 5, 8, 40, kBoxSingle, 0x1F, 0x1F);
    Message_line_remove(handle);
    EXPECT_EQ(Active_window(), other) << "the window in front stays in front";
    EXPECT_EQ(Row_text(Snapshot(), 23, 1, 78), Row_text(before, 23, 1, 78));
    Close_window();
    EXPECT_EQ(Snapshot(), before);
}

// The cursor does not blink in the message; afterwards it is back in its shape and place.
TEST_F(Message_line_test, CursorHiddenWhileTheMessageWaits) {
    Open_window(2, 2, 10, 40, kBoxSingle, 0x1F, 0x1F);
    Insert_cursor();
    Show_cursor();
    Place_cursor(3, 7);
    const Video_memory& v = Video();
    const std::array<int, 4> before = {v.cursor_row, v.cursor_col, v.cursor_start, v.cursor_end};
    Show_and_peek([] { Message_line("File not found.", kErrorAttr); });
    EXPECT_FALSE(cursor_shown_while_waiting);
    EXPECT_TRUE(v.cursor_visible);
    EXPECT_EQ((std::array<int, 4>{v.cursor_row, v.cursor_col, v.cursor_start, v.cursor_end}), before);
}

// The voice editor's forms: a single-line box on rows 13 to 15, columns 1 to 78.
TEST_F(Message_line_test, BorderedFormsOfTheVoiceEditor) {
    struct Case {
        void (*show)(const char*);
        uint8_t border, text;
    };
    const Case cases[] = {{Error_message_line, 0x4E, 0x4E}, {Notice_message_line, 0x1F, 0xF1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.border));
        Screen before = Snapshot();
        EXPECT_EQ(Show_and_peek([&] { k.show("New file."); }), 1u);
        EXPECT_EQ(Row_text(shown, 13, 1, 78), "\xDA" + std::string(76, '\xC4') + "\xBF");
        EXPECT_EQ(Row_text(shown, 14, 1, 78), "\xB3" + std::string(33, ' ') + "New file." + std::string(34, ' ') + "\xB3");
        EXPECT_EQ(Row_text(shown, 15, 1, 78), "\xC0" + std::string(63, '\xC4') + " press a key \xD9");
        EXPECT_EQ(Cell(shown, 13, 1) >> 8, k.border);
        EXPECT_EQ(Cell(shown, 14, 78) >> 8, k.border);
        EXPECT_EQ(Cell(shown, 14, 2) >> 8, k.text);
        EXPECT_EQ(Cell(shown, 14, 40) >> 8, k.text);
        EXPECT_EQ(Cell(shown, 14, 0), Pattern(14, 0));
        EXPECT_EQ(Snapshot(), before);
    }
}

// A text wider than the window is refused by the kit: the window shows blank, the beep and
// the wait stay.
TEST_F(Message_line_test, TooLongTextIsNotShownButBeepsAndWaits) {
    std::string text(79, 'x');
    EXPECT_EQ(Show_and_peek([&] { Message_line(text.c_str(), kNoticeAttr); }), 1u);
    EXPECT_EQ(Row_text(shown, 23, 1, 78), std::string(66, ' ') + "press a key ");
    EXPECT_EQ(Cell(shown, 23, 1) >> 8, kNoticeAttr);

    std::string inner(77, 'y');   // 78 fits the row-23 form but not the box's 76 columns
    EXPECT_EQ(Show_and_peek([&] { Error_message_line(inner.c_str()); }), 1u);
    EXPECT_EQ(Row_text(shown, 14, 2, 76), std::string(76, ' '));
    std::string exact(78, 'z');
    EXPECT_EQ(Show_and_peek([&] { Message_line(exact.c_str(), kStopAttr); }), 1u);
    EXPECT_EQ(Row_text(shown, 23, 1, 78), exact);
}

// Keys typed before the message are dropped; the message waits for the next key or mouse
// button, typed while it is shown (pushed once the program sleeps in the key wait).
TEST_F(Message_line_test, KeysTypedBeforeAreDiscardedAndTheNextOneEndsIt) {
    const Input_event enders[] = {Key_event(kEndKey), Mouse_event(1, 0, 0)};
    for (const Input_event& ender : enders) {
        SCOPED_TRACE(int(ender.kind));
        Screen before = Snapshot();
        Kbd_push(Key_event(0x1265));
        Kbd_push(Key_event(kKeyEsc));
        Screen while_waiting{};
        bool idle = false;
        std::thread typist([&] {
            idle = Kbd_wait_idle(20000);
            while_waiting = Snapshot();
            Kbd_push(ender);
        });
        Message_line("Terminated at line 3, column 4", kStopAttr);
        typist.join();
        EXPECT_TRUE(idle);
        EXPECT_EQ(Row_text(while_waiting, 23, 25, 30), "Terminated at line 3, column 4");
        EXPECT_EQ(Cell(while_waiting, 23, 25) >> 8, kStopAttr);
        EXPECT_FALSE(Key_waiting());
        EXPECT_EQ(Snapshot(), before);
        Kbd_push(Mouse_event(0, 0, 0));
        EXPECT_FALSE(Key_waiting());
    }
}
