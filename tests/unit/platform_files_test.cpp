/*
 * Runs the platform file layer against a real file system: wildcard matching, directory search,
 * status queries, shared and exclusive opening, name resolution, renaming and removal. Apart from
 * the pure string and errno tables, the tests run in a fixture that makes a fresh directory the
 * current one, so they use short relative names. The fixture's Put and Get use plain system calls
 * and take no part in the sharing rules of DataFile, which lets a test look at a file's content
 * while a DataFile still holds it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/fileio.h"
#include "platform/findfile.h"
#include "platform/pathutil.h"
#include "platform/wildcard.h"
#include "tests/unit/scratch_dir.h"

namespace {

class FilesTest : public ScratchDirTest {
protected:
    // Runs one search to its end and returns the bare names in byte order. A directory gives its
    // entries in no fixed order, so the expected lists can only be compared after sorting.
    static std::vector<std::string> Find(const char* pattern, unsigned mask)
    {
        std::vector<std::string> names;
        FindFile find;
        // First already stands on the first hit, so Next is called only after that name is stored.
        // The cap of 1000 turns a search that never ends into a failed comparison instead of a
        // hang.
        for (bool more = find.First(pattern, mask); more && names.size() < 1000; more = find.Next())
            names.emplace_back(find.Entry().name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

using Names = std::vector<std::string>;

// ---- wildcards ----

TEST(Wildcard, Table)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*.*" also matches names without a dot, but "?.?" and "*." insist on theirs: "readme."
    // matches "*." and "readme" does not. Matching is case sensitive, brackets stand for
    // themselves, and an empty pattern matches only an empty name.
    const Case cases[] = {
        {"*.*", "readme", true},      {"*.*", "readme.txt", true},  {"*.*", ".profile", true},
        {"*.txt", "a.txt", true},     {"*.txt", "a.TXT", false},    {"*.txt", "a.txt.bak", false},
        {"*.txt", ".txt", true},      {"?", "a", true},             {"?", "ab", false},
        {"?", "", false},             {"a?c", "abc", true},         {"a?c", "ac", false},
        {"?.?", "a.b", true},         {"?.?", "ab", false},         {"*", ".", true},
        {"*", "..", true},            {"*", "x", true},             {"**", "x", true},
        {"*ab", "aab", true},         {"*ab", "aba", false},        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},     {"b*n*", "banana", true},     {"*?", "", false},
        {"*?", "a", true},            {".*", ".hidden", true},      {".*", "visible", false},
        {"*.", "readme.", true},      {"*.", "readme", false},      {"abc", "abc", true},
        {"abc", "abcd", false},       {"abc", "ab", false},         {"ABC", "abc", false},
        {"", "", true},               {"", "a", false},             {"a*a*a*b", "aaaaaaaa", false},
        {"a.b", "aXb", false},        {"[ab]", "a", false},         {"[ab]", "[ab]", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    EXPECT_FALSE(WildcardMatch(nullptr, "a"));
    EXPECT_FALSE(WildcardMatch("a", nullptr));
}

// A matcher that retried every way of sharing the letters out among the stars would practically
// never return here. There is no time limit in the test, so such a matcher shows up as a hang.
TEST(Wildcard, PathologicalPatternFinishes)
{
    std::string name(100000, 'a');
    const char* pattern = "*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(WildcardMatch(pattern, name.c_str()));
    name += 'b';
    EXPECT_TRUE(WildcardMatch(pattern, name.c_str()));
    // The name now ends in 'b' and holds no 'c', so this must fail after the whole name has been
    // tried.
    EXPECT_FALSE(WildcardMatch("*?*?*?*?*?*?*c", name.c_str()));
}

// ---- directory search ----

class FindFileTest : public FilesTest {
protected:
    // The base SetUp has to come first, because it changes into the scratch directory where the
    // relative names below are created.
    void SetUp() override
    {
        FilesTest::SetUp();
        Put("a.txt", "alpha");
        Put("b.dat", "");
        Put("noext", "");
        Put(".hidden", "");
        ASSERT_EQ(mkdir("sub", 0755), 0);
        ASSERT_EQ(mkdir(".hdir", 0755), 0);
        Put("sub/x.txt", "x");
        Put("sub/.h", "");
        // The target does not exist. No expected list below contains "dangle", so a search has to
        // pass over a link that leads nowhere.
        ASSERT_EQ(symlink("nowhere", "dangle"), 0);
    }
};

TEST_F(FindFileTest, MaskAndPatternTable)
{
    struct Case {
        const char* pattern;
        unsigned mask;
        Names names;
    };
    // Bit 0x10 adds directories and 0x02 adds hidden names, while 0x01 changes nothing: masks 0x00
    // and 0x01 give the same list. A hidden directory needs both bits, so ".hdir" appears under
    // 0x13 but not under 0x11 or 0x03. "." and ".." count as directories but not as hidden. "?.*"
    // finds ".." because '?' takes its first dot, and misses "." because no second dot is left.
    const Case cases[] = {
        {"*.*", 0x11, {".", "..", "a.txt", "b.dat", "noext", "sub"}},
        {"*.*", 0x01, {"a.txt", "b.dat", "noext"}},
        {"*.*", 0x00, {"a.txt", "b.dat", "noext"}},
        {"*.*", 0x03, {".hidden", "a.txt", "b.dat", "noext"}},
        {"*.*", 0x13, {".", "..", ".hdir", ".hidden", "a.txt", "b.dat", "noext", "sub"}},
        {"*", 0x11, {".", "..", "a.txt", "b.dat", "noext", "sub"}},
        {"*.txt", 0x11, {"a.txt"}},
        {"?.*", 0x11, {"..", "a.txt", "b.dat"}},
        {"sub", 0x11, {"sub"}},
        {"sub", 0x01, {}},
        {"a.txt", 0x01, {"a.txt"}},
        {".hidden", 0x11, {}},
        {".hidden", 0x02, {".hidden"}},
        {"..", 0x11, {".."}},
        {"sub/*.*", 0x11, {".", "..", "x.txt"}},
        {"sub/*.*", 0x13, {".", "..", ".h", "x.txt"}},
        {"./sub/x*", 0x11, {"x.txt"}},
        {"nothing*", 0x11, {}},
        {"missing", 0x11, {}},
        {"missing/*.*", 0x11, {}},
        {"a.txt/*", 0x11, {}},
        {"sub/", 0x11, {}},
        {"", 0x11, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Find(c.pattern, c.mask), c.names) << c.pattern << " mask " << c.mask;
}

TEST_F(FindFileTest, AbsolutePatternAndRoot)
{
    // The directory part of the pattern only selects where to search; the entry still carries the
    // bare name.
    EXPECT_EQ(Find((dir + "/sub/*.txt").c_str(), 0x11), Names{"x.txt"});
    FindFile find;
    EXPECT_FALSE(find.First("/", 0x11));  // an empty last component finds nothing
    EXPECT_TRUE(find.First("/*", 0x11));
}

TEST_F(FindFileTest, EntryFields)
{
    struct tm when = {};
    when.tm_year = 2021 - 1900;
    // Months count from 0 in struct tm, so 2 is March and the entry must report 3.
    when.tm_mon = 2;
    when.tm_mday = 4;
    when.tm_hour = 5;
    when.tm_min = 6;
    // A negative value lets mktime work out whether daylight saving time applies, so the hour
    // comes back as 5 in any local zone.
    when.tm_isdst = -1;
    struct timeval times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
    ASSERT_EQ(utimes("a.txt", times), 0);
    ASSERT_EQ(chmod("a.txt", 0444), 0);

    FindFile find;
    ASSERT_TRUE(find.First("a.txt", 0x11));
    // The fields are read through this reference only until the next First call below, which moves
    // the search to another entry.
    const FindEntry& e = find.Entry();
    EXPECT_STREQ(e.name, "a.txt");
    // Equality, not a bit test: a read-only file must carry no other attribute.
    EXPECT_EQ(e.attrib, kAttribReadOnly);
    EXPECT_EQ(e.size, 5u);
    EXPECT_EQ(e.year, 2021);
    EXPECT_EQ(e.month, 3);
    EXPECT_EQ(e.day, 4);
    EXPECT_EQ(e.hour, 5);
    EXPECT_EQ(e.minute, 6);
    EXPECT_FALSE(find.Next());

    // Of the names in the fixture only ".hdir" ends in "dir", so the first hit is certain whatever
    // the directory order.
    ASSERT_TRUE(find.First("*dir", 0x13));
    EXPECT_EQ(find.Entry().attrib, kAttribDirectory | kAttribHidden);
    // "." starts with a dot but must not be marked hidden.
    ASSERT_TRUE(find.First("sub/.", 0x11));
    EXPECT_EQ(find.Entry().attrib, kAttribDirectory);
    find.Close();
    find.Close();
    EXPECT_FALSE(find.Next());
}

// ---- sizes beyond 32 bits ----

TEST_F(FilesTest, SparseFileOverFourGiB)
{
    // This is 5368709243 bytes. Cut to 32 bits it would become 1073741947, so a narrow size field
    // anywhere on the way fails the comparisons below.
    const std::uint64_t size = (5ull << 30) + 123;
    int fd = open("big", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way leaves a hole, so on file systems with sparse files the
    // test needs almost no disk space.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);

    FileStatus status;
    ASSERT_TRUE(QueryStatus("big", &status));
    EXPECT_EQ(status.size, size);
    FindFile find;
    ASSERT_TRUE(find.First("b*", 0x11));
    EXPECT_EQ(find.Entry().size, size);
    DataFile file;
    ASSERT_TRUE(file.OpenRead("big").Ok());
    EXPECT_EQ(file.Size(), static_cast<std::int64_t>(size));
}

// ---- file status ----

TEST_F(FilesTest, QueryStatus)
{
    Put("f.txt", "12345");
    ASSERT_EQ(mkdir("d", 0755), 0);
    FileStatus status;
    ASSERT_TRUE(QueryStatus("f.txt", &status));
    EXPECT_EQ(std::string(status.fullPath), dir + "/f.txt");
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(status.attrib, 0u);
    // The full path comes back with ".." worked out and the trailing slash gone.
    ASSERT_TRUE(QueryStatus("d/../d/", &status));
    EXPECT_EQ(std::string(status.fullPath), dir + "/d");
    EXPECT_EQ(status.attrib, kAttribDirectory);
    ASSERT_TRUE(QueryStatus("/", &status));
    EXPECT_STREQ(status.fullPath, "/");
    EXPECT_FALSE(QueryStatus("missing", &status));
    // A status query takes a plain name. The pattern is not expanded, although "f.txt" would match
    // it.
    EXPECT_FALSE(QueryStatus("*.txt", &status));
    EXPECT_FALSE(QueryStatus("", &status));
}

// ---- data files and sharing ----

TEST_F(FilesTest, ReaderBlocksWriterWithoutTruncating)
{
    Put("f", "content");
    // A hard link gives the same file a second name. Sharing has to follow the file and not its
    // name, or a writer could get in through the other one.
    ASSERT_EQ(link("f", "alias"), 0);
    DataFile reader, second, writer;
    ASSERT_TRUE(reader.OpenRead("f").Ok());
    ASSERT_TRUE(second.OpenRead("alias").Ok());  // readers share

    for (const char* name : {"f", "alias"}) {
        FileResult refused = writer.CreateExclusive(name);
        EXPECT_EQ(refused.cause, FileCause::sharing) << name;
        EXPECT_FALSE(writer.IsOpen());
    }
    // The refused creates must not have emptied the file, so truncation may only happen once
    // exclusive use has been won.
    EXPECT_EQ(Get("f"), "content");

    reader.Close();
    EXPECT_EQ(writer.CreateExclusive("f").cause, FileCause::sharing);  // one reader left
    second.Close();
    ASSERT_TRUE(writer.CreateExclusive("f").Ok());
    // With the last reader gone the create succeeds, and only now is the old content dropped.
    EXPECT_EQ(Get("f"), "");
}

TEST_F(FilesTest, WriterBlocksReaderAndSecondWriter)
{
    DataFile writer, other;
    ASSERT_TRUE(writer.CreateExclusive("new").Ok());
    EXPECT_EQ(other.OpenRead("new").cause, FileCause::sharing);
    EXPECT_EQ(other.CreateExclusive("new").cause, FileCause::sharing);
    ASSERT_TRUE(writer.Write("abc", 3).Ok());
    EXPECT_EQ(Get("new"), "abc");  // the refused create did not truncate

    writer.Close();
    ASSERT_TRUE(other.OpenRead("new").Ok());
    char buf[8];
    EXPECT_EQ(other.Read(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // Zero means end of file; the short count of 3 before it was not an error.
    EXPECT_EQ(other.Read(buf, sizeof buf), 0);
    {
        DataFile scoped;
        // The reader has to go first, since it would block the exclusive create on the next line.
        other.Close();
        ASSERT_TRUE(scoped.CreateExclusive("new").Ok());
    }
    EXPECT_TRUE(other.OpenRead("new").Ok());  // the destructor released it
}

TEST_F(FilesTest, OnlyRegularFilesOpen)
{
    ASSERT_EQ(mkdir("d", 0755), 0);
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    DataFile file;
    EXPECT_FALSE(file.OpenRead("d").Ok());
    EXPECT_FALSE(file.OpenRead("pipe").Ok());         // must not wait for a writer
    EXPECT_FALSE(file.CreateExclusive("pipe").Ok());  // nor for a reader
    EXPECT_FALSE(file.CreateExclusive("d").Ok());
    EXPECT_FALSE(file.OpenRead("missing").Ok());
    // The same object went through each failed open above, and none of them may leave it holding a
    // descriptor.
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(FilesTest, ScratchFile)
{
    const char* saved = getenv("TMPDIR");
    // The value is copied because the setenv below may invalidate the pointer getenv returned.
    std::string oldTmp = saved ? saved : "";
    setenv("TMPDIR", dir.c_str(), 1);
    char name[kPathMax];
    DataFile scratch;
    FileResult made = scratch.CreateScratch(name, sizeof name);
    // The environment is restored before the first ASSERT, which would leave the function on
    // failure and keep TMPDIR changed for later tests.
    if (saved)
        setenv("TMPDIR", oldTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(made.Ok());

    EXPECT_EQ(std::string(name).rfind(dir + "/", 0), 0u);
    EXPECT_STREQ(scratch.Name(), name);
    ASSERT_TRUE(scratch.Write("line\r\n", 6).Ok());
    EXPECT_EQ(scratch.Size(), 6);
    // Writing left the position at the end, so without this the read would return 0.
    ASSERT_TRUE(scratch.Rewind());
    char buf[16];
    EXPECT_EQ(scratch.Read(buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "line\r\n");
    DataFile other;
    // A scratch file is held as exclusively as one opened by CreateExclusive.
    EXPECT_EQ(other.OpenRead(name).cause, FileCause::sharing);

    DataFile second;
    char name2[kPathMax];
    // With false as the last argument the file outlives Close, whereas the first scratch file is
    // gone after its own.
    ASSERT_TRUE(second.CreateScratch(name2, sizeof name2, false).Ok());
    EXPECT_STRNE(name, name2);
    second.Close();
    EXPECT_TRUE(Exists(name2));
    // TMPDIR has its old value again, so this file may lie outside the fixture's directory and is
    // removed by hand.
    unlink(name2);

    scratch.Close();
    EXPECT_FALSE(Exists(name));
    EXPECT_FALSE(scratch.CreateScratch(name, 4).Ok());  // name does not fit
}

TEST_F(FilesTest, DescriptorsCloseOnExec)
{
    Put("f", "x");
    DataFile file;
    ASSERT_TRUE(file.OpenRead("f").Ok());
    // Find the file's descriptor by its inode.
    struct stat want;
    // An inode number is unique only within one device, so the loop compares both.
    ASSERT_EQ(stat("f", &want), 0);
    bool seen = false;
    for (int fd = 3; fd < 1024 && !seen; ++fd) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_ino == want.st_ino && st.st_dev == want.st_dev) {
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            seen = true;
        }
    }
    // Without this check the test would pass even if the loop never came across the descriptor.
    EXPECT_TRUE(seen);
}

TEST_F(FilesTest, WriteBeyondFileSizeLimitIsDiskFull)
{
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, the write fails with EFBIG instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again afterwards.
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    DataFile file;
    FileResult opened = file.CreateExclusive("f");
    FileResult wrote = file.Write("0123456789abcdef", 16);  // 10 bytes go, then EFBIG
    // Limit and handler are put back before any check, since an ASSERT returns at once and test
    // output written to a file would fall under the limit too.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(opened.Ok());
    EXPECT_EQ(wrote.cause, FileCause::diskFull);
    // The part that fitted stays in the file; a failed write is not undone.
    EXPECT_EQ(Get("f"), "0123456789");
}

// Quota and file size errors count as a full disk, and denied access counts as sharing. Codes
// without a case of their own, and even 0, end up as generic.
TEST(FileCause, FromErrno)
{
    struct Case {
        int error;
        FileCause cause;
    };
    const Case cases[] = {
        {ENOSPC, FileCause::diskFull}, {EDQUOT, FileCause::diskFull}, {EFBIG, FileCause::diskFull},
        {EIO, FileCause::hardware},    {EACCES, FileCause::sharing},  {EBUSY, FileCause::sharing},
        {ETXTBSY, FileCause::sharing}, {EBADF, FileCause::generic},   {EINVAL, FileCause::generic},
        {0, FileCause::generic},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CauseOfErrno(c.error), c.cause) << c.error;
}

// ---- names ----

TEST_F(FilesTest, ResolveNameTable)
{
    Put("a.txt", "");
    ASSERT_EQ(mkdir("sub", 0755), 0);
    ASSERT_EQ(mkdir("outside", 0755), 0);
    ASSERT_EQ(mkdir("home", 0755), 0);
    // A link's target is taken relative to the directory holding the link, so this one leads to
    // "outside" beside "home".
    ASSERT_EQ(symlink("../outside", "home/escape"), 0);
    ASSERT_EQ(symlink("../outside/not-yet", "home/dangle"), 0);
    std::string parent = std::filesystem::path(dir).parent_path().string();

    struct Case {
        const char* name;
        bool ok;
        std::string resolved;
    };
    // The last component may be missing, but everything before it must exist and be a directory.
    // Links are followed before ".." is applied: "home/escape/../a.txt" goes to "outside", then up
    // to the scratch directory, and not to "home/a.txt". A dangling link is refused although a
    // plain missing name is accepted.
    const Case cases[] = {
        {"a.txt", true, dir + "/a.txt"},
        {"new.txt", true, dir + "/new.txt"},
        {"sub/../a.txt", true, dir + "/a.txt"},
        {"./sub/new", true, dir + "/sub/new"},
        {"sub/new/", true, dir + "/sub/new"},
        {"sub/", true, dir + "/sub"},
        {".", true, dir},
        {"..", true, parent},
        {"/", true, "/"},
        {"home/escape", true, dir + "/outside"},
        {"home/escape/file", true, dir + "/outside/file"},
        {"home/escape/../a.txt", true, dir + "/a.txt"},
        {"home/dangle", false, ""},
        {"missing/x", false, ""},
        {"missing/..", false, ""},
        {"missing/.", false, ""},
        {"a.txt/x", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        char out[kPathMax] = "unchanged";
        bool ok = ResolveName(c.name, out, sizeof out);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok && c.ok) {
            EXPECT_EQ(std::string(out), c.resolved) << c.name;
        }
    }
    // Four bytes cannot hold the absolute result, for an existing name or a new one. The call must
    // fail rather than return a cut path.
    char tiny[4];
    EXPECT_FALSE(ResolveName("a.txt", tiny, sizeof tiny));
    EXPECT_FALSE(ResolveName("new.txt", tiny, sizeof tiny));
}

TEST_F(FilesTest, RenameNeverReplaces)
{
    Put("a", "first");
    Put("b", "second");
    // A plain rename would silently replace "b". Here both files must keep their content.
    EXPECT_FALSE(RenameNoReplace("a", "b"));
    EXPECT_EQ(Get("a"), "first");
    EXPECT_EQ(Get("b"), "second");

    ASSERT_EQ(mkdir("sub", 0755), 0);
    EXPECT_TRUE(RenameNoReplace("a", "sub/c"));
    EXPECT_FALSE(Exists("a"));
    EXPECT_EQ(Get("sub/c"), "first");
    EXPECT_FALSE(RenameNoReplace("missing", "d"));
    EXPECT_FALSE(Exists("d"));
    EXPECT_TRUE(RenameNoReplace("sub", "moved"));
    EXPECT_EQ(Get("moved/c"), "first");
}

TEST_F(FilesTest, RemoveFileRefusesDirectoryAndReadOnly)
{
    ASSERT_EQ(mkdir("d", 0755), 0);
    Put("ro", "keep");
    ASSERT_EQ(chmod("ro", 0444), 0);
    Put("rw", "go");
    Put("target", "stays");
    ASSERT_EQ(symlink("target", "link"), 0);

    EXPECT_FALSE(RemoveFile("d"));
    EXPECT_TRUE(Exists("d"));
    // Unix lets the owner of the directory unlink a read-only file, so this refusal has to come
    // from a look at the file's own mode.
    EXPECT_FALSE(RemoveFile("ro"));  // refused also for root
    EXPECT_EQ(Get("ro"), "keep");
    EXPECT_FALSE(RemoveFile("missing"));
    EXPECT_TRUE(RemoveFile("rw"));
    EXPECT_FALSE(Exists("rw"));
    // The link itself goes and its target stays. Exists does not follow links, so the next check
    // really looks at the link.
    EXPECT_TRUE(RemoveFile("link"));
    EXPECT_FALSE(Exists("link"));
    EXPECT_EQ(Get("target"), "stays");
}

TEST_F(FilesTest, MakeAndRemoveDirectory)
{
    // These two functions return 0 for success, unlike the bool results of RenameNoReplace and
    // RemoveFile.
    EXPECT_EQ(MakeDirectory("d"), 0);
    EXPECT_NE(MakeDirectory("d"), 0);
    Put("d/f", "");
    EXPECT_NE(RemoveDirectory("d"), 0);
    EXPECT_NE(RemoveDirectory("missing"), 0);
    // Only an empty directory can be removed, so the file has to go before the second attempt.
    unlink("d/f");
    EXPECT_EQ(RemoveDirectory("d"), 0);
    EXPECT_FALSE(Exists("d"));
}

}  // namespace
