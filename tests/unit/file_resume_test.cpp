// DataFile's opens for resumed, appended and uniquely named uploads, and Seek.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileio.h"
#include "platform/pathutil.h"
#include "tests/unit/scratch_dir.h"

namespace {

// Exercises DataFile on real files in a scratch directory. A typical test lays down content with
// Put, opens it through DataFile, writes, closes, and compares what Get reads back. Refused opens
// are checked twice: by the error or cause returned, and by the content or missing name being left
// as it was. Direct calls such as symlink and open use the same relative names, so they rely on
// the scratch directory being the current one.
class FileResumeTest : public ScratchDirTest {
protected:
    static PathAt At(const char* name)
    {
        PathAt at;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(PlainPath(name, &at));
        return at;
    }
};

// The open itself cuts the file at the offset: offset 4 with nothing written leaves "0123". Offset
// 9 keeps nine bytes, so "ab" gives "012345678ab", and offset 10, the exact size, is still
// allowed.
TEST_F(FileResumeTest, ResumeKeepsTheHeadAndWritesFromTheOffset)
{
    struct Case {
        std::uint64_t offset;
        const char* data;
        const char* expected;
    };
    const Case cases[] = {
        {0, "new", "new"},
        {1, "X", "0X"},
        {4, "", "0123"},
        {9, "ab", "012345678ab"},
        {10, "end", "0123456789end"},
    };
    for (const Case& c : cases) {
        Put("f", "0123456789");
        DataFile file;
        ASSERT_TRUE(file.OpenResume(At("f"), c.offset).Ok()) << c.offset;
        EXPECT_EQ(file.Size(), static_cast<std::int64_t>(c.offset));
        ASSERT_TRUE(file.Write(c.data, std::strlen(c.data)).Ok());
        file.Close();
        EXPECT_EQ(Get("f"), c.expected) << c.offset;
    }
}

TEST_F(FileResumeTest, ResumeBeyondTheEndOrOfAMissingFileChangesNothing)
{
    Put("f", "0123456789");
    DataFile file;
    // One past the ten bytes present: accepting it would leave a gap in the file.
    FileResult r = file.OpenResume(At("f"), 11);
    EXPECT_EQ(r.error, EOVERFLOW);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Get("f"), "0123456789");
    EXPECT_EQ(file.OpenResume(At("missing"), 1).error, ENOENT);
    EXPECT_FALSE(Exists("missing"));
    ASSERT_TRUE(file.OpenResume(At("missing"), 0).Ok());   // from byte 0 it is created
    EXPECT_TRUE(Exists("missing"));
}

TEST_F(FileResumeTest, SharingRefusalLeavesTheContentAlone)
{
    Put("f", "content");
    DataFile reader, writer;
    ASSERT_TRUE(reader.OpenRead(At("f")).Ok());
    // The refusal has to come before the cut at offset 3, or the content would already be "con".
    EXPECT_EQ(writer.OpenResume(At("f"), 3).cause, FileCause::sharing);
    EXPECT_EQ(writer.OpenAppend(At("f")).cause, FileCause::sharing);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(Get("f"), "content");

    reader.Close();
    ASSERT_TRUE(writer.OpenResume(At("f"), 3).Ok());
    EXPECT_EQ(reader.OpenRead(At("f")).cause, FileCause::sharing);   // held exclusively
    DataFile second;
    EXPECT_EQ(second.OpenAppend(At("f")).cause, FileCause::sharing);
    // "con" comes from the writer's successful resume, which cut the file without writing; the
    // refused append added nothing.
    EXPECT_EQ(Get("f"), "con");
}

TEST_F(FileResumeTest, AppendWritesAtTheEndAndCreatesAMissingFile)
{
    Put("f", "head");
    DataFile file;
    ASSERT_TRUE(file.OpenAppend(At("f")).Ok());
    ASSERT_TRUE(file.Write("+tail", 5).Ok());
    file.Close();
    EXPECT_EQ(Get("f"), "head+tail");

    ASSERT_TRUE(file.OpenAppend(At("new")).Ok());
    ASSERT_TRUE(file.Write("x", 1).Ok());
    file.Close();
    EXPECT_EQ(Get("new"), "x");

    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    EXPECT_FALSE(file.OpenAppend(At("dangling")).Ok());   // never created through a link
    EXPECT_FALSE(Exists("nowhere"));
    ASSERT_EQ(mkdir("d", 0755), 0);
    EXPECT_FALSE(file.OpenAppend(At("d")).Ok());
}

// Any existing name counts, whether a file, a directory or a link to nothing. The link must not be
// followed, or "nowhere" would appear.
TEST_F(FileResumeTest, CreateNewRefusesEveryExistingName)
{
    Put("f", "kept");
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ASSERT_EQ(mkdir("d", 0755), 0);
    DataFile file;
    for (const char* name : {"f", "dangling", "d"}) {
        EXPECT_EQ(file.CreateNew(At(name)).error, EEXIST) << name;
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(Get("f"), "kept");
    EXPECT_FALSE(Exists("nowhere"));
    ASSERT_TRUE(file.CreateNew(At("fresh")).Ok());
    DataFile other;
    // The new file is still open in the first DataFile, which holds it against readers too.
    EXPECT_EQ(other.OpenRead(At("fresh")).cause, FileCause::sharing);
}

TEST_F(FileResumeTest, SeekPastFourGiB)
{
    // 4294967303, which an offset cut to 32 bits would turn into 7.
    const std::uint64_t mark = (4ull << 30) + 7;
    int fd = open("big", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Writing far past the end leaves a hole before the mark, so a file system with sparse files
    // stores only a little data.
    ASSERT_EQ(pwrite(fd, "mark", 4, static_cast<off_t>(mark)), 4);
    close(fd);

    DataFile file;
    ASSERT_TRUE(file.OpenRead(At("big")).Ok());
    ASSERT_TRUE(file.Seek(mark));
    char buf[8];
    // Eight bytes are asked for but four remain, so a short count is the normal result near the
    // end.
    EXPECT_EQ(file.Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "mark");
    // Seeking to the exact end is allowed, and the read there returns 0.
    ASSERT_TRUE(file.Seek(mark + 4));
    EXPECT_EQ(file.Read(buf, sizeof buf), 0);
    // Too large for a signed 64-bit file offset, so it must be refused and not wrap to -1.
    EXPECT_FALSE(file.Seek(UINT64_MAX));

    file.Close();
    // Keeps "ma" and cuts off "rk"; writing "RK" there gives "maRK", which shows that resuming
    // also works past 4 GiB.
    ASSERT_TRUE(file.OpenResume(At("big"), mark + 2).Ok());
    EXPECT_EQ(file.Size(), static_cast<std::int64_t>(mark + 2));
    ASSERT_TRUE(file.Write("RK", 2).Ok());
    file.Close();
    ASSERT_TRUE(file.OpenRead(At("big")).Ok());
    ASSERT_TRUE(file.Seek(mark));
    EXPECT_EQ(file.Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "maRK");
}

}  // namespace
