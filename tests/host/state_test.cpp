// The host's own files: the state folder (made, checked, locked), its
// files replaced whole without following links, and the register window
// and name file that the library opens by path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "host/state.hpp"
#include "host/temp_dir.hpp"
#include "vx-cli/cli_reg.h"

namespace {

using vx_host::HeldFile;
using vx_host::StateDir;
using vx_test::TempDir;

// Uses lstat, so a symbolic link yields its own mode and not its target's. The mask drops the file
// type bits: 0100600 becomes 0600. A path that cannot be examined gives 0, which matches none of
// the modes expected below.
mode_t mode_of(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(StateDir, MadeWithMode0700AndLockedForOneHost) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    std::string path = tmp.file("state");
    StateDir first;
    std::string error;
    // The trailing slashes must be trimmed: path() is compared with the plain form just after.
    ASSERT_TRUE(first.open(path + "//", error)) << error;
    EXPECT_EQ(first.path(), path);
    EXPECT_EQ(mode_of(path), 0700u);
    // Both objects live in one process while `first` still holds the folder, so the lock has to
    // conflict within a process. Classic fcntl record locks belong to the process and would let
    // this second open through.
    StateDir second;
    EXPECT_FALSE(second.open(path, error));
    EXPECT_EQ(error, "the state folder '" + path + "' is in use by another host");
}

struct RefusedDir {
    const char *name;
    // Runs before the folder is opened and sets up whatever stands at `path`; `tmp` is there for
    // cases that need a sibling or write by name.
    void (*prepare)(const TempDir &tmp, const std::string &path);
    const char *error_has;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const RefusedDir &c, std::ostream *os) {
    *os << c.name;
}
// The cases set modes with chmod after mkdir because mkdir's mode is cut by the umask: under 022,
// asking for 0777 would give 0755, and the case would no longer be writable by others.
const RefusedDir kRefusedDirs[] = {
    {"writable_by_others",
     [](const TempDir &, const std::string &p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0777);
     },
     "must belong to this user and be writable by no one else"},
    {"writable_by_the_group",
     [](const TempDir &, const std::string &p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0770);
     },
     "must belong to this user and be writable by no one else"},
    {"a_link_to_a_folder",
     [](const TempDir &t, const std::string &p) {
         ::mkdir(t.file("elsewhere").c_str(), 0700);
         // A fatal assertion leaves only this lambda, which must therefore return void; the test
         // body carries on after it.
         ASSERT_EQ(::symlink(t.file("elsewhere").c_str(), p.c_str()), 0);
     },
     "cannot open the state folder"},
    {"a_file",
     [](const TempDir &t, const std::string &p) {
         // The name is relative to the temporary folder and must stay the same as the one
         // WithAReason passes to open.
         t.write("state", "x");
         (void)p;
     },
     "cannot open the state folder"},
};
class StateDirRefuses : public testing::TestWithParam<RefusedDir> {};
TEST_P(StateDirRefuses, WithAReason) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    std::string path = tmp.file("state");
    GetParam().prepare(tmp, path);
    StateDir dir;
    std::string error;
    EXPECT_FALSE(dir.open(path, error));
    EXPECT_NE(error.find(GetParam().error_has), std::string::npos) << error;
}
// The case name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StateDirRefuses, testing::ValuesIn(kRefusedDirs),
                         [](const testing::TestParamInfo<RefusedDir> &i) { return i.param.name; });

TEST(StateDir, ReplaceWritesAWholeNewFileAndFollowsNoLink) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    StateDir dir;
    std::string error;
    ASSERT_TRUE(dir.open(tmp.file("state"), error)) << error;
    // Links planted under the file's name and under its temporary name.
    ASSERT_TRUE(tmp.write("victim", "untouched"));
    // Each link gets a victim of its own, so a failure shows which of the two names was followed.
    ASSERT_TRUE(tmp.write("victim2", "untouched"));
    ASSERT_EQ(::symlink(tmp.file("victim").c_str(), tmp.file("state/store.txt").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.file("victim2").c_str(), tmp.file("state/store.txt.new").c_str()), 0);

    std::string text;
    bool exists = true;
    EXPECT_FALSE(dir.read("store.txt", text, exists, error)); // not read through the link
    ASSERT_TRUE(dir.replace("store.txt", "one\n", error)) << error;
    EXPECT_EQ(tmp.read("victim"), "untouched");
    EXPECT_EQ(tmp.read("victim2"), "untouched");
    // As mode_of does not follow links, 0600 also shows that the planted link itself was replaced
    // by a file; on Linux a link reports 0777.
    EXPECT_EQ(mode_of(tmp.file("state/store.txt")), 0600u);
    // access follows links and victim2 exists, so a planted link left behind would give 0 here.
    EXPECT_EQ(::access(tmp.file("state/store.txt.new").c_str(), F_OK), -1);
    ASSERT_TRUE(dir.read("store.txt", text, exists, error)) << error;
    EXPECT_TRUE(exists);
    EXPECT_EQ(text, "one\n");
    // This time the name holds a regular file, not a link, and the old content must be gone
    // entirely.
    ASSERT_TRUE(dir.replace("store.txt", "two\n", error)) << error;
    ASSERT_TRUE(dir.read("store.txt", text, exists, error));
    EXPECT_EQ(text, "two\n");

    // A missing file counts as success: `exists` tells it apart from an empty one, and `text`,
    // still "two\n" from the last read, must be cleared.
    ASSERT_TRUE(dir.read("missing.txt", text, exists, error));
    EXPECT_FALSE(exists);
    EXPECT_EQ(text, "");
}

// --- The register window and the name file -----------------------------------

off_t size_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(RegisterWindow, NewFileIsSparseOfTheWindowsEndAndReusedWithItsContent) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    std::string path = tmp.file("window");
    std::string error;
    {
        // The block ends the first holder's life before the window is opened again, so the byte
        // written in it must come back from the file.
        HeldFile window;
        ASSERT_TRUE(vx_host::open_window(AT_FDCWD, path.c_str(), window, error)) << error;
        EXPECT_EQ(size_of(path), static_cast<off_t>(CLI_REG_WINDOW_END));
        EXPECT_EQ(mode_of(path), 0600u);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // st_blocks counts units of 512 bytes whatever the file system's block size; the limit of
        // 1 MiB allows at most 2047 of them.
        EXPECT_LT(st.st_blocks * 512, 1 << 20) << "not sparse";
        // The library opens the held file by its path.
        int fd = ::open(window.path().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "\x2a", 1, CLI_REG_WINDOW_BASE + 8), 1);
        ::close(fd);
    }
    HeldFile again;
    ASSERT_TRUE(vx_host::open_window(AT_FDCWD, path.c_str(), again, error)) << error;
    int fd = ::open(again.path().c_str(), O_RDONLY);
    // Starts as zero so that a failed read cannot pass for the 0x2a written earlier.
    char c = 0;
    EXPECT_EQ(::pread(fd, &c, 1, CLI_REG_WINDOW_BASE + 8), 1);
    ::close(fd);
    EXPECT_EQ(c, '\x2a');
}

// An existing file given as the window used to be taken and extended with
// zeros to the window's size (a system file grew to gigabytes and took the
// register writes).  Only a window the host made is reused; anything else
// is refused and left byte for byte, size and times as they were.
TEST(RegisterWindow, AFileTheHostDidNotMakeIsRefusedAndLeftAsItIs) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    std::string error;
    const std::string text = "root:x:0:0:root:/root:/bin/bash\nvalid:x:1000:1000::/home:/bin/sh\n";
    struct {
        const char *name;
        off_t size; // the file's size; its head is the text
    } files[] = {{"copy_of_a_text_file", 0}, {"window_sized_unmarked", CLI_REG_WINDOW_END}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = tmp.file(f.name);
        ASSERT_TRUE(tmp.write(f.name, text));
        if (f.size > 0) {
            ASSERT_EQ(::truncate(path.c_str(), f.size), 0);
        }
        struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        HeldFile window;
        EXPECT_FALSE(vx_host::open_window(AT_FDCWD, path.c_str(), window, error));
        EXPECT_NE(error.find("was not made by vx-cli-host"), std::string::npos) << error;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        std::string head(text.size(), '\0');
        int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ::close(fd);
        EXPECT_EQ(head, text);
    }
    // In a state folder, a window of the right size from an earlier host
    // (made without the mark) is taken as it is, and marked.
    int dir = ::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    HeldFile adopted;
    EXPECT_TRUE(vx_host::open_window(dir, "window_sized_unmarked", adopted, error)) << error;
    EXPECT_EQ(size_of(tmp.file("window_sized_unmarked")), static_cast<off_t>(CLI_REG_WINDOW_END));
    HeldFile again;
    EXPECT_TRUE(vx_host::open_window(AT_FDCWD, tmp.file("window_sized_unmarked").c_str(), again,
                                     error))
        << error;
    ::close(dir);
}

TEST(RegisterWindow, LinksAndDevicesAreRefused) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    std::string error;
    ASSERT_TRUE(tmp.write("target", ""));
    ASSERT_EQ(::symlink(tmp.file("target").c_str(), tmp.file("link").c_str()), 0);
    HeldFile refused;
    EXPECT_FALSE(vx_host::open_window(AT_FDCWD, tmp.file("link").c_str(), refused, error));
    EXPECT_EQ(size_of(tmp.file("target")), 0);
    EXPECT_FALSE(vx_host::open_window(AT_FDCWD, "/dev/zero", refused, error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
}

// The window file used to be taken whatever it was, as long as it was a
// regular file: one planted by another user in a shared folder, or a hard
// link to someone else's file, was extended to 4 GB and written.  Each
// case below is refused with its reason, the file left as it was and never
// opened (inotify sees every open).
TEST(RegisterWindow, OnlyAPrivateFileOfOursWithOneNameIsTaken) {
    struct Case {
        const char *name;
        std::function<bool(const TempDir &, const std::string &)> make; // the file `window`
        const char *reason;
        bool needs_root;
    };
    const Case cases[] = {
        {"another user's", [](const TempDir &t, const std::string &p) {
             return t.write("window", "abc") && ::chown(p.c_str(), 65534, 65534) == 0;
         }, "belongs to another user", true},
        {"a hard link", [](const TempDir &t, const std::string &p) {
             return t.write("other", "abc") && ::link(t.file("other").c_str(), p.c_str()) == 0;
         }, "has other names (hard links)", false},
        {"writable by others", [](const TempDir &t, const std::string &p) {
             // 0606 gives write to others but not the group, and 0620 below does the reverse, so
             // each permission bit is tested alone.
             return t.write("window", "abc") && ::chmod(p.c_str(), 0606) == 0;
         }, "is writable by group or others", false},
        {"writable by the group", [](const TempDir &t, const std::string &p) {
             return t.write("window", "abc") && ::chmod(p.c_str(), 0620) == 0;
         }, "is writable by group or others", false},
        {"a FIFO", [](const TempDir &, const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         "is not a regular file", false},
        {"a symbolic link", [](const TempDir &t, const std::string &p) {
             return t.write("other", "abc") && ::symlink(t.file("other").c_str(), p.c_str()) == 0;
         }, "is a symbolic link", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Skips this case only; GTEST_SKIP would return from the test and lose the cases after it.
        if (c.needs_root && ::geteuid() != 0)
            continue; // only root can give a file away
        TempDir tmp;
        ASSERT_TRUE(tmp.ok());
        const std::string path = tmp.file("window");
        ASSERT_TRUE(c.make(tmp, path));
        // Non-blocking, since the expected outcome is no event at all: a blocking read would then
        // hang.
        int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Added after the case is made, so that the opens done in making the file are not counted.
        ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_DONT_FOLLOW), 0);
        HeldFile window;
        std::string error;
        EXPECT_FALSE(vx_host::open_window(AT_FDCWD, path.c_str(), window, error));
        EXPECT_NE(error.find("the register window '" + path + "' " + c.reason),
                  std::string::npos)
            << error;
        char events[4096];
        EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "the file was opened";
        ::close(watch);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // A bound rather than an equality: the FIFO has size 0, while the others hold the 3 bytes
        // of "abc". For the symbolic link, stat measures the file behind it.
        EXPECT_LE(st.st_size, 3) << "the file was extended";
    }
}

TEST(RegisterWindow, AnonymousWindowAndNameFileOpenByTheirPaths) {
    std::string error;
    HeldFile window;
    // A null path asks for a window with no name given by the caller; it is still reachable
    // through path().
    ASSERT_TRUE(vx_host::open_window(AT_FDCWD, nullptr, window, error)) << error;
    EXPECT_EQ(size_of(window.path()), static_cast<off_t>(CLI_REG_WINDOW_END));
    HeldFile names;
    ASSERT_TRUE(vx_host::make_name_file(names, error)) << error;
    int fd = ::open(names.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[1024] = {};
    // One byte is kept back for the terminator, so the names must fit in 1023 bytes for the
    // comparison to hold.
    ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
    ::close(fd);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(buf, vx_host::kRegisterNames);
}

} // namespace
