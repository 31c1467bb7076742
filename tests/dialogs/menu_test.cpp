// menu_test.cpp: bar menus driven by keys: letters, arrows, Home/End, Enter, actions that keep
// the bar, the Esc flag, the item chosen last and the help category under the bar.
#include <vector>

#include "platform/keyboard.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"

namespace {

std::vector<int> ran;                 // items whose actions ran, in order
std::vector<uint16_t> seen_help;      // the help category whenever kRecord was read
constexpr uint16_t kRecord = 0x4300;  // F9

void Ran_move() {
    ran.push_back(1);
}
void Ran_copy() {
    ran.push_back(2);
}
void Record_help() {
    seen_help.push_back(Help_category());
}

// The score editor's bar: a window on row 6, columns 1 to 78, items in 0x1F, letters in 0x1E,
// the bar in 0xF1; Move and Copy with actions, CaNcel and EXit ending it.
void Editor_bar(Menu& m) {
    Menu_begin(m, 6, 1, 6, 78, kBoxNone, 0x1F, 0x1F, nullptr);
    Menu_item_add(m, 0, 0, " Edit ", 'E', 0, 0, nullptr, 0, 7);
    Menu_item_add(m, 0, 7, " Move ", 'M', 1, 0, Ran_move, 0, 8);
    Menu_item_add(m, 0, 14, " Copy ", 'C', 2, 0, Ran_copy, 0, 9);
    Menu_item_add(m, 0, 47, " MerGe ", 'G', 6, 0, nullptr, 0, 13);
    Menu_item_add(m, 0, 62, " CaNcel ", 'N', 8, 0, nullptr, 0, 14);
    Menu_item_add(m, 0, 71, " EXit ", 'X', 9, 0, nullptr, 0x2D00, 15);
    Menu_end(m, 0, kMenuHorizontal, 0x1F, 0x1E, 0xF1);
}

class Menu_test : public Dialogs_test {
  protected:
    void SetUp() override {
        Dialogs_test::SetUp();
        ran.clear();
        seen_help.clear();
        Set_hot_key(kRecord, Record_help);
    }
    void TearDown() override {
        Remove_hot_key(kRecord);
        Dialogs_test::TearDown();
    }
};

TEST_F(Menu_test, DrawsItemsLettersAndBarInTheirAttributes) {
    Menu m;
    Editor_bar(m);
    Keys({kSnap, 'n'});
    EXPECT_EQ(Menu_run(m), 8);
    ASSERT_EQ(Snaps().size(), 1u);
    const Screen& s = Snaps()[0];
    EXPECT_EQ(s.text(6, 1, 6), " Edit ");
    EXPECT_EQ(s.attr(6, 2), 0xF1);  // the bar on the starting item, its letter too
    EXPECT_EQ(s.text(6, 48, 7), " MerGe ");
    EXPECT_EQ(s.attr(6, 49), 0x1F);
    EXPECT_EQ(s.attr(6, 52), 0x1E);  // the G of MerGe
    EXPECT_EQ(s.attr(6, 66), 0x1E);  // the N of CaNcel
    EXPECT_EQ(s.attr(6, 65), 0x1F);
    EXPECT_EQ(Now().text(6, 1, 6), "      ");  // the window is closed afterwards
}

TEST_F(Menu_test, ActionsRunAndTheBarStaysOnTheirItem) {
    Menu m;
    Editor_bar(m);
    // m runs Move at once; Right from Move reaches Copy; Enter runs it; x ends with EXit.
    Keys({'m', kKeyRight, kKeyEnter, 'x'});
    EXPECT_EQ(Menu_run(m), 9);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(Menu_test, KeysChooseItems) {
    struct Case {
        int start;
        std::vector<uint16_t> keys;
        int result;
    } cases[] = {
        {0, {kKeyEnter}, 0},
        {0, {kKeyRight, kKeyRight, kKeyRight, kKeyEnter}, 6},
        {0, {kKeyLeft, kKeyEnter}, 9},   // wraps to the last item
        {5, {kKeyRight, kKeyEnter}, 0},  // and to the first
        {4, {kKeyHome, kKeyEnter}, 0},
        {0, {kKeyEnd, kKeyEnter}, 9},
        {0, {'g'}, 6},  // letters in either case
        {0, {'G'}, 6},
        {0, {0x2D00}, 9},                            // the extra hot key
        {3, {kKeyDown, kKeyUp, 'q', kKeyEnter}, 6},  // keys of no meaning on a bar
    };
    for (const Case& c : cases) {
        Menu m;
        Editor_bar(m);
        m.current = c.start;
        for (uint16_t k : c.keys) Keys({k});
        EXPECT_EQ(Menu_run(m), c.result) << "start " << c.start;
    }
}

TEST_F(Menu_test, EscLeavesOnlyWithTheEscFlagOn) {
    Menu m;
    Editor_bar(m);
    Keys({kKeyEsc});
    EXPECT_EQ(Menu_run(m), -1);
    Set_esc_flag(false);
    Keys({kKeyEsc, 'n'});
    EXPECT_EQ(Menu_run(m), 8);
}

TEST_F(Menu_test, TheNextRunStartsOnTheItemChosenLast) {
    Menu m;
    Editor_bar(m);
    Keys({'g'});
    EXPECT_EQ(Menu_run(m), 6);
    Keys({kKeyRight, kKeyEnter});
    EXPECT_EQ(Menu_run(m), 8);
}

TEST_F(Menu_test, ItemUnderTheBarGivesTheHelpCategory) {
    Menu m;
    Editor_bar(m);
    Set_help_category(99);
    Keys({kRecord, kKeyRight, kRecord, kKeyEnd, kRecord, kKeyEnter});
    EXPECT_EQ(Menu_run(m), 9);
    EXPECT_EQ(seen_help, (std::vector<uint16_t>{7, 8, 15}));
    EXPECT_EQ(Help_category(), 99);  // the caller's category afterwards
}

// F1 inside an action (a file prompt's pick list, say) must tell about the item that was
// chosen, also when its letter chose it while the bar stood on another item.
TEST_F(Menu_test, AnActionRunsUnderTheCategoryOfItsItem) {
    Menu m;
    Menu_begin(m, 6, 1, 6, 78, kBoxNone, 0x1F, 0x1F, nullptr);
    Menu_item_add(m, 0, 4, " Music Editor ", 'M', 1, 0, Record_help, 0, 1);
    Menu_item_add(m, 0, 42, " Play ", 'P', 3, 0, Record_help, 0, 3);
    Menu_item_add(m, 0, 67, " EXit ", 'X', 5, 0, nullptr, 0, 5);
    Menu_end(m, 0, kMenuHorizontal, 0x1F, 0x1E, 0xF1);
    Keys({'p', 'm', kKeyRight, kKeyEnter, 'x'});
    EXPECT_EQ(Menu_run(m), 5);
    EXPECT_EQ(seen_help, (std::vector<uint16_t>{3, 1, 3}));
}

}  // namespace
