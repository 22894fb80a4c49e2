/*
 * Tests what the account that serves files can do to the profile and the TLS key. Both paths are
 * gathered first, then each is put to EffectiveReach in turn. A file the account can change ends
 * the check with a refusal in the caller's buffer; one it can only read costs a warning line and
 * the loop goes on.
 */
#include "server/layout_check.h"

#include <cstdio>
#include <cstring>

#include "platform/account_names.h"
#include "platform/identity.h"
#include "platform/profile.h"

namespace {

struct Guarded {
    const char* what;   // "the profile", "the TLS key"
    char file[1024];
};

// The key's file: [tls] key, else the certificate (a PEM file holding both);
// empty without a certificate.
void KeyFile(char (&out)[1024]) {
    const char* profile = ProfileFileName();
    // A key that is present but empty falls back to the certificate just as an absent one does.
    if (!GetPrivateProfileValue("tls", "key", out, sizeof out, profile) || !out[0])
        GetPrivateProfileValue("tls", "certificate", out, sizeof out, profile);
}

} // namespace

bool LayoutSafe(const Account& profile, const Account& files, char* text, unsigned size) {
    Guarded guarded[2] = {{"the profile", ""}, {"the TLS key", ""}};
    snprintf(guarded[0].file, sizeof guarded[0].file, "%s", ProfileFileName());
    KeyFile(guarded[1].file);
    bool separate = profile.uid != files.uid;
    for (const Guarded& g : guarded) {
        // Without a key or certificate there is no path to test.
        if (!g.file[0]) continue;
        char through[1024] = "";
        Reach reach = EffectiveReach(g.file, through, sizeof through);
        if (reach == Reach::change) {
            snprintf(text, size,
                     "the account %s serves files and can change %s %s (through %s): make it "
                     "and its directories root's and not writable by %s (the file root:%s, "
                     "mode 0640), or name another account in [general] files_user",
                     files.name, g.what, g.file, through, files.name, GroupNameOf(profile.gid));
            // The first changeable file ends the loop, so a changeable profile hides the result
            // for the key. text is written on this path alone.
            return false;
        }
        if (reach == Reach::read && separate) {
            fprintf(stderr,
                    "lodan: warning: the account %s serves files and can read %s %s: make it "
                    "root:%s, mode 0640\n",
                    files.name, g.what, g.file, GroupNameOf(profile.gid));
        }
    }
    fflush(stderr);
    return true;
}
