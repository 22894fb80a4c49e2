// A fresh directory with a profile file in it for one test, removed after it.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempProfile {
public:
    explicit TempProfile(const char* prefix = "lodan-test") {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        // mkdtemp fills in the pattern's own buffer, so on success pattern holds the real path.
        dir = mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
        file = dir + "/LODAN.INI";
    }
    ~TempProfile() {
        std::error_code ignored;
        // If no directory could be made, dir is the shared /tmp, which must not be deleted.
        if (dir != "/tmp") std::filesystem::remove_all(dir, ignored);
    }
    TempProfile(const TempProfile&) = delete;
    TempProfile& operator=(const TempProfile&) = delete;

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next call reads it.
    void Write(const std::string& text) const { std::ofstream(file) << text; }
    std::string Read() const {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir;
    std::string file;
};
