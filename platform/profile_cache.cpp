#include "platform/profile_cache.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "platform/profile_text.h"

using profile_text::Stamp;

namespace {

// name in upper case into out (reused, so that a lookup allocates nothing
// once it has grown).
const std::string& Folded(std::string_view name, std::string& out) {
    out.assign(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

} // namespace

ParsedProfile::ParsedProfile(std::string text, bool readable)
    : text_(std::move(text)), readable_(readable) {
    if (!readable_) return;
    Section* current = nullptr;
    std::string folded;
    for (std::string_view line : profile_text::Lines(text_)) {
        std::string_view name, key, value;
        if (profile_text::SectionHeader(line, name)) {
            current = &sections_[Folded(name, folded)];
        } else if (current && profile_text::KeyLine(line, key, value)) {
            current->values.emplace(Folded(key, folded), value);   // the first line wins
            current->keys.push_back(key);
        }
    }
}

const ParsedProfile::Section* ParsedProfile::FindSection(const char* section) const {
    thread_local std::string folded;
    auto it = sections_.find(Folded(section, folded));
    return it == sections_.end() ? nullptr : &it->second;
}

bool ParsedProfile::Find(const char* section, const char* key, std::string_view& value) const {
    const Section* s = FindSection(section);
    if (!s) return false;
    thread_local std::string folded;
    auto it = s->values.find(Folded(key, folded));
    if (it == s->values.end()) return false;
    value = it->second;
    return true;
}

const std::vector<std::string_view>* ParsedProfile::Keys(const char* section) const {
    const Section* s = FindSection(section);
    return s ? &s->keys : nullptr;
}

namespace {

// The last read, of one file (the process reads one profile).
struct CachedRead {
    std::string file;
    Stamp stamp;
    bool trusted = false;   // read kRacySeconds or more after the file's last change
    std::shared_ptr<const ParsedProfile> parsed;
};
std::mutex cacheLock;   // held to copy or swap the entry, never across a read
CachedRead cached;
std::atomic<unsigned long> reads{0}, parses{0};

time_t CoarseNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);   // the clock that stamps files
    return now.tv_sec;
}

// A read is trusted when the file had not changed for kRacySeconds before
// it began: a later change then has other times than the ones read.
bool Settled(const Stamp& stamp, time_t readStart) {
    return stamp.changed.tv_sec + kRacySeconds < readStart &&
           stamp.modified.tv_sec + kRacySeconds < readStart;
}

// Reads the file; the text is parsed unless it is that of known.
std::shared_ptr<const ParsedProfile> ReadAndParse(const char* file,
                                                  const std::shared_ptr<const ParsedProfile>& known,
                                                  CachedRead& read) {
    reads.fetch_add(1, std::memory_order_relaxed);
    time_t start = CoarseNow();
    std::string text;
    bool readable = profile_text::ReadProfileFile(file, text, &read.stamp);
    read.file = file;
    read.trusted = readable && Settled(read.stamp, start);
    if (readable && known && known->Readable() && known->Text() == text) {
        read.parsed = known;   // the same text: the parse in hand serves
    } else {
        parses.fetch_add(1, std::memory_order_relaxed);
        read.parsed = std::make_shared<const ParsedProfile>(std::move(text), readable);
    }
    return read.parsed;
}

} // namespace

std::shared_ptr<const ParsedProfile> CurrentProfile(const char* file) {
    Stamp now;
    bool stamped = profile_text::StampOf(file, now);
    std::shared_ptr<const ParsedProfile> known;
    {
        std::lock_guard<std::mutex> hold(cacheLock);
        if (cached.file == file && cached.parsed) {
            bool same = stamped && SameStamp(cached.stamp, now);
            if (same && cached.trusted) return cached.parsed;
            known = cached.parsed;
        }
    }
    // Parsed outside the lock: another thread's PASS never waits for it.  Two
    // threads that both find the change parse it both, once each.
    CachedRead read;
    std::shared_ptr<const ParsedProfile> parsed = ReadAndParse(file, known, read);
    if (!stamped || !read.parsed->Readable()) return parsed;   // not kept: nothing to compare
    std::lock_guard<std::mutex> hold(cacheLock);
    cached = std::move(read);
    return parsed;
}

unsigned long ProfileCacheReads() { return reads.load(std::memory_order_relaxed); }
unsigned long ProfileCacheParses() { return parses.load(std::memory_order_relaxed); }
