/*
 * Gives a benchmark client its clock, its option lookup, a blocking FTP control connection and
 * both ways of opening a data connection. open_session connects and logs in; start_transfer then
 * yields the data socket for one command, and data_final has to read the closing reply before the
 * next command goes out. Replies pass through the buffer in struct ctl, where ctl_reply takes one
 * final reply at a time and leaves later bytes for the next call. Deadlines are absolute times on
 * the now_s clock, so one value can span several calls.
 */
#define _GNU_SOURCE
#include "common.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Monotonic time does not jump when the wall clock is set, so differences and deadlines stay
   valid; the value means nothing as a date. */
uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

double now_s(void) { return (double)now_ns() / 1e9; }

const char *opt_s(int argc, char **argv, const char *key, const char *def) {
    size_t n = strlen(key);
    /* The first match wins, and the '=' test keeps key "up" from matching "up_local=x". The result
       points into argv, and "user=" yields an empty string, not def. */
    for (int i = 0; i < argc; ++i)
        if (strncmp(argv[i], key, n) == 0 && argv[i][n] == '=') return argv[i] + n + 1;
    return def;
}

long long opt_l(int argc, char **argv, const char *key, long long def) {
    const char *v = opt_s(argc, argv, key, NULL);
    /* def stands in only for an absent key: a value without leading digits, as in "noop=", gives
       0. */
    return v ? strtoll(v, NULL, 10) : def;
}

double opt_d(int argc, char **argv, const char *key, double def) {
    const char *v = opt_s(argc, argv, key, NULL);
    return v ? strtod(v, NULL) : def;
}

void raise_nofile(long want) {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
    if (r.rlim_max < (rlim_t)want) r.rlim_max = (rlim_t)want;   /* works as root */
    r.rlim_cur = r.rlim_max;
    /* An unprivileged process may not raise the hard limit, and the whole call then fails. The
       limits are read again and only the soft one is raised, up to the old hard limit. */
    if (setrlimit(RLIMIT_NOFILE, &r) != 0) {
        getrlimit(RLIMIT_NOFILE, &r);
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

void fail(const char *what) {
    fprintf(stderr, "ftpbench: %s%s%s\n", what, errno ? ": " : "", errno ? strerror(errno) : "");
    exit(2);
}

int wait_fd(int fd, short events, double deadline) {
    for (;;) {
        double left = deadline - now_s();
        if (left <= 0) return -1;
        struct pollfd p = {fd, events, 0};
        /* The cast rounds down, so 0.0004 s left would become 0 ms and spin; the added 1 makes it
           a real wait. After EINTR or a timeout the loop works out the remaining time afresh. */
        int r = poll(&p, 1, (int)(left * 1000) + 1);
        /* Errors and hangups count as ready too; the caller's next call on fd reports them. */
        if (r > 0) return 0;
        if (r < 0 && errno != EINTR) return -1;
    }
}

static struct sockaddr_in loopback(int port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, LOOPBACK, &a.sin_addr);
    return a;
}

int ctl_connect(struct ctl *c, int port, double deadline) {
    c->len = 0;
    c->last[0] = '\0';
    /* Cleared on each connect, so the passive mode has to be set after this call, as open_session
       does. */
    c->passive = 0;
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c->fd < 0) return -1;
    int on = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    struct sockaddr_in a = loopback(port);
    /* On Linux the send timeout also bounds a blocking connect. The extra second keeps a remainder
       under one second from becoming 0, which would mean no limit. */
    struct timeval tv = {(time_t)(deadline - now_s()) + 1, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(c->fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(c->fd);
        c->fd = -1;
        return -1;
    }
    return 0;
}

/* Length of the first final reply line in the buffer (through its LF), with
 * the continuation lines before it; 0 when none is complete. */
static int final_line(const char *buf, int len, int *code, int *start) {
    int line = 0;
    for (int i = 0; i < len; ++i) {
        if (buf[i] != '\n') continue;
        const char *p = buf + line;
        /* Four characters before the LF make p[0] to p[3] part of this line. With "230-Hi\r\n230
           Ok\r\n" the first line fails on the '-', then line is 8 and the LF at 15 gives start 8,
           code 230 and length 16. */
        if (i - line >= 4 && p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' &&
            p[2] >= '0' && p[2] <= '9' && p[3] == ' ') {
            *code = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
            *start = line;
            return i + 1;
        }
        line = i + 1;
    }
    return 0;
}

int ctl_buffered(const struct ctl *c) {
    int code, start;
    return final_line(c->buf, c->len, &code, &start) > 0;
}

int ctl_reply(struct ctl *c, double deadline) {
    for (;;) {
        int code, start;
        int n = final_line(c->buf, c->len, &code, &start);
        if (n > 0) {
            int l = n - start;
            /* An overlong line is cut to 511 bytes. A shorter one keeps its CR LF, so messages
               that print last add no newline. */
            if (l > (int)sizeof c->last - 1) l = (int)sizeof c->last - 1;
            memcpy(c->last, c->buf + start, (size_t)l);
            c->last[l] = '\0';
            /* One recv may bring both the 150 and the 226; what follows the taken reply moves to
               the front for the next call. */
            memmove(c->buf, c->buf + n, (size_t)(c->len - n));
            c->len -= n;
            return code;
        }
        /* This also keeps the recv length above 0: a zero-length recv returns 0 and would look
           like the end of the connection. */
        if (c->len == (int)sizeof c->buf) c->len = 0;   /* an endless line: drop it */
        if (wait_fd(c->fd, POLLIN, deadline) != 0) return -1;
        ssize_t r = recv(c->fd, c->buf + c->len, sizeof c->buf - (size_t)c->len, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return -1;
        }
        c->len += (int)r;
    }
}

static int send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        /* With MSG_NOSIGNAL a peer that has gone gives an error return here instead of a SIGPIPE
           that ends the process. */
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

static int vsend(struct ctl *c, const char *fmt, va_list ap) {
    char line[1024];
    int n = vsnprintf(line, sizeof line - 2, fmt, ap);
    /* Two bytes are held back for CR LF, so text of up to 1021 characters fits. Longer text is
       refused with nothing sent, as a cut command would still be a valid line. */
    if (n < 0 || n >= (int)sizeof line - 2) return -1;
    line[n++] = '\r';
    line[n++] = '\n';
    return send_all(c->fd, line, (size_t)n);
}

int ctl_send(struct ctl *c, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsend(c, fmt, ap);
    va_end(ap);
    return r;
}

int ctl_cmd(struct ctl *c, double deadline, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsend(c, fmt, ap);
    va_end(ap);
    return r == 0 ? ctl_reply(c, deadline) : -1;
}

int ctl_login(struct ctl *c, const char *user, const char *pass, double deadline) {
    /* The greeting comes unasked and must be read first, or every later command would get the
       reply of the one before. */
    if (ctl_reply(c, deadline) != 220) return -1;
    int code = ctl_cmd(c, deadline, "USER %s", user);
    /* The server wants no password for this user, so PASS is skipped. */
    if (code == 230) return 0;
    if (code != 331) return -1;
    return ctl_cmd(c, deadline, "PASS %s", pass) == 230 ? 0 : -1;
}

void ctl_quit(struct ctl *c, double deadline) {
    if (c->fd < 0) return;
    ctl_cmd(c, deadline, "QUIT");
    close(c->fd);
    /* Marks the connection closed, so a second ctl_quit returns at once and cannot close a reused
       descriptor. */
    c->fd = -1;
}

int data_listen(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    /* Port 0 lets the kernel pick a free port, which getsockname reads back below. */
    struct sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (struct sockaddr *)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int data_port(struct ctl *c, int port, double deadline) {
    /* The port travels as high and low byte: 50000 is sent as 195,80, since 195 * 256 + 80 =
       50000. */
    int code = ctl_cmd(c, deadline, "PORT 127,0,0,1,%d,%d", port >> 8, port & 255);
    return code >= 200 && code < 300 ? 0 : -1;
}

int data_accept(struct ctl *c, int lfd, int *got_prelim, double deadline) {
    *got_prelim = 0;
    for (;;) {
        /* Until the 1xx reply has come, a reply is watched for: a refusal
         * (425, 550) means no connection will come.  After it, the final
         * reply may arrive before the data is read and is left for later. */
        int watch_ctl = !*got_prelim;
        /* A reply already in the buffer has left the socket, so poll would not report it; it goes
           straight to ctl_reply below. */
        if (watch_ctl && !ctl_buffered(c)) {
            struct pollfd p[2] = {{lfd, POLLIN, 0}, {c->fd, POLLIN, 0}};
            double left = deadline - now_s();
            if (left <= 0) return -1;
            int r = poll(p, 2, (int)(left * 1000) + 1);
            if (r < 0 && errno != EINTR) return -1;
            if (r <= 0) continue;
            /* The connection can arrive before the 1xx reply is read. *got_prelim then stays 0 and
               data_final reads both replies. */
            if (p[0].revents & POLLIN) break;
        } else if (!watch_ctl) {
            if (wait_fd(lfd, POLLIN, deadline) != 0) return -1;
            break;
        }
        int code = ctl_reply(c, deadline);
        if (code < 100 || code >= 200) {
            fprintf(stderr, "ftpbench: transfer refused: %s", c->last);
            return -1;
        }
        *got_prelim = 1;
    }
    return accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
}

int data_final(struct ctl *c, int got_prelim, double deadline) {
    int code = ctl_reply(c, deadline);
    /* The 1xx reply is still unread, so it is taken first and the final one after it. */
    if (!got_prelim) {
        if (code < 100 || code >= 200) return -1;
        code = ctl_reply(c, deadline);
    }
    if (code < 200 || code >= 300) {
        fprintf(stderr, "ftpbench: transfer ended with: %s", c->last);
        return -1;
    }
    return 0;
}

int passive_port(const char *reply) {
    unsigned h[6];
    const char *p = strchr(reply, '(');
    if (!p) return -1;
    if (!strncmp(reply, "229", 3)) {   /* (|||port|), any delimiter */
        char d = p[1];
        unsigned port;
        char end;
        /* For "(|||50000|)" d is '|', and sscanf must read both 50000 and the closing '|'. The
           tests run left to right and stop at a terminating NUL, so a short reply is not read past
           its end. */
        if (!d || p[2] != d || p[3] != d || sscanf(p + 4, "%u%c", &port, &end) != 2 || end != d ||
            port == 0 || port > 65535)
            return -1;
        return (int)port;
    }
    if (sscanf(p + 1, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6 ||
        h[4] > 255 || h[5] > 255)
        return -1;
    /* The last two numbers are the port bytes: 195,80 gives 195 << 8 | 80 = 50000. */
    return (int)(h[4] << 8 | h[5]);
}

int passive_kind(const char *value) {
    if (!value || !strcmp(value, "0")) return 0;
    if (!strcmp(value, "1") || !strcasecmp(value, "pasv")) return 'P';
    if (!strcasecmp(value, "epsv")) return 'E';
    return -1;
}

int data_passive(struct ctl *c, double deadline) {
    int code = ctl_cmd(c, deadline, c->passive == 'E' ? "EPSV" : "PASV");
    /* The text is parsed only when the code fits the command sent, 229 for EPSV and 227 for PASV. */
    int port = code == (c->passive == 'E' ? 229 : 227) ? passive_port(c->last) : -1;
    if (port < 0) {
        fprintf(stderr, "ftpbench: passive mode refused: %s", c->last);
        return -1;
    }
    /* The announced address is not followed: everything here is loopback. */
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a = loopback(port);
    struct timeval tv = {(time_t)(deadline - now_s()) + 1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Connects, logs in and sets TYPE I; exits on failure. */
void open_session(struct ctl *c, int argc, char **argv, double deadline) {
    int port = (int)opt_l(argc, argv, "port", 0);
    int passive = passive_kind(opt_s(argc, argv, "passive", NULL));
    if (passive < 0) fail("passive= takes pasv, epsv or 0");
    if (ctl_connect(c, port, deadline) != 0) fail("connect");
    c->passive = (char)passive;
    if (ctl_login(c, opt_s(argc, argv, "user", "lodanbench"), opt_s(argc, argv, "pass", ""),
                  deadline) != 0) {
        fprintf(stderr, "ftpbench: login refused: %s", c->last);
        exit(2);
    }
    /* Any 2xx code passes; a failed exchange gives -1, and -1 / 100 is 0, so it ends here too. */
    if (ctl_cmd(c, deadline, "TYPE I") / 100 != 2) fail("TYPE I");
}

/* The passive data connection is made before the command is sent, as
 * clients do; the command's 1xx reply is then awaited on the control
 * connection. */
static int start_passive(struct ctl *c, const char *command, int *prelim, double deadline) {
    int fd = data_passive(c, deadline);
    if (fd < 0) fail("no passive data connection");
    /* The command goes through "%s" so that a percent sign in a file name is not taken as a
       format. */
    int code = ctl_send(c, "%s", command) == 0 ? ctl_reply(c, deadline) : -1;
    if (code < 100 || code >= 200) {
        fprintf(stderr, "ftpbench: transfer refused: %s", c->last);
        fail("transfer refused");
    }
    *prelim = 1;
    return fd;
}

/* PORT (or PASV/EPSV), the command, the data connection: the data socket;
 * exits on failure. */
int start_transfer(struct ctl *c, const char *command, int *prelim, double deadline) {
    if (c->passive) return start_passive(c, command, prelim, deadline);
    int dport;
    /* The listener must exist before PORT and the command are sent, as the server may connect at
       once. */
    int lfd = data_listen(&dport);
    if (lfd < 0) fail("data listen");
    if (data_port(c, dport, deadline) != 0) fail("PORT refused");
    if (ctl_send(c, "%s", command) != 0) fail("send command");
    int fd = data_accept(c, lfd, prelim, deadline);
    /* The listener serves a single transfer and the next one gets a new port. The returned socket
       belongs to the caller, who closes it. */
    close(lfd);
    if (fd < 0) fail("no data connection");
    return fd;
}
