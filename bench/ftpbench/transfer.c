/* The transfer figures: one loopback TCP stream, RETR, STOR and LIST in
 * active mode.  Blocking sockets with time limits; one transfer at a time. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common.h"
#include "modes.h"

/* The most one recv or send call is asked to move, and the size of the buffer below. */
#define CHUNK (1 << 20)

/* Shared by drain and pour, which is sound because a process runs one transfer at a time; the
   forked child in cmd_stream has its own copy. Static storage starts zeroed, so pour sends zero
   bytes unless drain has filled the buffer before. */
static char chunk[CHUNK];

static void set_timeouts(int fd, double seconds) {
    /* Fractions are cut off and a second added, so 0.5 gives 1 s and 120 gives 121 s. The result
       must not be zero, which would mean no limit at all. The limit holds for each blocking call,
       not for the whole transfer. */
    struct timeval tv = {(time_t)seconds + 1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

/* Reads until the peer closes; the byte count and, if wanted, the LFs. */
static long long drain(int fd, long long *lines) {
    long long total = 0;
    for (;;) {
        ssize_t n = recv(fd, chunk, CHUNK, 0);
        if (n < 0 && errno == EINTR) continue;
        /* An expired receive limit also ends here, as EAGAIN, and the bytes counted so far are
           dropped. */
        if (n < 0) return -1;
        if (n == 0) return total;
        total += n;
        /* Adds to the caller's count without resetting it, so the caller must zero it first. */
        if (lines)
            for (ssize_t i = 0; i < n; ++i) *lines += chunk[i] == '\n';
    }
}

static int pour(int fd, long long bytes) {
    while (bytes > 0) {
        size_t want = bytes < CHUNK ? (size_t)bytes : CHUNK;
        /* MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would kill the
           program. A short send is normal, and the loop goes on with what is left. */
        ssize_t n = send(fd, chunk, want, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        bytes -= n;
    }
    return 0;
}

int cmd_stream(int argc, char **argv) {
    long long bytes = opt_l(argc, argv, "bytes", 1LL << 30);
    double timeout = opt_d(argc, argv, "timeout", 120);
    int port;
    int lfd = data_listen(&port);
    if (lfd < 0) fail("listen");
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    /* The child is the sender. It leaves through _exit so that stdio buffers and exit handlers
       inherited from the parent do not run twice; its exit closes the socket, which gives the
       parent's drain its end of stream. */
    if (pid == 0) {
        struct ctl c;
        if (ctl_connect(&c, port, now_s() + timeout) != 0) _exit(1);
        set_timeouts(c.fd, timeout);
        _exit(pour(c.fd, bytes) == 0 ? 0 : 1);
    }
    double deadline = now_s() + timeout;
    if (wait_fd(lfd, POLLIN, deadline) != 0) fail("stream accept");
    int fd = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
    set_timeouts(fd, timeout);
    /* The clock starts after the accept, so fork and connection set-up stay out of the figure. */
    double t0 = now_s();
    long long got = drain(fd, NULL);
    double t1 = now_s();
    int status = 0;
    waitpid(pid, &status, 0);
    /* Also catches a failed drain, whose -1 differs from the size asked for. */
    if (got != bytes) fail("stream lost bytes");
    /* The rate is in millions of bytes per second: 1073741824 bytes in 0.5 s print as 2147.5. */
    printf("stream_mbps=%.1f bytes=%lld secs=%.3f\n", (double)got / (t1 - t0) / 1e6, got, t1 - t0);
    return 0;
}

int cmd_retr(int argc, char **argv) {
    double timeout = opt_d(argc, argv, "timeout", 120);
    double deadline = now_s() + timeout;
    struct ctl c;
    open_session(&c, argc, argv, deadline);
    char command[600];
    snprintf(command, sizeof command, "RETR %s", opt_s(argc, argv, "file", "big.bin"));
    /* Unlike cmd_stream, the time includes the command, the opening of the data connection and the
       final reply. */
    double t0 = now_s();
    int prelim;
    int fd = start_transfer(&c, command, &prelim, deadline);
    set_timeouts(fd, timeout);
    long long got = drain(fd, NULL);
    close(fd);
    if (data_final(&c, prelim, deadline) != 0) fail("RETR final reply");
    double t1 = now_s();
    ctl_quit(&c, deadline);
    /* Without the option the value is -1 and the size check is skipped. */
    long long expect = opt_l(argc, argv, "expect", -1);
    if (expect >= 0 && got != expect) {
        fprintf(stderr, "ftpbench: RETR got %lld bytes, expected %lld\n", got, expect);
        return 3;
    }
    printf("retr_mbps=%.1f bytes=%lld secs=%.3f\n", (double)got / (t1 - t0) / 1e6, got, t1 - t0);
    return 0;
}

int cmd_stor(int argc, char **argv) {
    double timeout = opt_d(argc, argv, "timeout", 120);
    double deadline = now_s() + timeout;
    long long bytes = opt_l(argc, argv, "bytes", 1LL << 30);
    struct ctl c;
    open_session(&c, argc, argv, deadline);
    char command[600];
    snprintf(command, sizeof command, "STOR %s", opt_s(argc, argv, "file", "up.bin"));
    double t0 = now_s();
    int prelim;
    int fd = start_transfer(&c, command, &prelim, deadline);
    set_timeouts(fd, timeout);
    if (pour(fd, bytes) != 0) fail("STOR send");
    /* In stream mode closing the data connection marks the end of the file, so this must come
       before the wait for the final reply. */
    close(fd);
    if (data_final(&c, prelim, deadline) != 0) fail("STOR final reply");
    double t1 = now_s();
    ctl_quit(&c, deadline);
    printf("stor_mbps=%.1f bytes=%lld secs=%.3f\n", (double)bytes / (t1 - t0) / 1e6, bytes, t1 - t0);
    return 0;
}

int cmd_list(int argc, char **argv) {
    double timeout = opt_d(argc, argv, "timeout", 60);
    double deadline = now_s() + timeout;
    int reps = (int)opt_l(argc, argv, "reps", 5);
    const char *cwd = opt_s(argc, argv, "cwd", NULL);
    const char *arg = opt_s(argc, argv, "arg", NULL);
    struct ctl c;
    open_session(&c, argc, argv, deadline);
    if (cwd && ctl_cmd(&c, deadline, "CWD %s", cwd) / 100 != 2) fail("CWD refused");
    char command[600];
    /* Without an argument the format has no conversion, and the null arg is ignored. */
    snprintf(command, sizeof command, arg ? "LIST %s" : "LIST", arg);
    printf("list_ms=");
    long long lines = 0, bytes = 0;
    /* Once the deadline has passed no new round starts, so fewer than reps times may be printed. */
    for (int i = 0; i < reps && now_s() < deadline; ++i) {
        double t0 = now_s();
        int prelim;
        int fd = start_transfer(&c, command, &prelim, deadline);
        set_timeouts(fd, timeout);
        /* drain adds to the count, so each round starts from zero; the totals printed at the end
           are the last round's. */
        lines = 0;
        bytes = drain(fd, &lines);
        close(fd);
        if (data_final(&c, prelim, deadline) != 0) fail("LIST final reply");
        printf("%s%.3f", i ? "," : "", (now_s() - t0) * 1e3);
    }
    printf(" lines=%lld bytes=%lld\n", lines, bytes);
    ctl_quit(&c, deadline);
    return 0;
}
