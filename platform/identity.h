// Two identities for a server started as root: the account that reads the
// profile, the certificate's key and the log (the process's real ids) and
// the account that serves the sessions' files (its effective and saved ids,
// and every thread's file-system ids).  A thread takes the profile's
// account only while a ProfileIdentity exists, so that no session's file
// operation reaches what that account alone may open.
#pragma once
#include "platform/account.h"

// Groups: the files account's own; group and user: real the profile's,
// effective and saved the files account's.  Afterwards root cannot be
// regained and no capability remains.  False, errno set, when a step fails
// or root could still be regained.
bool BecomeAccounts(const Account& profile, const Account& files);
// True once BecomeAccounts succeeded.
bool IdentitiesSeparate();
// The calling thread's file-system uid: the account its opens act as now.
uid_t FileSystemUid();

// While one exists, this thread's file access is the profile account's
// (nothing when the identities are not separate).  Nests.  When the switch
// does not hold, the thread keeps the files account and what it opens
// fails; when the way back does not hold, the process ends (no session may
// run with the profile's identity).
class ProfileIdentity {
public:
    ProfileIdentity();
    ~ProfileIdentity();
    ProfileIdentity(const ProfileIdentity&) = delete;
    ProfileIdentity& operator=(const ProfileIdentity&) = delete;
};

// How far the account now acting as the effective one (after
// BecomeAccounts: the files account) reaches a file through the names that
// lead to it: nothing, reading it, or changing it (writing, replacing or
// removing the file, or a directory on its way, or owning one of them).
// *through names the object that grants the change (the file or a
// directory); the path is taken as given and with its links resolved.
enum class Reach { none, read, change };
Reach EffectiveReach(const char* path, char* through, unsigned size);
