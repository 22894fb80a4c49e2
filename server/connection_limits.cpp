// [limits] max_sessions and max_per_address, decided when a client is accepted.
#include <mutex>
#include <unordered_map>

#include "server/limits.h"

namespace {

// Sessions by client network (NetworkKey), only while max_per_address
// is set; an address leaves with its last session.  Every loop's sessions
// count here, under perAddressLock (held for the table alone).
std::mutex perAddressLock;
std::unordered_map<uint64_t, unsigned> perAddress;

// Counts one more session of the address; false when it has its maximum.
bool CountAddress(uint64_t address) {
    std::lock_guard<std::mutex> hold(perAddressLock);
    unsigned& count = perAddress[address];
    if (count >= limits.maxPerAddress) return false;
    ++count;
    return true;
}

// An IPv6 client counts by its /64: one client commonly holds all of it.
uint64_t AddressOf(const SessionNode* node) { return NetworkKey(node->session.peerAddr); }

} // namespace

bool AdmitConnection(SessionNode* node) {
    // The new session was counted when it was made, so it counts itself.
    if (limits.maxSessions && node->serverSessions > limits.maxSessions) {
        CloseOnLimit(node, "421 Too many connections, try later.", "max_sessions",
                     limits.maxSessions);
        return false;
    }
    if (!limits.maxPerAddress) return true;
    if (!CountAddress(AddressOf(node))) {
        CloseOnLimit(node, "421 Too many connections from your address.", "max_per_address",
                     limits.maxPerAddress);
        return false;
    }
    node->addressCounted = true;
    return true;
}

void ForgetConnection(SessionNode* node) {
    if (!node->addressCounted) return;
    node->addressCounted = false;
    std::lock_guard<std::mutex> hold(perAddressLock);
    auto it = perAddress.find(AddressOf(node));
    if (it == perAddress.end()) return;
    if (--it->second == 0) perAddress.erase(it);
}
