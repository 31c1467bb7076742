// jack_files.h: a test's private JACK server (the dummy driver, 48 kHz, 256 frames, not under
// real-time scheduling), started and stopped, and what it leaves in /dev/shm, removed when it
// has stopped. JACK names each client's semaphore after the server and the client
// (jack_sem.<uid>_<server>_<client>) and keeps shared-memory segments (jack-<uid>-<n>,
// jack_<server>_...), a registry (jack-shm-registry) and a directory (jack_db-<uid>); a
// server ended cleanly removes its segments but never the semaphores of its clients.
#pragma once
#include <sys/types.h>

#include <set>
#include <string>

// Starts jackd as the server named by JACK_DEFAULT_SERVER, its output into `log`; it ends with
// the calling process however that ends, so none is left to fill JACK's table of servers.
// The process id, or -1 when none could be made.
pid_t Jack_server_fork(const std::string& log);
// Ends the server: SIGTERM lets it clear its shared memory; one that has not ended after 5 s
// is killed.
void Jack_server_stop(pid_t jackd);

struct Jack_files {
    std::string server;
    std::set<std::string> before;   // /dev/shm's names when the server was about to start
};
// Notes what /dev/shm holds before `server` starts.
Jack_files Jack_files_before(const std::string& server);
// After the server has stopped: removes every name of /dev/shm that names the server, and
// the segments, registry and directory that came with it when no other JACK server runs.
void Jack_files_remove(const Jack_files& files);
