// Started as root with separate accounts: the files the account that serves
// files must not change (nor, preferably, read): the profile and the
// certificate's key.
#pragma once
#include "platform/account.h"

// After the switch (the files account effective): false, with one line on
// standard error naming the file and the remedy, when the files account
// can change the profile or the key; a warning line for each it can read
// (when it is not the account that reads the profile).  text: room for the
// refusal, for a box.
bool LayoutSafe(const Account& profile, const Account& files, char* text, unsigned size);
