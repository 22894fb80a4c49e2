// [limits] max_sessions and max_per_address, decided when a client is accepted.
#include <unordered_map>

#include "server/limits.h"

namespace {

// Sessions by client address (network order), only while max_per_address
// is set; an address leaves with its last session.
std::unordered_map<uint64_t, unsigned> perAddress;

uint64_t AddressOf(const SessionNode* node) { return HostKey(node->session.peerAddr); }

} // namespace

bool AdmitConnection(SessionNode* node) {
    // The new session is in the list already, so it counts itself.
    if (limits.maxSessions && sessionCount > limits.maxSessions) {
        CloseOnLimit(node, "421 Too many connections, try later.", "max_sessions",
                     limits.maxSessions);
        return false;
    }
    if (!limits.maxPerAddress) return true;
    unsigned& count = perAddress[AddressOf(node)];
    if (count >= limits.maxPerAddress) {
        CloseOnLimit(node, "421 Too many connections from your address.", "max_per_address",
                     limits.maxPerAddress);
        return false;
    }
    ++count;
    node->addressCounted = true;
    return true;
}

void ForgetConnection(SessionNode* node) {
    if (!node->addressCounted) return;
    node->addressCounted = false;
    auto it = perAddress.find(AddressOf(node));
    if (it == perAddress.end()) return;
    if (--it->second == 0) perAddress.erase(it);
}
