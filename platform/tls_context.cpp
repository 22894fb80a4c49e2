// The server's TLS context: certificate, key and the protocol settings every
// TLS socket of the program shares.
#include <cstdio>
#include <new>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/tls_internal.h"

namespace {

// Full sessions the server remembers for resumption by session id (TLS 1.2
// clients without tickets); the oldest goes when it is full.
constexpr long kSessionCacheSize = 8192;
// How long a session may be resumed: a data connection resumes its control
// connection's session, which may have been idle for hours.
constexpr long kSessionSeconds = 24 * 60 * 60;
// Sessions of this server and no other program sharing the library.
const unsigned char kDefaultSessionContext[] = "lodan";
// TLS 1.2: forward secret key exchange (ECDHE) and authenticated encryption
// (GCM, ChaCha20-Poly1305) only; no static RSA, no CBC, no finite-field DHE.
// Mozilla's "intermediate" profile, in its order; the client's order wins.
const char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// TLS 1.3: its three default suites, written out so that a system-wide
// OpenSSL configuration does not change them.
const char kTls13Ciphers[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
const char kGroups[] = "X25519:prime256v1:secp384r1";

// "what file: OpenSSL's reason" into error; always null.  file is never null.
TlsServerContext* Refuse(SSL_CTX* ctx, const char* what, const char* file, char* error,
                         std::size_t errorSize) {
    char reason[256] = "unknown error";
    unsigned long code = ERR_peek_last_error();
    if (code) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    if (error && errorSize)
        snprintf(error, errorSize, "%s%s%s: %s", what, *file ? " " : "", file, reason);
    SSL_CTX_free(ctx);
    return nullptr;
}

// False when OpenSSL refuses the versions, ciphers or groups.
bool ApplyProtocolSettings(SSL_CTX* ctx) {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 ||
        SSL_CTX_set_ciphersuites(ctx, kTls13Ciphers) != 1 ||
        SSL_CTX_set1_groups_list(ctx, kGroups) != 1)
        return false;
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // SSL_write takes what one record holds and may be handed the rest of a
    // buffer that moved (the callers' buffers shift after a partial send).
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(ctx, kSessionCacheSize);
    SSL_CTX_set_timeout(ctx, kSessionSeconds);
    SSL_CTX_set_session_id_context(ctx, kDefaultSessionContext, sizeof kDefaultSessionContext - 1);
    return true;
}

} // namespace

TlsServerContext* LoadTlsServerContext(const char* certificateFile, const char* keyFile,
                                       char* error, std::size_t errorSize) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return Refuse(ctx, "TLS cannot be set up", "", error, errorSize);
    if (!ApplyProtocolSettings(ctx) || !InstallTicketCallbacks(ctx))
        return Refuse(ctx, "TLS cannot be set up", "", error, errorSize);
    if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile) != 1)
        return Refuse(ctx, "cannot use the certificate", certificateFile, error, errorSize);
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1)
        return Refuse(ctx, "cannot use the key", keyFile, error, errorSize);
    if (SSL_CTX_check_private_key(ctx) != 1)
        return Refuse(ctx, "the key does not belong to the certificate, key", keyFile, error,
                      errorSize);
    TlsServerContext* context = new (std::nothrow) TlsServerContext{ctx};
    if (!context) return Refuse(ctx, "out of memory", "", error, errorSize);
    return context;
}

void FreeTlsServerContext(TlsServerContext* context) {
    if (!context) return;
    SSL_CTX_free(context->ctx);
    delete context;
}
