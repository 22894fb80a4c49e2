/*
 * Tests the command table, the session list and the text fields of the event log. The session list
 * is shared by the whole process, so its tests start with ResetSessionList and remove the sessions
 * they create.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "commands/commands.h"
#include "server/dispatch.h"
#include "server/eventlog.h"
#include "server/session.h"

namespace {

// The line must begin with the whole verb; what follows it is ignored, so "TYPEI" gives TYPE while
// "NOO" gives nothing. '[' and '{' come right after 'Z' and 'z' in ASCII and probe the edge of the
// letter range.
TEST(CommandTable, MatchesVerbPrefixWithoutRegardToCase) {
    struct Case {
        const char* line;
        const char* verb;   // null: no match
    } cases[] = {
        {"noop", "NOOP"},   {"TYPEI", "TYPE"},  {"USERNAME fred", "USER"}, {"QUITE", "QUIT"},
        {"cwd x", "CWD"},   {"xpwd", "XPWD"},   {"PWD", "PWD"},           {"XCWD x", nullptr},
        {"NOO", nullptr},   {"", nullptr},      {"[OOP", nullptr},        {"Mkd d", "MKD"},
        {"XMKD d", "XMKD"}, {"LIST", "LIST"},   {"nlst *.c", "NLST"},     {"{UIT", nullptr},
    };
    for (const Case& c : cases) {
        const Command* m = MatchCommand(c.line);
        if (!c.verb) {
            EXPECT_EQ(m, nullptr) << c.line;
        } else {
            ASSERT_NE(m, nullptr) << c.line;
            EXPECT_STREQ(m->verb, c.verb) << c.line;
        }
    }
}

TEST(CommandTable, HasTheTwentySevenVerbsInOrderWithTheirRules) {
    const char* verbs = "TYPE MODE STRU USER QUIT PORT RETR STOR PASS NLST RNFR RNTO ABOR DELE CWD "
                        "LIST STAT HELP PWD XPWD CDUP XCUP MKD XMKD RMD XRMD NOOP";
    // One digit for each verb above, in the same order: the fifth, 0, belongs to QUIT and the
    // tenth, 1, to NLST. A new verb needs its digit at the same place.
    const char* rules = "222202222122022111000022220";
    std::string all;
    for (int i = 0; i < kCommandCount; ++i) {
        all += (i ? " " : "") + std::string(commandTable[i].verb);
        EXPECT_EQ(commandTable[i].rule, rules[i] - '0') << commandTable[i].verb;
    }
    EXPECT_EQ(all, verbs);
}

TEST(SessionList, KeepsArrivalOrderAndRemovesInPlace) {
    ResetSessionList();
    SessionNode* a = CreateSession();
    SessionNode* b = CreateSession();
    SessionNode* c = CreateSession();
    a->session.ctrlSocket = 1001;
    b->session.ctrlSocket = 1002;
    c->session.ctrlSocket = 1003;
    EXPECT_EQ(FindByControlSocket(1002), b);
    // The end of the list must move back to b, or the next session would not be linked behind it.
    RemoveSession(c);   // the newest
    SessionNode* d = CreateSession();
    d->session.ctrlSocket = 1004;
    EXPECT_EQ(b->next, d);
    EXPECT_EQ(LastSession(), d);
    EXPECT_EQ(FindByControlSocket(1004), d);
    EXPECT_EQ(FindByControlSocket(1003), nullptr);
    b->session.dataSocket = 2002;
    // The data socket is indexed by this call after the field is set, whereas the control sockets
    // above are found without one.
    IndexDataSocket(&b->session);
    EXPECT_EQ(FindByDataSocket(2002), b);
    // Only the field is cleared, with no call to the index, and the lookup must still stop finding
    // the session.
    b->session.dataSocket = INVALID_SOCKET;
    EXPECT_EQ(FindByDataSocket(2002), nullptr);
    RemoveSession(a);
    RemoveSession(b);
    RemoveSession(d);
    EXPECT_EQ(FirstSession(), nullptr);
    // A list emptied by removals must take a new first session.
    SessionNode* e = CreateSession();
    EXPECT_EQ(FirstSession(), e);
    RemoveSession(e);
}

// 32767 is the largest 16-bit signed number; the next session gets 1, not 0 or a negative number.
TEST(SessionList, NumbersWrapFrom32767ToOne) {
    ResetSessionList();
    nextSessionNumber = 32767;
    SessionNode* a = CreateSession();
    SessionNode* b = CreateSession();
    EXPECT_EQ(a->session.sessionNumber, 32767);
    EXPECT_EQ(b->session.sessionNumber, 1);
    RemoveSession(a);
    RemoveSession(b);
}

TEST(EventLog, PrefixAndDateFields) {
    char prefix[10];
    FormatLogPrefix(prefix, 'C', 26);
    EXPECT_STREQ(prefix, "[C 001a] ");
    // Only the low 16 bits are shown, so -1 gives ffff. The nine characters and the NUL fill the
    // buffer exactly.
    FormatLogPrefix(prefix, '?', -1);
    EXPECT_STREQ(prefix, "[? ffff] ");
    // Fixes the time zone so that the expected text does not depend on the machine; it stays set
    // for later tests in this process.
    setenv("TZ", "UTC", 1);
    tzset();
    char date[10], time[10];
    FormatLogDate(date, time, 795173213);   // 1995-03-14 09:26:53 UTC
    EXPECT_STREQ(date, "03/14/95 ");
    EXPECT_STREQ(time, "09:26:53 ");
}

} // namespace
