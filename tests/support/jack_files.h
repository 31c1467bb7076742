// jack_files.h: what a test's private JACK server leaves in /dev/shm, removed when it has
// stopped. JACK names each client's semaphore after the server and the client
// (jack_sem.<uid>_<server>_<client>) and keeps shared-memory segments (jack-<uid>-<n>,
// jack_<server>_...), a registry (jack-shm-registry) and a directory (jack_db-<uid>); a
// server ended cleanly removes its segments but never the semaphores of its clients.
#pragma once
#include <set>
#include <string>

struct Jack_files {
    std::string server;
    std::set<std::string> before;   // /dev/shm's names when the server was about to start
};
// Notes what /dev/shm holds before `server` starts.
Jack_files Jack_files_before(const std::string& server);
// After the server has stopped: removes every name of /dev/shm that names the server, and
// the segments, registry and directory that came with it when no other JACK server runs.
void Jack_files_remove(const Jack_files& files);
