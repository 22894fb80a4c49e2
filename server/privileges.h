// Giving up root before serving anyone.
#pragma once

// Started as root: switches for good away from root.  [general] user
// (absent: "nobody") names the account that reads the profile, the
// certificate's key and the log; [general] files_user (absent: "nobody")
// the one that serves the sessions' files.  Two accounts: the first becomes
// the process's real ids, the second its effective ids, and each thread
// takes the first only around profile and log access (platform/identity.h).
// One account (the same uid): a switch for good to it, with a warning that
// sessions can read the profile.  "root" written as such keeps root, with a
// warning; another name of uid 0 is refused.  Then checks that the profile's
// account can read the profile (windowed: also write it and its directory)
// and that the files account can change neither the profile nor the key.
// Started as another account: one line saying that files are served as the
// account that reads the profile.  False, with one line on standard error
// saying why and what to do, when the server must not serve.
bool GiveUpRoot(bool windowed);
// The exit status of a start that GiveUpRoot refused.
constexpr int kAccountFailureStatus = 2;
