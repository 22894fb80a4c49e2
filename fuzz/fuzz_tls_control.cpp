// The control path after AUTH TLS: the input is what a client sends once
// its control connection speaks TLS.  A session registered like an accepted
// one gets "AUTH TLS" in plain text over a socket pair, answers 234, and an
// in-process OpenSSL client completes the handshake with it; then the input
// goes through TLS, followed by the client's close_notify, while the real
// message loop delivers the notifications.  Checked: the handshake
// completes, every reply is a whole line with a three-digit code, and the
// session always comes to its end (no stall, no spin).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_session.h"
#include "fuzz/fuzz_tree.h"
#include "platform/msgloop.h"
#include "platform/tls.h"
#include "platform/winsock.h"
#include "commands/commands.h"
#include "server/lodan_view.h"
#include "server/session.h"
#include "users/users.h"

namespace {

constexpr int kRounds = 20000;
constexpr int kHandshakeRounds = 2000;

// A self-signed ECDSA certificate and its key, written as PEM files.
void WriteCertificate(const std::string& certFile, const std::string& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) abort();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    if (!X509_sign(cert, key, EVP_sha256())) abort();
    FILE* c = fopen(certFile.c_str(), "w");
    FILE* k = fopen(keyFile.c_str(), "w");
    if (!c || !k || !PEM_write_X509(c, cert) ||
        !PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr))
        abort();
    fclose(c);
    fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
}

SSL_CTX* ClientContext() {
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (!c) abort();
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        return c;
    }();
    return ctx;
}

CLodanView* SetUp() {
    static CLodanView* view = [] {
        signal(SIGPIPE, SIG_IGN);
        fuzzsession::WriteProfile();
        // Loaded before the privileges go: the key stays readable by root only.
        const std::string& root = fuzztree::Root();
        std::string cert = root + "/tls-cert.pem", key = root + "/tls-key.pem";
        WriteCertificate(cert, key);
        char error[300];
        tlsServerContext = LoadTlsServerContext(cert.c_str(), key.c_str(), error, sizeof error);
        if (!tlsServerContext) {
            fprintf(stderr, "certificate: %s\n", error);
            abort();
        }
        CLodanView* v = fuzzsession::StartServer();
        extensions = 1;   // passive mode, FEAT: what FTPS clients use
        return v;
    }();
    return view;
}

void DrainPlain(int fd, std::string& out) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
}

void DrainTls(SSL* ssl, std::string& out) {
    char buf[16384];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
}

// The plain part: greeting, AUTH TLS, its 234.  False when it never came.
bool RequestTls(int fd) {
    static const char kAuth[] = "AUTH TLS\r\n";
    if (write(fd, kAuth, sizeof kAuth - 1) != ssize_t(sizeof kAuth - 1)) abort();
    std::string plain;
    for (int round = 0; round < kHandshakeRounds && FirstSession(); ++round) {
        DrainPlain(fd, plain);
        if (plain.find("\r\n234 ") != std::string::npos) return true;
        msgloop::Pump();
    }
    fprintf(stderr, "no 234; replies so far:\n%s\n", plain.c_str());
    return false;
}

bool Handshake(SSL* ssl) {
    for (int round = 0; round < kHandshakeRounds && FirstSession(); ++round) {
        int r = SSL_do_handshake(ssl);
        if (r == 1) return true;
        int e = SSL_get_error(ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
        msgloop::Pump();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CLodanView* view = SetUp();
    int client = fuzzsession::OpenSession(view);

    SSL* ssl = SSL_new(ClientContext());
    if (!ssl || !SSL_set_fd(ssl, client)) abort();
    SSL_set_connect_state(ssl);
    if (!RequestTls(client) || !Handshake(ssl)) {
        fprintf(stderr, "the control connection did not turn to TLS\n");
        abort();
    }

    std::string replies;
    size_t written = 0;
    bool shut = false;
    for (int round = 0; round < kRounds && FirstSession(); ++round) {
        if (written < size) {
            int n = SSL_write(ssl, data + written, int(size - written < 16384 ? size - written
                                                                              : 16384));
            if (n > 0) written += size_t(n);
        }
        if (written == size && !shut) shut = SSL_shutdown(ssl) >= 0;
        DrainTls(ssl, replies);
        msgloop::Pump();
    }
    DrainTls(ssl, replies);
    if (FirstSession()) {   // the session stalled with all its input sent
        fprintf(stderr, "stalled; replies so far:\n%s\n", replies.c_str());
        abort();
    }
    SSL_free(ssl);
    close(client);
    for (int i = 0; i < 4; ++i) msgloop::Pump();   // notifications left for closed sockets
    fuzzsession::CheckReplies(replies);
    return 0;
}
