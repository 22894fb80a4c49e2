#include "platform/account_names.h"

#include <cstdio>
#include <cstring>

#include <grp.h>
#include <pwd.h>

namespace {

// Longest name kept; a longer one is shown as its number (names of 32
// characters are the usual limit of the account tools).
constexpr std::size_t kNameMax = 32;
// Ids remembered per kind: a directory's entries mostly share a few owners.
constexpr int kSlots = 64;
// Room for the records getpwuid_r and getgrgid_r fill in.
constexpr std::size_t kRecordSize = 4096;

struct NameSlot {
    bool used = false;
    std::uint32_t id = 0;
    char name[kNameMax + 1] = "";
};

struct NameCache {
    NameSlot slots[kSlots];
    int last = 0;         // the slot found last: a directory's entries mostly share it
    int nextVictim = 0;   // slots are replaced in turn once all are used
};

using Lookup = bool (*)(std::uint32_t id, char* name);

bool LookUpUser(std::uint32_t uid, char* name) {
    thread_local char record[kRecordSize];
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(uid_t(uid), &entry, record, sizeof record, &found) != 0 || !found) return false;
    if (std::strlen(found->pw_name) > kNameMax || !found->pw_name[0]) return false;
    std::strcpy(name, found->pw_name);
    return true;
}

bool LookUpGroup(std::uint32_t gid, char* name) {
    thread_local char record[kRecordSize];
    struct group entry;
    struct group* found = nullptr;
    if (getgrgid_r(gid_t(gid), &entry, record, sizeof record, &found) != 0 || !found) return false;
    if (std::strlen(found->gr_name) > kNameMax || !found->gr_name[0]) return false;
    std::strcpy(name, found->gr_name);
    return true;
}

const char* NameOf(NameCache* cache, std::uint32_t id, Lookup lookup) {
    const NameSlot& recent = cache->slots[cache->last];
    if (recent.used && recent.id == id) return recent.name;
    for (int i = 0; i < kSlots; ++i) {
        if (cache->slots[i].used && cache->slots[i].id == id) {
            cache->last = i;
            return cache->slots[i].name;
        }
    }
    cache->last = cache->nextVictim;
    NameSlot& slot = cache->slots[cache->nextVictim];
    cache->nextVictim = (cache->nextVictim + 1) % kSlots;
    slot.used = true;
    slot.id = id;
    if (!lookup(id, slot.name)) std::snprintf(slot.name, sizeof slot.name, "%u", unsigned(id));
    return slot.name;
}

// Each loop's thread keeps its own names: no lock on a listing's path.
thread_local NameCache users;
thread_local NameCache groups;

} // namespace

const char* UserNameOf(std::uint32_t uid) { return NameOf(&users, uid, LookUpUser); }
const char* GroupNameOf(std::uint32_t gid) { return NameOf(&groups, gid, LookUpGroup); }
