// The account the process acts as: looking one up, and switching to it for
// good (a process started as root gives up root this way).
#pragma once
#include <sys/types.h>

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    char name[64] = "";
};

// True when the process acts as root.
bool ActingAsRoot();
// The user id the process acts as (its effective one).
uid_t ActingUid();
// The account of the given name; false when there is none.
bool FindAccount(const char* name, Account* out);
// Supplementary groups (the account's own), group, then user; afterwards root
// cannot be regained.  False, errno set, when a step fails or root could
// still be regained.
bool BecomeAccount(const Account& account);
