// Owner and group names of listing lines: the system's names, numbers for
// ids without one, and the right name for each id however many ids pass.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

#include <string>

#include "platform/account_names.h"

namespace {

// An id with no user and no group (the test needs one).
constexpr std::uint32_t kUnknownId = 4123456789u;

TEST(AccountNames, KnownIdsByNameUnknownByNumber) {
    ASSERT_EQ(getpwuid(kUnknownId), nullptr);
    ASSERT_EQ(getgrgid(kUnknownId), nullptr);
    EXPECT_STREQ(UserNameOf(0), getpwuid(0)->pw_name);
    EXPECT_STREQ(GroupNameOf(0), getgrgid(0)->gr_name);
    EXPECT_STREQ(UserNameOf(kUnknownId), "4123456789");
    EXPECT_STREQ(GroupNameOf(kUnknownId), "4123456789");
}

TEST(AccountNames, ManyIdsKeepTheirOwnNames) {
    // More ids than the cache holds, twice over: every answer is still the
    // id's own.
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t id = 0; id < 300; ++id) {
            const struct passwd* user = getpwuid(id);
            const struct group* group = getgrgid(id);
            std::string wantUser = user ? user->pw_name : std::to_string(id);
            std::string wantGroup = group ? group->gr_name : std::to_string(id);
            ASSERT_EQ(UserNameOf(id), wantUser) << id;
            ASSERT_EQ(GroupNameOf(id), wantGroup) << id;
        }
    }
}

} // namespace
