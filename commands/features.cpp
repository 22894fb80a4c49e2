// FEAT, OPTS, SYST, ALLO and the verbs left unimplemented.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "commands/handlers.h"

namespace {

struct FeatureLine {
    const char* text;
    bool tls;   // only with a [tls] certificate
};

// The features in effect, one FEAT line each, between "211-Features:" and
// "211 End".
constexpr FeatureLine kFeatureLines[] = {
    {" AUTH TLS", true},
    {" EPRT", false},
    {" EPSV", false},
    {" MDTM", false},
    {" MLST type*;size*;modify*;perm*;UNIX.mode*;", false},
    {" PASV", false},
    {" PBSZ", true},
    {" PROT", true},
    {" REST STREAM", false},
    {" SIZE", false},
    {" TVFS", false},
    {" UTF8", false},
};

// The facts MLSD and MLST know, as OPTS MLST names them back.
const char* const kMlstFacts[] = {"type", "size", "modify", "perm", "UNIX.mode"};

// The known fact a text names, ignoring case; null for any other.
const char* KnownFact(const char* text, size_t length) {
    for (const char* fact : kMlstFacts)
        if (strlen(fact) == length && strncasecmp(fact, text, length) == 0) return fact;
    return nullptr;
}

// The word at text (up to a blank) when it equals word, ignoring case: the
// text after it and its blanks; null otherwise.
const char* AfterWord(const char* text, const char* word) {
    size_t n = strlen(word);
    if (strncasecmp(text, word, n) != 0 || (text[n] && text[n] != ' ')) return nullptr;
    text += n;
    while (*text == ' ') ++text;
    return text;
}

// "OPTS MLST fact;fact;...": the known facts given, in their order.
void SelectMlstFacts(Session* s, const char* facts) {
    char reply[128] = "200 MLST OPTS";
    size_t used = strlen(reply);
    const char* separator = " ";
    while (*facts) {
        size_t length = strcspn(facts, ";");
        const char* fact = KnownFact(facts, length);
        if (fact && used + strlen(separator) + strlen(fact) + 2 <= sizeof reply) {
            used += size_t(snprintf(reply + used, sizeof reply - used, "%s%s;", separator, fact));
            separator = "";
        }
        facts += length;
        if (*facts == ';') ++facts;
    }
    Reply(s, reply);
}

} // namespace

void CmdFeat(Session* s, char*) {
    Reply(s, "211-Features:");
    for (const FeatureLine& line : kFeatureLines)
        if (!line.tls || tlsServerContext) Reply(s, line.text);
    Reply(s, "211 End");
    LogCommand(s, "FEAT");
}

void CmdOpts(Session* s, char* param) {
    const char* rest;
    if ((rest = AfterWord(param, "UTF8")) && strcasecmp(rest, "ON") == 0) {
        Reply(s, "200 Always in UTF8 mode.");
    } else if ((rest = AfterWord(param, "MLST"))) {
        SelectMlstFacts(s, rest);
    } else {
        Reply(s, "501 Option not understood.");
    }
    LogCommand(s, "OPTS %s", param);
}

void CmdSyst(Session* s, char*) {
    Reply(s, "215 UNIX Type: L8");
    LogCommand(s, "SYST");
}

void CmdAllo(Session* s, char* param) {
    if (RequireLogin(s)) return;   // storage is a logged-in user's matter
    Reply(s, "202 No storage allocation necessary.");
    LogCommand(s, "ALLO%s%s", *param ? " " : "", param);
}

void CmdNotImplemented(Session* s, char*) { Reply(s, "502 Command not implemented."); }
