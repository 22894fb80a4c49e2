/*
 * Escapes a name byte by byte in one pass, stopping at the first that does not fit.
 */
#include "commands/reply_text.h"

#include <cstdio>

const char* EchoedName(const char* name, char* out, std::size_t outSize) {
    std::size_t used = 0;
    for (; *name; ++name) {
        unsigned char c = static_cast<unsigned char>(*name);
        bool control = c < 0x20 || c == 0x7F;
        std::size_t need = control ? 4 : 1;
        // The 1 keeps room for the NUL: a newline, as \x0A, needs 5 free bytes.
        if (used + need + 1 > outSize) break;
        if (control)
            std::snprintf(out + used, 5, "\\x%02X", c);
        else
            out[used] = char(c);
        used += need;
    }
    if (outSize) out[used] = '\0';
    return out;
}
