// TYPE, MODE, STRU and PORT: each answers one line and, with the commands
// switch on, logs one line.  Also the reading of EPRT's parameter.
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

// The decimal field [p, end) of at most maxDigits digits; false when it is
// empty, longer or not all digits.
bool DecimalField(const char* p, const char* end, int maxDigits, unsigned long* out) {
    if (p == end || end - p > maxDigits) return false;
    unsigned long v = 0;
    for (; p < end; ++p) {
        if (!IsDigit(*p)) return false;
        v = v * 10 + unsigned(*p - '0');
    }
    *out = v;
    return true;
}

// A field of a parameter: the text [start, end).
struct Field {
    const char* start;
    const char* end;
};

// EPRT's three fields: the first character is the delimiter, which closes
// each field, the last one at the end of the text.
bool EprtFields(const char* text, Field (&f)[3]) {
    char d = text[0];
    if (d < 33 || d > 126) return false;
    const char* p = text + 1;
    for (Field& field : f) {
        field.start = p;
        p = strchr(p, d);
        if (!p) return false;
        field.end = p++;
    }
    return *p == '\0';
}

// An address literal of the family.
bool HostField(Field f, int family, SocketAddress* out) {
    char host[64];
    size_t length = size_t(f.end - f.start);
    if (length >= sizeof host) return false;
    memcpy(host, f.start, length);
    host[length] = '\0';
    return ParseAddress(host, out) && AddressFamily(*out) == family;
}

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
    case 'L':
        // With the extensions, TYPE L 8 (local bytes of 8 bits) is Image.
        if (extensions && third == '8' && !param[3]) {
            s->type = 5;
            Reply(s, "200 - Type is Image");
        } else {
            Reply(s, "504 Only Image and ASCII are supported");
        }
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

EprtParse ParseEprtParameter(const char* text, EprtParameter* out) {
    Field f[3];
    unsigned long protocol, port;
    if (!EprtFields(text, f) || !DecimalField(f[0].start, f[0].end, 5, &protocol))
        return EprtParse::malformed;
    if (protocol != 1 && protocol != 2) return EprtParse::unknownProtocol;
    SocketAddress address;
    if (!HostField(f[1], protocol == 1 ? AF_INET : AF_INET6, &address) ||
        !DecimalField(f[2].start, f[2].end, 5, &port) || port > 65535)
        return EprtParse::malformed;
    out->port = uint16_t(port);
    SetAddressPort(&address, out->port);
    out->address = address;
    return EprtParse::ok;
}
