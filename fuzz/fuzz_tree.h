// A small fixed directory tree for the targets that touch the file system:
// plain, read-only and hidden files, nested directories, and symbolic links
// that lead up, out, in a loop and nowhere.  Made once per process in a new
// temporary directory ($LODAN_FUZZ_SCRATCH or /tmp; removed at a normal
// exit); the process then stands in its "home" directory.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzztree {

inline void MakeFile(const std::string& path, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd >= 0) {
        (void)!write(fd, "data\n", 5);
        close(fd);
    }
}

// The tree's root (absolute, resolved); the process stands in it.
inline const std::string& Root() {
    static std::string root = [] {
        const char* base = getenv("LODAN_FUZZ_SCRATCH");   // set by scripts/fuzz.sh
        std::string made = std::string(base && *base ? base : "/tmp") + "/lodan-fuzz-tree-XXXXXX";
        char* pattern = made.data();
        if (!mkdtemp(pattern)) abort();
        char resolved[4096];
        if (!realpath(pattern, resolved)) abort();
        std::string r = resolved;
        for (const char* d : {"/home", "/home/pub", "/home/pub/deep", "/homeX", "/other"})
            mkdir((r + d).c_str(), 0755);
        MakeFile(r + "/home/readme.txt", 0644);
        MakeFile(r + "/home/locked.txt", 0444);
        MakeFile(r + "/home/.hidden", 0644);
        MakeFile(r + "/home/pub/A.TXT", 0644);
        MakeFile(r + "/homeX/secret", 0644);
        MakeFile(r + "/other/secret", 0644);
        (void)!symlink("..", (r + "/home/up").c_str());
        (void)!symlink("/", (r + "/home/slash").c_str());
        (void)!symlink("../other", (r + "/home/pub/out").c_str());
        (void)!symlink("deep", (r + "/home/pub/in").c_str());
        (void)!symlink("loop", (r + "/home/loop").c_str());
        (void)!symlink("nowhere", (r + "/home/dangling").c_str());
        (void)!symlink("../other/new", (r + "/home/newout").c_str());
        if (chdir((r + "/home").c_str()) != 0) abort();
        static char tree[4096];   // outlives the string, which is gone before atexit runs
        snprintf(tree, sizeof tree, "%s", r.c_str());
        atexit([] { std::error_code e; std::filesystem::remove_all(tree, e); });
        return r;
    }();
    return root;
}

// A target that runs commands which create, rename and delete files gives
// up root first: the tree is handed to "nobody", and so is the process, so
// that a confinement fault cannot reach the rest of the machine.
inline void DropPrivileges() {
    if (geteuid() != 0) return;
    const uid_t nobody = 65534;
    std::error_code e;
    for (auto it = std::filesystem::recursive_directory_iterator(Root(), e);
         it != std::filesystem::recursive_directory_iterator(); it.increment(e))
        (void)!lchown(it->path().c_str(), nobody, nobody);
    (void)!lchown(Root().c_str(), nobody, nobody);
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) abort();
}

}  // namespace fuzztree
