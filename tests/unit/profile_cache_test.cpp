// The profile parsed once per change of the file: the same answers as a
// read of the file, every change seen at the next lookup, and no read at
// all while the file stays as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/profile_cache.h"
#include "platform/profile_text.h"

#include "tests/unit/temp_profile.h"

namespace {

class ProfileCache : public ::testing::Test, public TempProfile {
public:
    ProfileCache() : TempProfile("lodan-profile-cache") {}
    std::string Get(const char* section, const char* key) {
        char buf[260];
        GetPrivateProfileString(section, key, "dflt", buf, sizeof buf, file.c_str());
        return buf;
    }
    std::string Keys(const char* section) {
        char buf[256];
        GetPrivateProfileString(section, nullptr, "", buf, sizeof buf, file.c_str());
        std::string out;
        for (const char* k = buf; *k; k += strlen(k) + 1) out.append(k).push_back(',');
        return out;
    }
    // The text replaced as every profile writer does: a new file renamed over it.
    void Replace(const std::string& text) {
        std::string temp = file + ".new";
        std::ofstream(temp) << text;
        ASSERT_EQ(rename(temp.c_str(), file.c_str()), 0);
    }
    // Waits (bounded) until a lookup reads the file no more: its last change
    // is then older than the window in which a stamp is not trusted.
    bool Settles() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRacySeconds + 3);
        while (std::chrono::steady_clock::now() < deadline) {
            unsigned long before = ProfileCacheReads();
            CurrentProfile(file.c_str());
            if (ProfileCacheReads() == before) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

// Texts whose every lookup within a snapshot must give what a read of the
// file gives: duplicates, repeated sections, case, blanks, odd lines.
const char* const kTexts[] = {
    "[passwd]\nBob=one\nbob=two\n[homes]\nbob=/h\n[PASSWD]\nBOB=three\ncarol=c\n",
    "; c\n[ Secure ]\n secure = 0 \n[]\n=empty\nk=v\n[x\ny=z\n[a]b=c\nd=e\r\n",
    "no section=1\n[s]\n;k=hidden\nk\nk==v=\n  [t]  \nk=t\n",
    "",
};
const char* const kLookups[][2] = {
    {"passwd", "bob"}, {"homes", "BOB"}, {"passwd", "carol"}, {"secure", "secure"},
    {"", ""},          {"", "k"},        {"x", "y"},          {"s", "k"},
    {"t", "k"},        {"a", "d"},       {"nothing", "k"},    {"s", ";k"},
};
const char* const kSections[] = {"passwd", "homes", "secure", "", "s", "t", "a", "none"};

TEST_F(ProfileCache, SnapshotLookupsGiveWhatAReadOfTheFileGives) {
    for (const char* text : kTexts) {
        Replace(text);
        std::vector<std::string> direct, cached;
        for (auto& l : kLookups) direct.push_back(Get(l[0], l[1]));
        for (const char* s : kSections) direct.push_back(Keys(s));
        {
            ProfileSnapshot snapshot(file.c_str());
            for (auto& l : kLookups) cached.push_back(Get(l[0], l[1]));
            for (const char* s : kSections) cached.push_back(Keys(s));
        }
        EXPECT_EQ(direct, cached) << text;
    }
}

TEST_F(ProfileCache, UnchangedFileKeepsItsParse) {
    Write("[passwd]\nbob=x\n");
    auto first = CurrentProfile(file.c_str());
    unsigned long parses = ProfileCacheParses();
    EXPECT_EQ(CurrentProfile(file.c_str()), first);   // read again, but the same text
    EXPECT_EQ(ProfileCacheParses(), parses);
    ASSERT_TRUE(Settles());
    EXPECT_EQ(CurrentProfile(file.c_str()), first);
}

// Each way the file can change, all seen at the next lookup, also once the
// old read was trusted (no read at all while nothing changed).
TEST_F(ProfileCache, EveryChangeIsSeenAtTheNextLookup) {
    struct Change {
        const char* what;
        void (*make)(ProfileCache* t);
        const char* want;
        bool settle;   // first until the read in hand is trusted (some seconds)
    } changes[] = {
        {"rename, same size", [](ProfileCache* t) { t->Replace("[passwd]\nbob=2\n"); }, "2", true},
        {"in place, same size", [](ProfileCache* t) { t->Write("[passwd]\nbob=3\n"); }, "3", true},
        {"in place, other size", [](ProfileCache* t) { t->Write("[passwd]\nbob=44\n"); }, "44"},
        {"unreadable", [](ProfileCache* t) { chmod(t->file.c_str(), 0); }, "dflt", true},
        {"removed", [](ProfileCache* t) { unlink(t->file.c_str()); }, "dflt"},
        {"back", [](ProfileCache* t) { t->Replace("[passwd]\nbob=5\n"); }, "5"},
    };
    Replace("[passwd]\nbob=1\n");
    bool root = geteuid() == 0;   // root reads a file of mode 0 all the same
    for (const Change& c : changes) {
        if (c.settle) ASSERT_TRUE(Settles()) << c.what;
        c.make(this);
        ProfileSnapshot snapshot(file.c_str());
        std::string want = root && strcmp(c.what, "unreadable") == 0 ? "44" : c.want;
        EXPECT_EQ(Get("passwd", "bob"), want) << c.what;
    }
}

TEST_F(ProfileCache, StampsDifferInEachPart) {
    profile_text::Stamp a;
    a.device = 1, a.inode = 2, a.size = 3, a.modified = {4, 5}, a.changed = {6, 7};
    profile_text::Stamp changed[5] = {a, a, a, a, a};
    changed[0].inode = 9;
    changed[1].size = 9;
    changed[2].modified.tv_nsec = 9;
    changed[3].changed.tv_sec = 9;
    changed[4].device = 9;
    EXPECT_TRUE(profile_text::SameStamp(a, a));
    for (const auto& b : changed) EXPECT_FALSE(profile_text::SameStamp(a, b));
}

TEST_F(ProfileCache, TenThousandUsersAreLookedUp) {
    std::string text = "[passwd]\n";
    char line[64];
    for (int i = 0; i < 10000; ++i) {
        snprintf(line, sizeof line, "user%05d=hash%d\n", i, i);
        text += line;
    }
    text += "[homes]\nuser09999=/srv/last\n";
    Replace(text);
    ProfileSnapshot snapshot(file.c_str());
    for (int i : {0, 1, 4242, 9999}) {
        char name[16];
        snprintf(name, sizeof name, "USER%05d", i);
        EXPECT_EQ(Get("passwd", name), "hash" + std::to_string(i));
    }
    EXPECT_EQ(Get("passwd", "user10000"), "dflt");
    EXPECT_EQ(Get("homes", "user09999"), "/srv/last");
}

TEST_F(ProfileCache, AWriteWithinASnapshotIsReadBackInIt) {
    Replace("[passwd]\nbob=1\n");
    ProfileSnapshot snapshot(file.c_str());
    ASSERT_TRUE(WritePrivateProfileString("passwd", "bob", "2", file.c_str()));
    EXPECT_EQ(Get("passwd", "bob"), "2");
}

} // namespace
