// FEAT, OPTS, SYST, ALLO and the verbs left unimplemented.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "commands/handlers.h"
#include "commands/hash_option.h"
#include "transfer/transfer.h"

namespace {

enum class Offered : uint8_t {
    always,
    tls,    // only with a [tls] certificate
    hash,   // the text is the session's HashFeatureLine
    mlst,   // the text is the session's MlstFeatureLine
};

struct FeatureLine {
    const char* text;
    Offered when;
};

// The features in effect, one FEAT line each, between "211-Features:" and
// "211 End".
constexpr FeatureLine kFeatureLines[] = {
    {" AUTH TLS", Offered::tls},
    {" EPRT", Offered::always},
    {" EPSV", Offered::always},
    {nullptr, Offered::hash},
    {" MDTM", Offered::always},
    {" MFMT", Offered::always},
    {nullptr, Offered::mlst},
    {" PASV", Offered::always},
    {" PBSZ", Offered::tls},
    {" PROT", Offered::tls},
    {" REST STREAM", Offered::always},
    {" SIZE", Offered::always},
    {" TVFS", Offered::always},
    {" UTF8", Offered::always},
};

// The index of the known fact a text names, ignoring case; -1 for any other.
int KnownFact(const char* text, size_t length) {
    for (int k = 0; k < kMlstFactCount; ++k)
        if (strlen(kMlstFactNames[k]) == length && strncasecmp(kMlstFactNames[k], text, length) == 0)
            return k;
    return -1;
}

// " MLST type*;size*;...": every fact, '*' marking those the session shows.
const char* MlstFeatureLine(const Session* s, char* line, size_t size) {
    size_t used = size_t(snprintf(line, size, " MLST "));
    for (int k = 0; k < kMlstFactCount && used < size; ++k)
        used += size_t(snprintf(line + used, size - used, "%s%s;", kMlstFactNames[k],
                                (s->mlstFacts >> k) & 1 ? "*" : ""));
    return line;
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

// "OPTS MLST fact;fact;...": MLSD and MLST show the known facts given from
// now on (none without any); the reply names them, in their order.
void SelectMlstFacts(Session* s, const char* facts) {
    char reply[128] = "200 MLST OPTS";
    size_t used = strlen(reply);
    const char* separator = " ";
    uint8_t selected = 0;
    while (*facts) {
        size_t length = strcspn(facts, ";");
        int fact = KnownFact(facts, length);
        if (fact >= 0 && !((selected >> fact) & 1)) {
            selected = uint8_t(selected | 1u << fact);
            used += size_t(snprintf(reply + used, sizeof reply - used, "%s%s;", separator,
                                    kMlstFactNames[fact]));
            separator = "";
        }
        facts += length;
        if (*facts == ';') ++facts;
    }
    s->mlstFacts = selected;
    Reply(s, reply);
}

void SelectUtf8(Session* s, const char* rest) {
    if (strcasecmp(rest, "ON") == 0) {
        Reply(s, "200 Always in UTF8 mode.");
    } else {
        Reply(s, "501 Option not understood.");
    }
}

// The options OPTS knows: the command they are for, and its handler of the
// text after that word.
struct Option {
    const char* command;
    void (*select)(Session* s, const char* rest);
};

constexpr Option kOptions[] = {
    {"UTF8", SelectUtf8},
    {"MLST", SelectMlstFacts},
    {"HASH", SelectHashAlgorithm},
};

} // namespace

void CmdFeat(Session* s, char*) {
    Reply(s, "211-Features:");
    char made[64];
    for (const FeatureLine& line : kFeatureLines) {
        if (line.when == Offered::tls && !tlsServerContext) continue;
        if (line.when == Offered::hash) Reply(s, HashFeatureLine(s, made, sizeof made));
        else if (line.when == Offered::mlst) Reply(s, MlstFeatureLine(s, made, sizeof made));
        else Reply(s, line.text);
    }
    Reply(s, "211 End");
    LogCommand(s, "FEAT");
}

void CmdOpts(Session* s, char* param) {
    const Option* option = nullptr;
    const char* rest = nullptr;
    for (const Option& known : kOptions)
        if ((rest = AfterWord(param, known.command))) {
            option = &known;
            break;
        }
    if (option) {
        option->select(s, rest);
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
