// OpenLogForAppend: a link at the log's name or a directory others may write
// is refused, nothing is created or written through a link, an existing log
// is appended to and a new one is made with mode 0640.
#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/logfile_open.h"
#include "tests/unit/scratch_dir.h"

// Runs OpenLogForAppend against real files and checks both its answer and what is left on disk.
// The first test feeds it a table of names and directory modes that must be refused. The second
// opens an existing and a new log, writes through each descriptor and reads the results back, then
// checks how LogDirectoryOf splits a path.
class LogOpenTest : public ScratchDirTest {};

TEST_F(LogOpenTest, RefusalsLeaveEverythingAsItWas) {
    ASSERT_EQ(mkdir("logs", 0755), 0);
    Put("target", "kept\n");
    ASSERT_EQ(symlink("../target", "logs/to-file"), 0);
    // Link targets resolve from logs/, so this one dangles at "missing" beside it; an open that
    // followed it while creating would make that file, which the Exists check below would catch.
    ASSERT_EQ(symlink("../missing", "logs/to-nothing"), 0);
    struct Case {
        const char* name;
        mode_t dirMode;
        LogOpenRefusal refusal;
    } cases[] = {
        {"logs/to-file", 0755, LogOpenRefusal::symbolicLink},
        {"logs/to-nothing", 0755, LogOpenRefusal::symbolicLink},
        {"logs/new.log", 0775, LogOpenRefusal::directoryWritable},
        {"logs/new.log", 0757, LogOpenRefusal::directoryWritable},
        {"logs/new.log", 01777, LogOpenRefusal::directoryWritable},
        {"missing/new.log", 0755, LogOpenRefusal::failed},
        {"logs/", 0755, LogOpenRefusal::failed},
        {"", 0755, LogOpenRefusal::failed},
    };
    for (const Case& c : cases) {
        // Set for each case, because the mode stays from the case before and mkdir's own mode is
        // subject to the umask.
        ASSERT_EQ(chmod("logs", c.dirMode), 0);
        LogOpen got = OpenLogForAppend(c.name);
        EXPECT_EQ(got.refusal, c.refusal) << c.name << " " << std::oct << c.dirMode;
        EXPECT_EQ(got.fd, -1) << c.name;
        EXPECT_EQ(Get("target"), "kept\n");
        EXPECT_FALSE(Exists("missing"));
        EXPECT_FALSE(Exists("logs/new.log"));
    }
}

TEST_F(LogOpenTest, AppendsNeverTruncatesAndCreatesWithMode0640) {
    // 022 takes no bits from 0640, while a request for 0666 would end as 0644 and fail the mode
    // check below.
    mode_t old = umask(022);
    Put("old.log", "first\n");
    for (const char* name : {"old.log", "new.log"}) {
        LogOpen got = OpenLogForAppend(name);
        ASSERT_EQ(got.refusal, LogOpenRefusal::none) << name;
        EXPECT_EQ(lseek(got.fd, 0, SEEK_CUR) >= 0, true);
        EXPECT_EQ(write(got.fd, "line\n", 5), 5);
        EXPECT_TRUE(fcntl(got.fd, F_GETFD) & FD_CLOEXEC);
        // O_NONBLOCK is in the mask but not in the expected value, so it must be clear.
        EXPECT_EQ(fcntl(got.fd, F_GETFL) & (O_APPEND | O_NONBLOCK | O_ACCMODE),
                  O_APPEND | O_WRONLY);
        close(got.fd);
    }
    umask(old);
    EXPECT_EQ(Get("old.log"), "first\nline\n");
    EXPECT_EQ(Get("new.log"), "line\n");
    struct stat st;
    ASSERT_EQ(stat("new.log", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    char dir[64];
    LogDirectoryOf("/var/log/lodan/lodan.log", dir, sizeof dir);
    EXPECT_STREQ(dir, "/var/log/lodan");
    // The only slash is the root itself, so it is kept instead of leaving an empty name.
    LogDirectoryOf("/lodan.log", dir, sizeof dir);
    EXPECT_STREQ(dir, "/");
    LogDirectoryOf("lodan.log", dir, sizeof dir);
    EXPECT_STREQ(dir, ".");
}
