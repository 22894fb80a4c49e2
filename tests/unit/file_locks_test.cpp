// DataFile's locks against other processes: another process's fcntl lock
// (process-associated F_SETLK or open-file-description F_OFD_SETLK, which
// conflict with each other) decides whether an open is allowed, and a
// refused open leaves the content alone; DataFile's own lock is seen by
// another process until the file is closed.
#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fileio.h"
#include "platform/pathutil.h"
#include "tests/unit/scratch_dir.h"

namespace {

enum class Held { none, read, write };
enum class Open { read, write, resume, append };

const char kContent[] = "0123456789";

// A child process holding an fcntl lock on a file until it is let go.
class LockHolder {
public:
    // Forks a child that opens name and takes the lock (command F_SETLK or
    // F_OFD_SETLK); returns once the lock is held. Held::none holds nothing.
    bool Start(const char* name, Held held, int command)
    {
        if (held == Held::none)
            return true;
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(name, held == Held::read ? O_RDONLY : O_WRONLY);
            struct flock lock = {};
            lock.l_type = held == Held::read ? F_RDLCK : F_WRLCK;
            lock.l_whence = SEEK_SET;
            char ok = fd >= 0 && fcntl(fd, command, &lock) == 0 ? 'y' : 'n';
            ssize_t ignored = write(ready[1], &ok, 1);
            char buf;
            ignored = read(release[0], &buf, 1);  // returns at the parent's close
            (void)ignored;
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char ok = 'n';
        bool locked = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
        return locked;
    }

    // Lets the child go and waits for it; its lock is released.
    void Stop()
    {
        if (pid <= 0)
            return;
        close(release[1]);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    ~LockHolder() { Stop(); }

private:
    pid_t pid = -1;
    int release[2] = {-1, -1};
};

// Whether another process can take the lock on name right now (F_SETLK in a child).
bool OtherProcessCanLock(const char* name, Held wanted)
{
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int fd = open(name, wanted == Held::read ? O_RDONLY : O_WRONLY);
        struct flock lock = {};
        lock.l_type = wanted == Held::read ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FileLocksTest : public ScratchDirTest {
protected:
    static PathAt At(const char* name)
    {
        PathAt at;
        EXPECT_TRUE(PlainPath(name, &at));
        return at;
    }

    static FileResult OpenAs(DataFile* file, Open how)
    {
        switch (how) {
        case Open::read:
            return file->OpenRead(At("f"));
        case Open::write:
            return file->CreateExclusive(At("f"));
        case Open::resume:
            return file->OpenResume(At("f"), 4);
        case Open::append:
            return file->OpenAppend(At("f"));
        }
        return {};
    }
};

TEST_F(FileLocksTest, AnotherProcessesLockDecidesAndARefusalKeepsTheContent)
{
    struct Case {
        Held held;
        Open open;
        bool allowed;
    };
    const Case cases[] = {
        {Held::none, Open::read, true},    {Held::none, Open::write, true},
        {Held::none, Open::resume, true},  {Held::none, Open::append, true},
        {Held::read, Open::read, true},    {Held::read, Open::write, false},
        {Held::read, Open::resume, false}, {Held::read, Open::append, false},
        {Held::write, Open::read, false},  {Held::write, Open::write, false},
        {Held::write, Open::resume, false}, {Held::write, Open::append, false},
    };
    for (int command : {F_SETLK, F_OFD_SETLK}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "command " << command << " held "
                                            << static_cast<int>(c.held) << " open "
                                            << static_cast<int>(c.open));
            Put("f", kContent);
            LockHolder holder;
            ASSERT_TRUE(holder.Start("f", c.held, command));
            DataFile file;
            FileResult r = OpenAs(&file, c.open);
            if (c.allowed) {
                EXPECT_TRUE(r.Ok()) << r.error;
                EXPECT_TRUE(file.IsOpen());
            } else {
                EXPECT_EQ(r.cause, FileCause::sharing);
                EXPECT_EQ(r.error, EBUSY);
                EXPECT_FALSE(file.IsOpen());
                EXPECT_EQ(Get("f"), kContent);
            }
            file.Close();
            holder.Stop();
            // With the other holder gone every open is allowed again.
            EXPECT_TRUE(OpenAs(&file, c.open).Ok());
        }
    }
}

TEST_F(FileLocksTest, OwnLockIsSeenByOtherProcessesUntilTheClose)
{
    struct Case {
        Open open;
        bool otherMayRead;
    };
    const Case cases[] = {
        {Open::read, true}, {Open::write, false}, {Open::resume, false}, {Open::append, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.open));
        Put("f", kContent);
        DataFile file;
        ASSERT_TRUE(OpenAs(&file, c.open).Ok());
        EXPECT_EQ(OtherProcessCanLock("f", Held::read), c.otherMayRead);
        EXPECT_FALSE(OtherProcessCanLock("f", Held::write));
        file.Close();
        EXPECT_TRUE(OtherProcessCanLock("f", Held::write));
    }
}

TEST_F(FileLocksTest, ARefusedLockLeavesNoShareEntryBehind)
{
    // The share-table entry taken before the lock was refused is released:
    // once the other process is gone, this process can hold the file again,
    // and a second writer in this process is still refused by the table.
    Put("f", kContent);
    LockHolder holder;
    ASSERT_TRUE(holder.Start("f", Held::write, F_OFD_SETLK));
    DataFile first;
    EXPECT_EQ(first.CreateExclusive(At("f")).cause, FileCause::sharing);
    holder.Stop();
    ASSERT_TRUE(first.OpenAppend(At("f")).Ok());
    DataFile second;
    EXPECT_EQ(second.OpenRead(At("f")).cause, FileCause::sharing);
    first.Close();
    EXPECT_TRUE(second.OpenRead(At("f")).Ok());
}

}  // namespace
