// TYPE, MODE, STRU and PORT: each answers one line and, with the commands
// switch on, logs one line.
#include "transfer/params.h"

#include <arpa/inet.h>
#include <cstring>

#include "transfer/transfer.h"

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One "%d" conversion into a 16-bit value; null when no number is there.
const char* ScanInt16(const char* p, int16_t* out) {
    while (IsSpace(*p)) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!IsDigit(*p)) return nullptr;
    uint16_t value = 0;
    for (; IsDigit(*p); ++p) value = uint16_t(value * 10u + unsigned(*p - '0'));
    if (negative) value = uint16_t(0u - value);
    *out = int16_t(value);
    return p;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// The parameter's third character, or 0 when it is shorter.
char ThirdChar(const char* param) {
    if (!param[0] || !param[1]) return 0;
    return param[2];
}

// MODE and STRU: one letter is supported; it stores 0, any other letter
// changes nothing.  Both are logged with the letter sent.
void OneLetterParameter(Session* s, const char* param, char letter, int16_t* field,
                        const char* accepted, const char* refused, const char* verb) {
    if (RequireLogin(s)) return;
    if (Upper(param[0]) == letter) {
        *field = 0;
        Reply(s, accepted);
    } else {
        Reply(s, refused);
    }
    LogCommand(s, "%s %c", verb, param[0]);
}

} // namespace

bool ParsePortParameter(const char* text, PortNumbers* out) {
    int16_t v[6];
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ',') return false;
            ++p;
        }
        p = ScanInt16(p, &v[i]);
        if (!p) return false;
    }
    for (int i = 0; i < 4; ++i) out->h[i] = v[i];
    out->p1 = v[4];
    out->p2 = v[5];
    return true;
}

uint16_t PortOf(const PortNumbers& n) {
    return uint16_t(uint16_t(n.p1) * 256u + uint16_t(n.p2));
}

void CmdType(Session* s, char* param) {
    if (RequireLogin(s)) return;
    char first = param[0];
    char third = ThirdChar(param);
    switch (Upper(first)) {
    case 'A':
        switch (Upper(third)) {
        case 0:
        case 'N': s->type = 0; break;
        case 'T': s->type = 1; break;
        case 'C': s->type = 2; break;
        default: break;   // another format leaves the type as it was
        }
        Reply(s, "200 - Type is ASCII");
        break;
    case 'I':
        s->type = 5;
        Reply(s, "200 - Type is Image");
        break;
    default:
        Reply(s, "504 Only Image and ASCII are supported");
        break;
    }
    LogCommand(s, "TYPE %c %c", first, third ? third : 'N');
}

void CmdMode(Session* s, char* param) {
    OneLetterParameter(s, param, 'S', &s->mode, "200 - Mode is Stream",
                       "504 - Only Stream mode is supported", "MODE");
}

void CmdStru(Session* s, char* param) {
    OneLetterParameter(s, param, 'F', &s->structure, "200 - Structure is File",
                       "504 - Only structure allowed is File.", "STRU");
}

// A data address must be the client's own, at a port that is not a
// privileged one: otherwise the server could be made to connect anywhere
// (the FTP bounce attack).
void CmdPort(Session* s, char* param) {
    if (RequireLogin(s)) return;
    PortNumbers n;
    if (!ParsePortParameter(param, &n)) {
        Reply(s, "501 Syntax error - strange parameters to PORT command.");
        return;
    }
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(n.h[i] & 0xff);
    in_addr address;
    memcpy(&address.s_addr, bytes, 4);
    uint16_t port = PortOf(n);
    if (AddressFamily(s->peerAddr) != AF_INET || address.s_addr != s->peerAddr.v4.sin_addr.s_addr) {
        Reply(s, "504 PORT refused: address is not the client's own");
        return;
    }
    if (port < 1024) {
        Reply(s, "504 PORT refused: port below 1024");
        return;
    }
    s->dataAddr = SocketAddress{};
    s->dataAddr.v4.sin_family = AF_INET;
    s->dataAddr.v4.sin_addr = address;
    s->dataAddr.v4.sin_port = htons(port);
    Reply(s, "200 PORT command okay");
    LogCommand(s, "PORT %d.%d.%d.%d - %d (%d,%d)", n.h[0], n.h[1], n.h[2], n.h[3], int(port),
               n.p1, n.p2);
}
