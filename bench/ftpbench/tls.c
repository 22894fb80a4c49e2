/* The FTPS figures: AUTH TLS, PBSZ 0, PROT P, then RETR or STOR over a
 * protected passive data connection, and logins with AUTH TLS at many
 * clients at once (a thread per client).  Blocking sockets with time
 * limits.  Data connections resume the control connection's TLS session,
 * as servers that require it (vsftpd's require_ssl_reuse, LODAN's
 * require_reuse) expect.  tls=1.2 or 1.3 (default) fixes the protocol,
 * cipher= the cipher suite, so that both servers run the same one. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common.h"
#include "modes.h"

/* Measures FTPS downloads, uploads and login rates. A transfer mode opens a logged-in control
   connection, starts a protected data connection, moves the bytes, ends TLS on the data side and
   then reads the final reply on the control side; a failure on the way ends the process. The login
   mode instead counts failures and goes on, with one SSL_CTX shared by its threads and a control
   connection per thread. Commands and replies go through t_cmd and t_reply, which use TLS as soon
   as the connection's ssl is set. */
#define CHUNK (1 << 20)
/* Limit per worker: later login cycles still count but are not timed. */
#define MAX_SAMPLES (1 << 16)

/* A control connection that turns to TLS after AUTH TLS. */
struct tctl {
    int fd;
    SSL *ssl;
    /* Bytes received but not yet taken as reply lines; buf is not NUL-terminated. */
    int len;
    char buf[8192];
    /* The latest final reply without its CRLF, read by passive_port and by error messages; the
       next final reply overwrites it. */
    char last[512];
};

static SSL_CTX *client_context(int argc, char **argv) {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) fail("SSL_CTX_new");
    /* Any tls= value other than 1.2 selects 1.3. Setting minimum and maximum to the same version
       makes the handshake fail rather than settle on another one. */
    int version = strcmp(opt_s(argc, argv, "tls", "1.3"), "1.2") == 0 ? TLS1_2_VERSION
                                                                       : TLS1_3_VERSION;
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    const char *cipher = opt_s(argc, argv, "cipher", NULL);
    /* OpenSSL keeps TLS 1.3 suites apart from the older cipher list, so the call must match the
       version; both return 0 when the name is of no use. */
    if (cipher && !(version == TLS1_3_VERSION ? SSL_CTX_set_ciphersuites(ctx, cipher)
                                              : SSL_CTX_set_cipher_list(ctx, cipher)))
        fail("cipher= names no usable cipher");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, NULL);   /* the bench's self-signed certificate */
    return ctx;
}

static void set_timeouts(int fd, double seconds) {
    /* Drops the fraction and adds a second: 0.5 gives 1 and 10 gives 11. A result of 0 would turn
       the time limit off. */
    struct timeval tv = {(time_t)seconds + 1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

static int connect_loopback(int port, double timeout) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, LOOPBACK, &a.sin_addr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    /* Set before connect, because on Linux the send limit also bounds the connection attempt. */
    set_timeouts(fd, timeout);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static int t_recv(struct tctl *c) {
    /* A full buffer without a complete line counts as failure, as do a closed connection and a
       timeout. */
    int room = (int)sizeof c->buf - c->len;
    if (room <= 0) return -1;
    int n = c->ssl ? SSL_read(c->ssl, c->buf + c->len, room)
                   : (int)recv(c->fd, c->buf + c->len, (size_t)room, 0);
    if (n <= 0) return -1;
    c->len += n;
    return 0;
}

/* The code of the next final reply line ("NNN text"), or -1. */
static int t_reply(struct tctl *c) {
    for (;;) {
        char *end = memmem(c->buf, (size_t)c->len, "\r\n", 2);
        if (!end) {
            if (t_recv(c) != 0) return -1;
            continue;
        }
        int n = (int)(end - c->buf) + 2;
        /* Six bytes are the shortest final line: three digits, a space and CRLF. "230-Welcome" has
           a hyphen at index 3, so lines of a multi-line reply are skipped until "230 ok". */
        int final = n >= 6 && c->buf[0] >= '1' && c->buf[0] <= '5' && c->buf[3] == ' ';
        if (final) snprintf(c->last, sizeof c->last, "%.*s", n - 2, c->buf);
        /* Bytes after the line stay for the next call, since a 150 and a 226 can arrive in one
           read. */
        memmove(c->buf, c->buf + n, (size_t)(c->len - n));
        c->len -= n;
        if (final) return atoi(c->last);
    }
}

/* Sends one command and returns the code of its first final line, or -1. For RETR and STOR that is
   the 1xx reply, so the caller must call t_reply again for the completion code. */
static int t_cmd(struct tctl *c, const char *fmt, ...) {
    char line[600];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 2, fmt, ap);
    va_end(ap);
    /* A command that did not fit in 597 characters is refused rather than sent cut short; the two
       bytes held back take the CRLF, which overwrites the terminator. */
    if (n < 0 || n >= (int)sizeof line - 2) return -1;
    memcpy(line + n, "\r\n", 2);
    n += 2;
    int sent = c->ssl ? SSL_write(c->ssl, line, n) : (int)send(c->fd, line, (size_t)n, MSG_NOSIGNAL);
    return sent == n ? t_reply(c) : -1;
}

/* Also cleans up after a t_login that failed halfway. SSL_set_fd leaves the socket with the
   caller, so SSL_free does not close it, and SSL_shutdown needs it still open. */
static void t_close(struct tctl *c) {
    if (c->ssl) {
        SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
    }
    if (c->fd >= 0) close(c->fd);
    c->ssl = NULL;
    c->fd = -1;
}

/* Greeting, AUTH TLS and the handshake, USER, PASS: 0 when logged in. */
static int t_login(struct tctl *c, SSL_CTX *ctx, int port, const char *user, const char *pass,
                   double timeout) {
    memset(c, 0, sizeof *c);
    c->fd = connect_loopback(port, timeout);
    /* The greeting is read first; otherwise its 220 would be taken for the answer to AUTH TLS. */
    if (c->fd < 0 || t_reply(c) != 220 || t_cmd(c, "AUTH TLS") != 234) return -1;
    /* From here t_cmd goes through TLS, so the user name and password are sent encrypted. On
       failure the socket and ssl are left for t_close. */
    c->ssl = SSL_new(ctx);
    if (!c->ssl || !SSL_set_fd(c->ssl, c->fd) || SSL_connect(c->ssl) != 1) return -1;
    int code = t_cmd(c, "USER %s", user);
    if (code == 230) return 0;   /* a user that needs no password */
    return code == 331 && t_cmd(c, "PASS %s", pass) == 230 ? 0 : -1;
}

/* A logged-in session with protected data connections in binary mode. */
static void open_tls_session(struct tctl *c, SSL_CTX *ctx, int argc, char **argv, double timeout) {
    if (t_login(c, ctx, (int)opt_l(argc, argv, "port", 0), opt_s(argc, argv, "user", "lodanbench"),
                opt_s(argc, argv, "pass", ""), timeout) != 0) {
        fprintf(stderr, "ftpbench: FTPS login failed: %s\n", c->last);
        ERR_print_errors_fp(stderr);
        exit(2);
    }
    /* Dividing by 100 accepts any 2xx code; the -1 of a lost connection gives 0 and is refused
       too. */
    if (t_cmd(c, "PBSZ 0") / 100 != 2 || t_cmd(c, "PROT P") / 100 != 2 ||
        t_cmd(c, "TYPE I") / 100 != 2)
        fail("PBSZ, PROT or TYPE refused");
}

/* PASV, the connection, the command, its 1xx reply and the handshake,
 * resuming the control connection's session: the data connection's SSL. */
static SSL *start_tls_transfer(struct tctl *c, SSL_CTX *ctx, const char *command, double timeout) {
    if (t_cmd(c, "PASV") != 227) fail("PASV refused");
    /* Must be read before the next command overwrites last. The connection is made before the
       command is sent, because a server may wait for it before giving its 1xx reply. */
    int port = passive_port(c->last);
    int fd = port > 0 ? connect_loopback(port, timeout) : -1;
    if (fd < 0) fail("passive connect");
    int code = t_cmd(c, "%s", command);
    if (code < 100 || code >= 200) {
        fprintf(stderr, "ftpbench: transfer refused: %s\n", c->last);
        exit(2);
    }
    SSL *d = SSL_new(ctx);
    /* Under TLS 1.3 session tickets arrive after the handshake; reading the replies since login
       has given OpenSSL the chance to take them in. This call adds a reference, released below
       once d holds its own. */
    SSL_SESSION *session = SSL_get1_session(c->ssl);
    if (!d || !SSL_set_fd(d, fd) || (session && !SSL_set_session(d, session)) ||
        SSL_connect(d) != 1) {
        ERR_print_errors_fp(stderr);
        fail("data connection handshake");
    }
    SSL_SESSION_free(session);
    return d;
}

/* Both close_notify alerts, so that neither side's close cuts data. */
static void end_tls_transfer(SSL *d) {
    /* The first call sends our alert and returns 0 if the peer's has not come yet; the second then
       waits for it. After a download that ended with the peer's alert, one call is enough. */
    if (SSL_shutdown(d) == 0) SSL_shutdown(d);
    /* Fetched before SSL_free, after which d can no longer be asked. */
    int fd = SSL_get_fd(d);
    SSL_free(d);
    close(fd);
}

/* What the data connection negotiated, for the result line. */
static void describe(SSL *d, char *out, size_t size) {
    snprintf(out, size, "reused=%d protocol=%s cipher=%s", SSL_session_reused(d),
             SSL_get_version(d), SSL_CIPHER_get_name(SSL_get_current_cipher(d)));
}

/* Uploads send it as it stands, all zeros; downloads overwrite it piece by piece. */
static char chunk[CHUNK];

int cmd_tls_retr(int argc, char **argv) {
    double timeout = opt_d(argc, argv, "timeout", 120);
    SSL_CTX *ctx = client_context(argc, argv);
    struct tctl c;
    open_tls_session(&c, ctx, argc, argv, timeout);
    char command[600];
    snprintf(command, sizeof command, "RETR %s", opt_s(argc, argv, "file", "big.bin"));
    /* The time covers PASV, the connection, the handshake and the final reply, but not the login. */
    double t0 = now_s();
    SSL *d = start_tls_transfer(&c, ctx, command, timeout);
    long long got = 0;
    int n;
    while ((n = SSL_read(d, chunk, CHUNK)) > 0) got += n;
    /* Just a received close_notify gives ZERO_RETURN; a bare end of connection or a timeout gives
       another error. This is asked before other SSL calls, since it depends on the result of the
       last read. */
    int clean = SSL_get_error(d, n) == SSL_ERROR_ZERO_RETURN;
    char negotiated[200];
    describe(d, negotiated, sizeof negotiated);
    end_tls_transfer(d);
    if (t_reply(&c) / 100 != 2) fail("RETR final reply");
    double t1 = now_s();
    /* The default of -1 turns the size check off; a missing close_notify still makes the mode
       return 3. */
    long long expect = opt_l(argc, argv, "expect", -1);
    if (!clean || (expect >= 0 && got != expect)) {
        fprintf(stderr, "ftpbench: RETR got %lld bytes%s, expected %lld\n", got,
                clean ? "" : " without close_notify", expect);
        return 3;
    }
    /* Megabytes of 1e6 bytes, not megabits: 1073741824 bytes in 2 s print as 536.9. */
    printf("tls_retr_mbps=%.1f bytes=%lld secs=%.3f %s\n", (double)got / (t1 - t0) / 1e6, got,
           t1 - t0, negotiated);
    t_cmd(&c, "QUIT");
    t_close(&c);
    SSL_CTX_free(ctx);
    return 0;
}

int cmd_tls_stor(int argc, char **argv) {
    double timeout = opt_d(argc, argv, "timeout", 120);
    long long bytes = opt_l(argc, argv, "bytes", 1LL << 30);
    SSL_CTX *ctx = client_context(argc, argv);
    struct tctl c;
    open_tls_session(&c, ctx, argc, argv, timeout);
    char command[600];
    snprintf(command, sizeof command, "STOR %s", opt_s(argc, argv, "file", "up.bin"));
    double t0 = now_s();
    SSL *d = start_tls_transfer(&c, ctx, command, timeout);
    for (long long left = bytes; left > 0;) {
        /* The cap at CHUNK also keeps the length within the int that SSL_write takes. */
        int want = left < CHUNK ? (int)left : CHUNK;
        int n = SSL_write(d, chunk, want);
        if (n <= 0) fail("STOR send");
        left -= n;
    }
    char negotiated[200];
    describe(d, negotiated, sizeof negotiated);
    /* The end of the data connection tells the server that the upload is complete, so it must come
       before the wait for the final reply. */
    end_tls_transfer(d);
    if (t_reply(&c) / 100 != 2) fail("STOR final reply");
    double t1 = now_s();
    printf("tls_stor_mbps=%.1f bytes=%lld secs=%.3f %s\n", (double)bytes / (t1 - t0) / 1e6, bytes,
           t1 - t0, negotiated);
    t_cmd(&c, "QUIT");
    t_close(&c);
    SSL_CTX_free(ctx);
    return 0;
}

/* -- logins with AUTH TLS ------------------------------------------------- */

struct login_worker {
    pthread_t thread;
    SSL_CTX *ctx;
    int port;
    const char *user, *pass;
    double until;
    long cycles, errors;
    int samples;
    /* 256 KiB per worker, so the default 64 clients take about 16 MiB from the heap. */
    float ms[MAX_SAMPLES];
};

static void *login_loop(void *arg) {
    struct login_worker *w = arg;
    /* Tested just between cycles: a login begun before the deadline runs to its end, so the total
       time can exceed secs=. */
    while (now_s() < w->until) {
        double t0 = now_s();
        struct tctl c;
        int ok = t_login(&c, w->ctx, w->port, w->user, w->pass, 10) == 0 && t_cmd(&c, "QUIT") == 221;
        t_close(&c);
        if (!ok) {
            ++w->errors;
            /* OpenSSL's error queue belongs to the thread; entries left from this failure could
               distort the result of a later SSL_get_error. */
            ERR_clear_error();
            continue;
        }
        ++w->cycles;
        if (w->samples < MAX_SAMPLES) w->ms[w->samples++] = (float)((now_s() - t0) * 1e3);
    }
    return NULL;
}

static int by_value(const void *a, const void *b) {
    float x = *(const float *)a, y = *(const float *)b;
    /* Gives -1, 0 or 1 by comparison; a difference such as 0.4 converted to int would make unequal
       times look equal. */
    return (x > y) - (x < y);
}

/* conc= clients, each logging in with AUTH TLS and quitting again and
 * again for secs= seconds: completed cycles per second and the p99 cycle. */
int cmd_tls_login(int argc, char **argv) {
    int conc = (int)opt_l(argc, argv, "conc", 64);
    double secs = opt_d(argc, argv, "secs", 2);
    SSL_CTX *ctx = client_context(argc, argv);
    struct login_worker *w = calloc((size_t)conc, sizeof *w);
    if (!w) fail("memory");
    double t0 = now_s();
    for (int i = 0; i < conc; ++i) {
        w[i] = (struct login_worker){.ctx = ctx, .port = (int)opt_l(argc, argv, "port", 0),
                                     .user = opt_s(argc, argv, "user", "lodanbench"),
                                     .pass = opt_s(argc, argv, "pass", ""), .until = t0 + secs};
        if (pthread_create(&w[i].thread, NULL, login_loop, &w[i]) != 0) fail("thread");
    }
    long cycles = 0, errors = 0, samples = 0;
    for (int i = 0; i < conc; ++i) {
        /* After the join the worker no longer writes its counters, so they are read without a
           lock. */
        pthread_join(w[i].thread, NULL);
        cycles += w[i].cycles;
        errors += w[i].errors;
        samples += w[i].samples;
    }
    /* Measured after the last join, so the rate includes the time of cycles that ran past the
       deadline. */
    double elapsed = now_s() - t0;
    /* Asks for one element when there are no samples, since malloc(0) may return NULL and look
       like a failure. */
    float *all = malloc((size_t)(samples ? samples : 1) * sizeof *all);
    if (!all) fail("memory");
    long k = 0;
    for (int i = 0; i < conc; ++i)
        for (int j = 0; j < w[i].samples; ++j) all[k++] = w[i].ms[j];
    qsort(all, (size_t)samples, sizeof *all, by_value);
    /* The p99 is read from the sorted times: 200 samples use index 198 and 64 use index 63, always
       below the count. Without samples it prints 0.00. */
    printf("login_cps=%.1f cycles=%ld errors=%ld p99_ms=%.2f\n", (double)cycles / elapsed, cycles,
           errors, samples ? all[(samples * 99) / 100] : 0.0);
    free(all);
    free(w);
    SSL_CTX_free(ctx);
    return 0;
}
