// staged_file.h: the one way the suite writes a file. The bytes go to a private temporary
// file in the target's own directory, which replaces the target only when every byte is on
// the disk; until then, and on any failure, the target stays as it was.
//
// The rules, for the path as given (callers resolve DOS names first):
//  - Temporary name: ".NAME.<random>.tmp" beside the real target, created with O_EXCL under
//    a name drawn from the system's random source, so a name planted in advance (a link
//    waiting at a guessable name) is never opened.
//  - The writer holds an exclusive lock (flock) on its temporary file while it lives. Before
//    it makes one, the temporary files of the same target that this user owns and that no
//    one holds locked are removed: a run killed outright (SIGKILL, a crash) left them, and
//    the system dropped their lock with the process. A live writer's file, in this program
//    or another, is never touched; nor is any name not of this pattern.
//  - A new file gets the usual mode of a new file (0666 less the umask); a replaced file
//    keeps its permission bits (set-id bits dropped) and, where the system allows, its owner
//    and group. A hard link to the old file keeps the old contents.
//  - A symbolic link under the target's name is refused (ELOOP), whoever owns it: it is
//    neither followed (the file it names could be any file the user may write, /etc/passwd
//    for the superuser) nor replaced by a regular file. Links among the directories of the
//    path are the user's own business and are followed as usual.
//  - A directory is refused (EISDIR); a block device, a socket or anything else that is not a
//    file, a FIFO or a character device is refused (ENOTSUP). A device node is never
//    replaced.
//  - A FIFO or a character device (a terminal, /dev/null) is written in place: it cannot be
//    replaced, only fed. So is whatever /dev/stdout, /dev/stderr, /dev/fd/N or
//    /proc/self/fd/N names, even a regular file (a shell's redirection), which is appended
//    to rather than replaced under the shell. Bytes written in place cannot be taken back on
//    failure, so a caller that may still fail opens the file only once it knows it will
//    write. A FIFO without a reader is refused at once (ENXIO) rather than waited on.
//  - Commit: the stream flushed, the file synced, closed, renamed onto the target, the
//    directory synced. A file the program makes again from its inputs at will (an export,
//    a conversion) may skip both syncs (Staged_sync::remade): it replaces the target as
//    atomically for every other program, but a system crash within the next seconds may
//    leave the earlier file, or an empty one, under the name. Abandon (or the Staged_file going out of scope uncommitted): the
//    temporary file removed.
//  - Signals: the temporary files open at any moment are listed where a signal handler can
//    reach them. Staged_files_abandon_all removes them; it is async-signal-safe, and the
//    programs' own fatal-signal handlers call it. Where a program has no handler of its own
//    for SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE, the first Staged_open installs one that
//    removes them and then ends the program with the signal as before.
// Every failure comes back as false with the reason (the system's text for the cause, as
// "No space left on device") in the optional `why`; the caller says what was being written.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// What a commit asks of the disk: `durable` (the user's own work, the suite's records)
// syncs, so the new contents survive a system crash once the commit returned; `remade`
// (output made again by running the program again) does not wait for the disk.
enum class Staged_sync { durable, remade };

struct Staged_file {
    std::FILE* file = nullptr;   // the stream to write: fwrite, fprintf, or write(2) on fd
    int fd = -1;                 // the stream's descriptor
    std::string target;          // the file replaced on commit (links resolved)
    std::string temp;            // the temporary file; empty when written in place
    int slot = -1;               // its place in the list the signal path removes
    Staged_sync sync = Staged_sync::durable;
    Staged_file() = default;
    Staged_file(const Staged_file&) = delete;
    Staged_file& operator=(const Staged_file&) = delete;
    ~Staged_file();
};

// Checks `path` as above and opens the temporary file (or the target, in place). False with
// the reason in `why` when the target is refused or nothing can be created.
bool Staged_open(Staged_file& s, const std::string& path, std::string* why = nullptr);
// Writes `size` bytes to the stream; false with the reason in `why` on a failure.
bool Staged_write(Staged_file& s, const void* data, std::size_t size, std::string* why = nullptr);
// Puts the file in place. False with the reason in `why`, the temporary file removed and the
// target untouched, when the flush, the sync, the close or the rename failed. A write error
// noted on the stream earlier (a failed Staged_write, fprintf or fputc) also fails the
// commit. A caller that writes through `fd` itself and sees a write fail abandons the file
// and tells its own reason.
bool Staged_commit(Staged_file& s, std::string* why = nullptr);
// Closes and removes the temporary file; the target stays as it was. Safe to call twice.
void Staged_abandon(Staged_file& s);

// The whole file from one buffer: open, write, commit. False with the reason in `why`.
bool Write_file_staged(const std::string& path, const void* data, std::size_t size, std::string* why,
                       Staged_sync sync = Staged_sync::durable);

// Removes every temporary file still open; async-signal-safe, for fatal-signal handlers.
void Staged_files_abandon_all();
