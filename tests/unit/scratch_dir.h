// A test fixture that runs each test inside a fresh temporary directory made
// the current one, with small helpers to write, read and look for files.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pathutil.h"

class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old directory is saved before anything else, since TearDown has to return to it.
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        std::string templ = std::filesystem::temp_directory_path().string() + "/lodan-files-XXXXXX";
        // mkdtemp replaces the X characters in place and so needs a writable, null-terminated
        // copy.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        char real[kPathMax];
        // The temporary directory may be reached through a link. Tests compare dir with fully
        // resolved paths, so it must be resolved as well.
        ASSERT_NE(realpath(buf.data(), real), nullptr);
        dir = real;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    void TearDown() override
    {
        // The process steps out of the directory before it is removed.
        ASSERT_EQ(chdir(oldCwd), 0);
        std::error_code ignored;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir, ignored);
    }

    // Creates or overwrites a file. A failed ASSERT here returns only from this helper, and the
    // calling test runs on.
    static void Put(const char* name, const std::string& content)
    {
        int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }

    static std::string Get(const char* name)
    {
        std::string content;
        int fd = open(name, O_RDONLY);
        if (fd < 0)
            return "<missing>";
        char buf[4096];
        ssize_t got;
        while ((got = read(fd, buf, sizeof buf)) > 0)
            content.append(buf, static_cast<std::size_t>(got));
        close(fd);
        return content;
    }

    static bool Exists(const char* name)
    {
        struct stat st;
        // lstat does not follow links, so a dangling link counts as existing.
        return lstat(name, &st) == 0;
    }

    std::string dir;
    char oldCwd[kPathMax];
};
