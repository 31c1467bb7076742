// event_pipe.h: the event log of a program under test read through a FIFO as it is written,
// so that a test acts at a point of the music (after a note has started) without sleeping,
// and a check of what an event log leaves sounding.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

class Event_pipe {
public:
    explicit Event_pipe(const std::string& path);   // makes the FIFO
    ~Event_pipe();
    Event_pipe(const Event_pipe&) = delete;
    Event_pipe& operator=(const Event_pipe&) = delete;
    const std::string& path() const { return path_; }
    // Reads until the text read so far contains `what`; false after 10 s or at the end.
    bool Read_until(const std::string& what);
    // Reads to the end (the writer closed); false after 10 s.
    bool Read_to_end();
    const std::string& text() const { return text_; }

private:
    bool Read_some(int timeout_ms);
    std::string path_;
    int fd_ = -1;
    bool ended_ = false;
    std::string text_;
};

// What an event log leaves behind: the notes still sounding at its end, as "channel/note"
// words, and the channels that carried notes but got no All Notes Off after their last
// note-on. Empty strings when everything was ended.
struct Loose_ends {
    std::string sounding;
    std::string without_all_notes_off;
};
Loose_ends Check_loose_ends(const std::string& log);

// True once no SIGINT waits for `pid` any more: its handler has taken the first one, so a
// second one is a signal of its own and not merged with the first.
bool Sigint_taken(pid_t pid);
// Sends each signal in turn, the next only once a SIGINT was taken; false when one was not.
bool Send_signals(pid_t pid, const std::vector<int>& signals);
