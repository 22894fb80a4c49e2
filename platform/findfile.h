#pragma once

#include <cstdint>

#include <dirent.h>

#include "platform/pathutil.h"

struct FindEntry {
    unsigned attrib;                      // kAttrib* bits (pathutil.h)
    int year, month, day, hour, minute;   // modification time, local; month 1-12
    std::uint64_t size;
    char name[256];                       // as stored, case kept
    // The status behind the listing lines of the extensions: st_mode (type
    // and permission bits), link count, owner, group, and the modification
    // time in seconds since the epoch (UTC).
    unsigned mode;
    std::uint32_t links;
    std::uint32_t uid, gid;
    std::int64_t mtime;
};

// Directory search in the manner of find-first/find-next. The pattern is an
// optional directory part ('/'-separated, relative to the current directory
// or absolute; none means ".") and a last component with wildcards
// (wildcard.h). Normal and read-only files are always found; directories only
// with kAttribDirectory in the mask, hidden entries only with kAttribHidden.
// "." and ".." are found when they match. A last component without wildcards
// names one entry (so "sub" yields the directory sub itself, not its
// contents). Entries come in readdir order; entries whose stat fails are
// skipped.
// A search pattern divided: the directory part ("." when there is none, "/"
// for a pattern in the root) and the last component.
struct SearchPattern {
    char dir[kPathMax];
    char leaf[kPathMax];
};
// False when the pattern is null or too long.
bool SplitSearchPattern(const char* given, SearchPattern* out);

// How far a bounded step of a search got: found (Entry() holds a match),
// end (no more matches, or the directory cannot be read), later (the entries
// the step could read did not match: the next step goes on), unavailable
// (the directory could not be opened for lack of descriptors or memory).
enum class FindStep { found, end, later, unavailable };

class FindFile {
public:
    FindFile() = default;
    ~FindFile();
    FindFile(const FindFile&) = delete;
    FindFile& operator=(const FindFile&) = delete;

    // Starts a search (closing any earlier one); true when a first entry was found.
    bool First(const char* given, unsigned attribMask);
    // Moves to the next entry; false when there is none (the search stays usable for Close).
    bool Next();
    // The same with the directory given as a PathAt and the last component
    // apart, reading at most *entriesLeft directory entries, the
    // count going down by those read, so that no step takes long in a huge
    // directory.
    FindStep First(const PathAt& directory, const char* leafPattern, unsigned attribMask,
                   int* entriesLeft);
    FindStep Next(int* entriesLeft);
    // The entry found by the last successful First or Next.
    const FindEntry& Entry() const { return entry; }
    // With keep, a search of a confined directory (PathAt.confined) shows a
    // symbolic link whose target lies outside the directory's root as the
    // link itself (type S_IFLNK in mode), not with its target's status; a
    // link that stays inside shows its target as ever.  Set before First;
    // the root text must outlive the search.
    void KeepLinksInside(bool keep) { keepLinksInside = keep; }
    // The errno with which the last First could not open its directory
    // (ENOTDIR: it names a file); 0 when it opened.
    int OpenError() const { return openError; }
    // Ends the search and releases the directory; safe to call twice.
    void Close();

private:
    bool Take(int dirFd, const char* name);
    bool Status(int dirFd, const char* name, struct stat* st) const;

    DIR* dir = nullptr;
    int openError = 0;
    bool keepLinksInside = false;
    bool confineLinks = false;        // keepLinksInside, and the search is confined
    const char* linkRoot = nullptr;   // the root its links must stay in
    unsigned mask = 0;
    char pattern[kPathMax] = {};
    const char* leaf = pattern;  // the last component
    FindEntry entry = {};
};

// The entry of what the name at names (symbolic links followed), with the
// kernel's path of it in fullPath: the entry's name is its last component.
// False when it does not exist, cannot be resolved (confined: lies outside),
// or its path does not fit fullSize.
bool DescribePath(const PathAt& at, FindEntry* entry, char* fullPath, std::size_t fullSize);
