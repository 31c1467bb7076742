// tmux_session.h: a program of the suite in a real terminal: a detached tmux session of
// 80 x 25 (or fewer rows) on a private server. A real terminal reports nothing when it has drawn, so the pane
// is looked at again until a deadline (10 s).
#pragma once
#include <string>

#include "tests/support/test_env.h"

std::string Shell(const std::string& command);   // its standard output and error

class Tmux_test : public Platform_test {
protected:
    void SetUp() override;      // skips the test when tmux is missing
    void TearDown() override;   // ends the private server

    // Starts `command` (a shell command line) in a session named `session`, 80 columns wide.
    void Start_session(const std::string& session, const std::string& command, int rows = 25);
    std::string Pane(bool escapes);                  // the pane's text, with SGR escapes or not
    std::string Format(const char* format);          // display-message -p, without line end
    void Send_keys(const std::string& keys);         // tmux send-keys arguments
    bool Wait_for_text(const std::string& text);     // false when the deadline passed
    bool Wait_for_no_text(const std::string& text);  // until `text` is gone; false likewise
    // After a program ends the pane is left on `echo ended $?; exec cat`: the terminal as the
    // program left it, with the alternate screen left, the cursor shown and mouse reports off.
    void Expect_restored();

    std::string tmux_;
    std::string session_;

private:
    bool Wait_for(const std::string& text, bool shown);
};
