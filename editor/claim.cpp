// claim.cpp: one score, one editor. The editor holds a lock on its score while it runs, so a
// second editor on the same score finds it taken and shows the score read-only; the lock is
// the kernel's (flock), so it ends with the process however that ends and nothing is left to
// clear. The file as it stood at the start or the last save is noted, and a save asks before
// it writes over a file that something else changed since.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "editor/editor.h"
#include "platform/dos.h"
#include "ui/dialogs.h"

namespace {

Editor_state& e = Editor;

Score_on_disk Stat_score(const std::string& path) {
    struct stat info {};
    Score_on_disk now{};
    if (stat(path.c_str(), &info) != 0) return now;
    now.exists = true;
    now.device = uint64_t(info.st_dev);
    now.inode = uint64_t(info.st_ino);
    now.size = int64_t(info.st_size);
    now.modified_s = int64_t(info.st_mtim.tv_sec);
    now.modified_ns = long(info.st_mtim.tv_nsec);
    return now;
}

bool Same(const Score_on_disk& a, const Score_on_disk& b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_s == b.modified_s && a.modified_ns == b.modified_ns;
}

}  // namespace

bool Claim_score(const char* name) {
    // Opened without waiting (a FIFO under the name) and only to be locked; a file that is
    // not there yet is claimed by its first save. The lock held so far (on the file a save
    // has just replaced) goes only once the new one is held.
    const int fd = open(Dos_resolve(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return true;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        close(fd);
        return !taken;   // a file system without locks leaves the check to the save
    }
    Release_score();
    e.lock_fd = fd;
    return true;
}

void Release_score() {
    if (e.lock_fd >= 0) close(e.lock_fd);
    e.lock_fd = -1;
}

void Note_score_on_disk(const char* name) { e.on_disk = Stat_score(Dos_resolve(name)); }

bool Score_changed_on_disk(const char* name) { return !Same(e.on_disk, Stat_score(Dos_resolve(name))); }

bool Read_only_refused() {
    if (!e.read_only) return false;
    Message_line("Read-only: this score is open in another editor.", kErrorAttr);
    return true;
}
