// staged_file_test.cpp: the staged writer against the targets it meets: new and existing
// files, links, directories, FIFOs, device nodes, descriptor names, failures and signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/staged_file.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

struct Staged_file_test : ::testing::Test {
    Temp_dir dir;
    // Every name in the directory, so that a temporary file left behind shows.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static mode_t Mode(const std::string& path) {
        struct stat st{};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode;
    }
};

// "" when written, else the reason the writer gives.
std::string Write(const std::string& path, const std::string& bytes, Staged_sync sync = Staged_sync::durable) {
    std::string why;
    return Write_file_staged(path, bytes.data(), bytes.size(), &why, sync) ? "" : why;
}

std::string Reason(int error) { return std::strerror(error); }

// Whether the commit waits for the disk or not, the file it leaves is the same.
TEST_F(Staged_file_test, New_file_gets_the_umask_mode_and_a_replaced_one_keeps_its_mode) {
    for (Staged_sync sync : {Staged_sync::durable, Staged_sync::remade}) {
        SCOPED_TRACE(sync == Staged_sync::durable ? "durable" : "remade");
        fs::remove(dir.file("NEW"));
        const mode_t old_mask = umask(027);
        EXPECT_EQ(Write(dir.file("NEW"), "fresh", sync), "");
        umask(old_mask);
        EXPECT_EQ(Read_file(dir.file("NEW")), "fresh");
        EXPECT_EQ(Mode(dir.file("NEW")) & 07777, 0640u);

        for (mode_t mode : {0600u, 0664u, 0755u}) {
            Write_file(dir.file("OLD"), "old");
            chmod(dir.file("OLD").c_str(), mode);
            EXPECT_EQ(Write(dir.file("OLD"), "new", sync), "");
            EXPECT_EQ(Read_file(dir.file("OLD")), "new");
            EXPECT_EQ(Mode(dir.file("OLD")) & 07777, mode);
        }
        EXPECT_EQ(Names(), (std::vector<std::string>{"NEW", "OLD"}));
    }
}

// The bytes go to a private name beside the target, never to a name that could be planted.
TEST_F(Staged_file_test, Temporary_name_is_private_and_beside_the_target) {
    const std::string victim = dir.file("victim");
    Write_file(victim, "precious");
    fs::create_symlink(victim, dir.file("OUT.tmp"));
    fs::create_symlink(victim, dir.file("OUT.XXXXXX"));
    Staged_file a, b;
    ASSERT_TRUE(Staged_open(a, dir.file("OUT")));
    ASSERT_TRUE(Staged_open(b, dir.file("OUT")));
    EXPECT_NE(a.temp, b.temp);
    EXPECT_EQ(fs::path(a.temp).parent_path(), fs::path(dir.path));
    EXPECT_EQ(Mode(a.temp) & S_IFMT, unsigned(S_IFREG));
    ASSERT_TRUE(Staged_write(a, "new", 3));
    ASSERT_TRUE(Staged_commit(a));
    Staged_abandon(b);
    EXPECT_EQ(Read_file(dir.file("OUT")), "new");
    EXPECT_EQ(Read_file(victim), "precious");
    EXPECT_EQ(Names(), (std::vector<std::string>{"OUT", "OUT.XXXXXX", "OUT.tmp", "victim"}));
}

TEST_F(Staged_file_test, Abandoned_or_failed_writes_leave_the_target_and_no_temporary) {
    Write_file(dir.file("KEEP"), "old");
    {
        Staged_file s;
        ASSERT_TRUE(Staged_open(s, dir.file("KEEP")));
        ASSERT_TRUE(Staged_write(s, "half", 4));
        Staged_abandon(s);
    }
    {
        Staged_file s;   // never committed: the destructor abandons it
        ASSERT_TRUE(Staged_open(s, dir.file("KEEP")));
        ASSERT_TRUE(Staged_write(s, "half", 4));
    }
    {
        Staged_file s;   // an error noted on the stream before the commit fails the commit
        ASSERT_TRUE(Staged_open(s, dir.file("KEEP")));
        ASSERT_EQ(std::fgetc(s.file), EOF);   // a write-only stream: its error indicator set
        std::string why;
        EXPECT_FALSE(Staged_commit(s, &why));
        EXPECT_EQ(why, Reason(EIO));
    }
    EXPECT_EQ(Read_file(dir.file("KEEP")), "old");
    EXPECT_EQ(Write(dir.file("no/such/dir"), "x"), Reason(ENOENT));
    EXPECT_EQ(Names(), (std::vector<std::string>{"KEEP"}));
}

// What stands under the target's name decides: replaced, fed in place, or refused with the
// reason; a refused target is left exactly as it was.
TEST_F(Staged_file_test, Each_kind_of_target) {
    Write_file(dir.file("real"), "old");
    fs::create_symlink("real", dir.file("link"));
    fs::create_symlink("nothing", dir.file("dangling"));
    fs::create_directory(dir.file("sub"));
    Write_file(dir.file("readonly"), "old");
    chmod(dir.file("readonly").c_str(), 0444);
    mkfifo(dir.file("fifo").c_str(), 0600);
    struct Case {
        const char* name;
        int error;
        const char* then_at;        // where the bytes are, if written
    } cases[] = {
        {"link", ELOOP, nullptr},   // even a link of this user's: neither followed nor replaced
        {"dangling", ELOOP, nullptr},
        {"sub", EISDIR, nullptr},
        {"readonly", EACCES, nullptr},   // even for the superuser
        {"fifo", ENXIO, nullptr},   // no reader: refused at once, not waited on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mode_t before = Mode(dir.file(c.name));
        EXPECT_EQ(Write(dir.file(c.name), "new"), Reason(c.error));
        EXPECT_EQ(Mode(dir.file(c.name)), before);
        if (c.then_at) {
            EXPECT_EQ(Read_file(dir.file(c.then_at)), "new");
        }
    }
    EXPECT_EQ(Read_file(dir.file("readonly")), "old");
    EXPECT_EQ(Read_file(dir.file("real")), "old");
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"dangling", "fifo", "link", "readonly", "real", "sub"}));
}

TEST_F(Staged_file_test, Link_of_another_user_is_refused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs the superuser";
    Write_file(dir.file("real"), "old");
    fs::create_symlink("real", dir.file("planted"));
    ASSERT_EQ(lchown(dir.file("planted").c_str(), 4242, 4242), 0);
    EXPECT_EQ(Write(dir.file("planted"), "new"), Reason(ELOOP));
    EXPECT_EQ(Read_file(dir.file("real")), "old");
    EXPECT_TRUE(fs::is_symlink(dir.file("planted")));
}

// A FIFO with a reader and a character device are fed, never replaced; a device's own
// failure is the write's failure.
TEST_F(Staged_file_test, Fifo_and_devices_are_written_in_place) {
    mkfifo(dir.file("fifo").c_str(), 0600);
    const int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Write(dir.file("fifo"), "through"), "");
    char got[16] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 7);
    EXPECT_STREQ(got, "through");
    close(reader);
    EXPECT_TRUE(S_ISFIFO(Mode(dir.file("fifo"))));

    EXPECT_EQ(Write("/dev/null", "gone"), "");
    EXPECT_TRUE(S_ISCHR(Mode("/dev/null")));
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(Write("/dev/full", std::string(8192, 'x')), Reason(ENOSPC));
        EXPECT_TRUE(S_ISCHR(Mode("/dev/full")));
    }
}

// A descriptor name (/dev/fd/N, /dev/stdout) feeds the file the descriptor has open, as a
// shell's redirection expects: appended to, the same file afterwards.
TEST_F(Staged_file_test, Descriptor_name_appends_to_the_open_file) {
    Write_file(dir.file("redirected"), "first ");
    const int fd = open(dir.file("redirected").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    struct stat before{}, after{};
    fstat(fd, &before);
    EXPECT_EQ(Write("/dev/fd/" + std::to_string(fd), "second"), "");
    close(fd);
    EXPECT_EQ(Read_file(dir.file("redirected")), "first second");
    stat(dir.file("redirected").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(Names(), (std::vector<std::string>{"redirected"}));
}

// A signal that ends the program while a file is staged takes the temporary file with it.
TEST_F(Staged_file_test, Ending_signal_removes_the_temporary_file) {
    Write_file(dir.file("KEEP"), "old");
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(sig, SIG_DFL);
            Staged_file s;
            if (!Staged_open(s, dir.file("KEEP")) || !Staged_write(s, "half", 4)) _exit(2);
            std::fflush(s.file);
            kill(getpid(), sig);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(Read_file(dir.file("KEEP")), "old");
        EXPECT_EQ(Names(), (std::vector<std::string>{"KEEP"}));
    }
}

// A run killed outright (SIGKILL: no handler runs) leaves its temporary file; the next write
// to the same target removes it, and nothing else: a live writer's file (in another process
// and in this one) and names that only look like the writer's stay.
TEST_F(Staged_file_test, A_killed_writers_temporary_goes_with_the_next_write_and_only_that) {
    Write_file(dir.file("KEEP"), "old");
    int names[2];
    ASSERT_EQ(pipe(names), 0);
    pid_t writers[2];
    std::string temps[2];   // of the one to be killed, of the one that lives on
    for (int i = 0; i < 2; ++i) {
        writers[i] = fork();
        ASSERT_GE(writers[i], 0);
        if (writers[i] == 0) {
            Staged_file s;
            if (!Staged_open(s, dir.file("KEEP")) || !Staged_write(s, "half", 4)) _exit(2);
            std::fflush(s.file);
            char name[256] = {};
            std::snprintf(name, sizeof name, "%s", fs::path(s.temp).filename().c_str());
            if (write(names[1], name, sizeof name) != ssize_t(sizeof name)) _exit(3);
            pause();
            _exit(0);
        }
        char name[256];
        ASSERT_EQ(read(names[0], name, sizeof name), ssize_t(sizeof name));
        temps[i] = name;
    }
    close(names[0]);
    close(names[1]);
    kill(writers[0], SIGKILL);
    waitpid(writers[0], nullptr, 0);
    ASSERT_TRUE(fs::exists(dir.file(temps[0])));

    std::vector<std::string> kept = {".KEEP.short.tmp", ".KEEP.ABCDEFGHIJK!.tmp", "KEEP.ABCDEFGHIJKL.tmp",
                                     ".KEEP.ABCDEFGHIJKL.tmp.x", ".KEEPX.ABCDEFGHIJKL.tmp"};
    for (const std::string& name : kept) Write_file(dir.file(name), "not the writer's");
    fs::create_symlink(dir.file("KEEP"), dir.file(".KEEP.LINKLINKLINK.tmp"));
    Staged_file here;   // a live writer in this process
    ASSERT_TRUE(Staged_open(here, dir.file("KEEP")));

    ASSERT_EQ(Write(dir.file("KEEP"), "new"), "");
    EXPECT_EQ(Read_file(dir.file("KEEP")), "new");
    kept.insert(kept.end(), {".KEEP.LINKLINKLINK.tmp", "KEEP", temps[1],
                             fs::path(here.temp).filename().string()});
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(), kept);

    kill(writers[1], SIGTERM);
    waitpid(writers[1], nullptr, 0);
}

}  // namespace
