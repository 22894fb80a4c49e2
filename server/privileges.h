// Giving up root before serving anyone.
#pragma once

// Started as root: switches for good to the account of [general] user
// (absent: "nobody"; "root" keeps root, with a warning on standard error),
// then checks that this account can read the profile (windowed: also write
// it and its directory).  Started as another account: nothing.  False, with
// one line on standard error saying why and what to do, when the server
// must not serve.
bool GiveUpRoot(bool windowed);
// The exit status of a start that GiveUpRoot refused.
constexpr int kAccountFailureStatus = 2;
