// HASH and OPTS HASH (draft-bryan-ftpext-hash): the digest of a whole file
// in the algorithm the session selected, computed by the digest pool one
// step at a time while the session reads no further command.
#include <cstdio>
#include <new>

#include "commands/digest_pool.h"
#include "commands/handlers.h"
#include "commands/hash_option.h"
#include "users/users.h"

namespace {

void ReleaseAfter(DigestJob* job, Session* s) {
    delete job;   // the file closes before the next command runs
    ReleaseInput(s);
}

// A step is done: the reply once the file is digested, else the next step.
// A session that ended meanwhile is not found; its job ends here.
void Stepped(DigestJob* job) {
    Session* s = FindHeldSession(job->ticket);
    if (!s) {
        delete job;
    } else if (job->failed) {
        Reply(s, "550 Could not compute the file's hash.");
        ReleaseAfter(job, s);
    } else if (job->finished) {
        ReplyFormat(s, "213 %s 0-%llu %s %s", HashAlgorithmName(job->algorithm),
                    static_cast<unsigned long long>(job->digested), job->hex, job->name);
        ReleaseAfter(job, s);
    } else {
        SubmitDigestStep(job);
    }
}

// Opens the file as RETR does (a file another session is writing is
// refused) and hands it to the pool; false when it cannot be digested.
bool StartDigest(Session* s, const char* name) {
    PathAt at;
    if (!SessionPath(s, name, &at) || !DigestPoolReady()) return false;
    auto* job = new (std::nothrow) DigestJob;
    if (!job) return false;
    if (!job->file.OpenRead(at).Ok() || !job->digest.Start(s->hashAlgorithm)) {
        delete job;
        return false;
    }
    job->algorithm = s->hashAlgorithm;
    EchoedName(name, job->name, sizeof job->name);
    job->stepped = Stepped;
    job->ticket = HoldInput(s);
    SubmitDigestStep(job);
    return true;
}

} // namespace

void CmdHash(Session* s, char* name) {
    if (RequireLogin(s)) return;
    if (!StartDigest(s, name)) Reply(s, "550 Could not get file hash.");
    LogCommand(s, "HASH %s", name);
}

void SelectHashAlgorithm(Session* s, const char* name) {
    if (!*name) {
        ReplyFormat(s, "200 %s", HashAlgorithmName(s->hashAlgorithm));
        return;
    }
    int algorithm = FindHashAlgorithm(name);
    if (algorithm < 0) {
        Reply(s, "504 Unknown algorithm.");
        return;
    }
    s->hashAlgorithm = int8_t(algorithm);
    ReplyFormat(s, "200 %s", HashAlgorithmName(algorithm));
}

const char* HashFeatureLine(const Session* s, char* out, size_t outSize) {
    size_t used = size_t(snprintf(out, outSize, " HASH"));
    for (int i = 0; i < kHashAlgorithmCount && used < outSize; ++i)
        used += size_t(snprintf(out + used, outSize - used, "%s%s%s", i ? ";" : " ",
                                HashAlgorithmName(i), i == s->hashAlgorithm ? "*" : ""));
    return out;
}
