// The table of failed logins across connections: counting, bans and their
// end, forgetting, and a bounded table that keeps bans over fresh keys.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "server/guess_table.h"

namespace {

constexpr uint64_t kMemory = 10000;   // ms a failure is remembered
constexpr uint64_t kBan = 5000;

uint64_t Key(const char* text) {
    return GuessKey('u', reinterpret_cast<const unsigned char*>(text), unsigned(strlen(text)),
                    true);
}

TEST(GuessTable, CountsThenBansUntilTheBanEnds) {
    auto table = std::make_unique<GuessTable>();
    bool banned = false;
    for (unsigned i = 1; i <= 3; ++i) {
        GuessTable::State s = table->Fail(Key("bob"), 1000 + i, kMemory, 3, kBan, &banned);
        EXPECT_EQ(s.failures, i);
        EXPECT_EQ(banned, i == 3);
    }
    EXPECT_EQ(table->Look(Key("bob"), 2000, kMemory).bannedUntil, 1003 + kBan);
    // No more counting while banned; the ban ends, and the count with it.
    EXPECT_EQ(table->Fail(Key("bob"), 2000, kMemory, 3, kBan, &banned).failures, 3u);
    EXPECT_FALSE(banned);
    GuessTable::State after = table->Look(Key("bob"), 1003 + kBan, kMemory);
    EXPECT_EQ(after.bannedUntil, 0u);
    EXPECT_EQ(after.failures, 0u);
}

TEST(GuessTable, OldFailuresAndASuccessAreForgotten) {
    auto table = std::make_unique<GuessTable>();
    bool banned = false;
    table->Fail(Key("carol"), 100, kMemory, 0, kBan, &banned);
    table->Fail(Key("carol"), 200, kMemory, 0, kBan, &banned);
    EXPECT_EQ(table->Look(Key("carol"), 200 + kMemory, kMemory).failures, 2u);
    EXPECT_EQ(table->Look(Key("carol"), 201 + kMemory, kMemory).failures, 0u);
    table->Fail(Key("carol"), 300 + kMemory, kMemory, 0, kBan, &banned);
    table->Forget(Key("carol"));
    EXPECT_EQ(table->Look(Key("carol"), 301 + kMemory, kMemory).failures, 0u);
    EXPECT_FALSE(banned);   // ban_after 0: never
}

TEST(GuessTable, NamesWithoutTheirCaseOthersApart) {
    EXPECT_EQ(Key("Bob"), Key("bOB"));
    EXPECT_NE(Key("bob"), Key("bob2"));
    unsigned char v4[4] = {127, 0, 0, 1};
    EXPECT_NE(GuessKey('4', v4, 4, false), GuessKey('6', v4, 4, false));
}

TEST(GuessTable, AFullTableKeepsItsBansOverFreshKeys) {
    auto table = std::make_unique<GuessTable>();
    bool banned = false;
    char name[32];
    uint64_t now = 1;
    // Banned names, then many more keys than the table has slots, each once.
    for (int i = 0; i < 64; ++i) {
        snprintf(name, sizeof name, "victim%d", i);
        table->Fail(Key(name), now++, kMemory * 100, 1, kBan * 100, &banned);
    }
    constexpr unsigned kMany = GuessTable::kSets * GuessTable::kWays * 4;
    for (unsigned i = 0; i < kMany; ++i) {
        snprintf(name, sizeof name, "fresh%u", i);
        table->Fail(Key(name), now++, kMemory * 100, 0, kBan, &banned);
    }
    int kept = 0;
    for (int i = 0; i < 64; ++i) {
        snprintf(name, sizeof name, "victim%d", i);
        kept += table->Look(Key(name), now, kMemory * 100).bannedUntil != 0;
    }
    EXPECT_EQ(kept, 64);
    // The newest fresh key is there; the table's size is fixed.
    snprintf(name, sizeof name, "fresh%u", kMany - 1);
    EXPECT_EQ(table->Look(Key(name), now, kMemory * 100).failures, 1u);
}

} // namespace
