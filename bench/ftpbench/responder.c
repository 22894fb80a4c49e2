/* A trivial FTP responder: fixed replies on one epoll loop, transfers from
 * and to memory, in active mode (PORT) or passive mode (PASV, EPSV).  It does no work of its own, so what the client measures
 * against it is the client's (and the loopback's) ceiling. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common.h"
#include "modes.h"

/* Sets up the listing and one listener per thread, then runs an epoll loop in each thread that
   accepts control connections and passes their input through readable to answer. A transfer runs
   inside answer, so it holds up the other connections of its thread until it ends. Connection
   state lives in conns, indexed by descriptor; a descriptor is registered with one thread's epoll
   instance, so the table needs no lock. The listing and the retr_ settings are written before the
   threads start and just read afterwards. */
#define CHUNK (1 << 20)
#define MAX_FDS 70000

struct rconn {
    /* Bytes of an unfinished command at the start of buf; they stay there until its line feed
       arrives. */
    int len;
    int passive;   /* the listener of PASV/EPSV for the next transfer, or -1 */
    /* Set by PORT and used when no passive listener is open. */
    struct sockaddr_in data;
    char buf[600];
};

static struct rconn *conns[MAX_FDS];
static char chunk[CHUNK];
static char *listing;
static size_t listing_len;
static long long retr_bytes;
static const char *retr_file;   /* sent with sendfile, as a server would; else memory */

static void reply(int fd, const char *text) { send(fd, text, strlen(text), MSG_NOSIGNAL); }

/* The slot is cleared before close: once the number is free, another thread's accept may receive
   it and store its own entry, which a later clearing would wipe out. */
static void hang_up(int fd) {
    if (conns[fd]->passive >= 0) close(conns[fd]->passive);
    free(conns[fd]);
    conns[fd] = NULL;
    close(fd);
}

static void make_listing(long lines) {
    const size_t line_len = 96;   /* longer than any line below */
    /* A line takes 68 bytes while i is below 100000, so the default 10000 lines make a 680000-byte
       listing. The extra byte holds sprintf's last terminator, which listing_len leaves out. */
    listing = malloc((size_t)lines * line_len + 1);
    if (!listing) fail("listing");
    for (long i = 0; i < lines; ++i)
        listing_len += (size_t)sprintf(listing + listing_len,
                                       "-rw-r--r--    1 0        0 %15d Jan 01 00:00 f%05ld.txt\r\n",
                                       0, i);
}

static int parse_port(const char *p, struct sockaddr_in *a) {
    unsigned h[6];
    if (sscanf(p, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6) return -1;
    memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]);
    a->sin_port = htons((uint16_t)(h[4] << 8 | h[5]));
    return 0;
}

/* A listener on 127.0.0.1 with an ephemeral port for the next transfer,
 * announced in the 227 or 229 reply. */
static void open_passive(int fd, struct rconn *c, int extended) {
    /* A repeated PASV or EPSV replaces a listener that no transfer has used, which would otherwise
       stay open. */
    if (c->passive >= 0) close(c->passive);
    int port;
    c->passive = data_listen(&port);
    /* Port 51210 is announced as 200,10 in the 227 reply and as (|||51210|) in the 229 reply. */
    char text[80];
    if (c->passive < 0)
        snprintf(text, sizeof text, "425 no listener\r\n");
    else if (extended)
        snprintf(text, sizeof text, "229 ok (|||%d|)\r\n", port);
    else
        snprintf(text, sizeof text, "227 ok (127,0,0,1,%d,%d)\r\n", port >> 8, port & 255);
    reply(fd, text);
}

/* The data connection: accepted on the passive listener (within 60 s), or
 * made to the PORT address; -1 when none. */
static int data_connection(struct rconn *c) {
    if (c->passive >= 0) {
        int l = c->passive;
        /* Cleared at once because a listener serves one transfer; it is closed below whether or
           not a client came, and hang_up must not close it again. */
        c->passive = -1;
        int d = wait_fd(l, POLLIN, now_s() + 60) == 0 ? accept4(l, NULL, NULL, SOCK_CLOEXEC) : -1;
        close(l);
        return d;
    }
    int d = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d >= 0 && connect(d, (struct sockaddr *)&c->data, sizeof c->data) != 0) {
        close(d);
        d = -1;
    }
    return d;
}

/* Runs one transfer to completion on a blocking data connection. */
static void transfer(int fd, struct rconn *c, char kind) {
    int d = data_connection(c);
    if (d < 0) {
        reply(fd, "425 no data connection\r\n");
        return;
    }
    /* Limits each blocking send or receive to 60 s, so a stalled client ends its transfer instead
       of holding the thread for good. */
    struct timeval tv = {60, 0};
    setsockopt(d, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(d, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    reply(fd, "150 ok\r\n");
    /* When the file cannot be opened, file stays -1 and RETR falls back to sending retr_bytes from
       memory. */
    int file = kind == 'R' && retr_file ? open(retr_file, O_RDONLY | O_CLOEXEC) : -1;
    if (file >= 0) {
        off_t at = 0;
        /* sendfile advances at by itself; 0 at the end of the file and -1 on an error both end the
           loop. */
        while (sendfile(d, file, &at, CHUNK) > 0) {
        }
        close(file);
    } else if (kind == 'R') {
        for (long long left = retr_bytes; left > 0;) {
            /* The last piece is cut to what is left: 1.5 MiB goes out as at most 1048576 bytes,
               then the rest, and a short send lowers left by just what was taken. */
            ssize_t n = send(d, chunk, left < CHUNK ? (size_t)left : CHUNK, MSG_NOSIGNAL);
            if (n <= 0) break;
            left -= n;
        }
    } else if (kind == 'L') {
        for (size_t sent = 0; sent < listing_len;) {
            ssize_t n = send(d, listing + sent, listing_len - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += (size_t)n;
        }
    } else {
        /* An upload has no announced length; the client's close ends it, and the data is thrown
           away. */
        while (recv(d, chunk, CHUNK, 0) > 0) {
        }
    }
    /* The close marks the end of the data for the client, so it comes before the final reply. */
    close(d);
    reply(fd, "226 ok\r\n");
}

/* Answers one command line; false when the session ended. */
static int answer(int fd, struct rconn *c, char *line) {
    /* Clearing bit 0x20 turns lower case into upper case ('r' 0x72 becomes 'R' 0x52), so "cwd /x"
       gives "CWD". At most four letters are copied, which leaves the fifth byte as terminator. */
    char verb[5] = {0};
    for (int i = 0; i < 4 && line[i] && line[i] != ' '; ++i)
        verb[i] = (char)(line[i] & ~0x20);
    if (!strcmp(verb, "USER")) reply(fd, "331 ok\r\n");
    else if (!strcmp(verb, "PASS")) reply(fd, "230 ok\r\n");
    else if (!strcmp(verb, "NOOP") || !strcmp(verb, "TYPE")) reply(fd, "200 ok\r\n");
    else if (!strcmp(verb, "CWD")) reply(fd, "250 ok\r\n");
    else if (!strcmp(verb, "PASV")) open_passive(fd, c, 0);
    else if (!strcmp(verb, "EPSV")) open_passive(fd, c, 1);
    else if (!strcmp(verb, "PORT"))
        reply(fd, parse_port(line + 5, &c->data) == 0 ? "200 ok\r\n" : "501 bad\r\n");
    else if (!strcmp(verb, "RETR")) transfer(fd, c, 'R');
    else if (!strcmp(verb, "STOR")) transfer(fd, c, 'S');
    else if (!strcmp(verb, "LIST")) transfer(fd, c, 'L');
    else if (!strcmp(verb, "QUIT")) {
        reply(fd, "221 bye\r\n");
        return 0;
    } else reply(fd, "500 ?\r\n");
    return 1;
}

/* Does one recv and answers all complete lines in the buffer. Epoll is level-triggered here, so
   input left in the socket is reported again. */
static void readable(int fd) {
    struct rconn *c = conns[fd];
    /* One byte is held back for the terminator that strchr needs below. */
    ssize_t n = recv(fd, c->buf + c->len, sizeof c->buf - 1 - (size_t)c->len, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        hang_up(fd);
        return;
    }
    c->len += (int)n;
    c->buf[c->len] = '\0';
    char *start = c->buf, *lf;
    while ((lf = strchr(start, '\n'))) {
        *lf = '\0';
        if (lf > start && lf[-1] == '\r') lf[-1] = '\0';
        /* hang_up frees c, so nothing may touch the connection after it. */
        if (!answer(fd, c, start)) {
            hang_up(fd);
            return;
        }
        start = lf + 1;
    }
    /* Keeps the incomplete tail: after "NOOP\r\nUS" (8 bytes) start is at 6, so len becomes 2 and
       "US" moves to the front. */
    c->len = (int)(c->buf + c->len - start);
    memmove(c->buf, start, (size_t)c->len);
    /* Drops 599 bytes without a line feed; with no room left, the next recv would ask for 0 bytes,
       return 0 and look like a closed connection. */
    if (c->len >= (int)sizeof c->buf - 1) c->len = 0;
}

static void accept_all(int ep, int lfd) {
    /* Accepts until the non-blocking listener has nothing left, so one event can bring in many
       clients. */
    for (;;) {
        int fd = accept4(lfd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (fd >= MAX_FDS || !(conns[fd] = calloc(1, sizeof(struct rconn)))) {
            close(fd);
            continue;
        }
        /* calloc left 0 here, which is a valid descriptor that hang_up would close. */
        conns[fd]->passive = -1;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        struct epoll_event ev = {.events = EPOLLIN, .data.fd = fd};
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        reply(fd, "220 ready\r\n");
    }
}

struct server {
    pthread_t thread;
    int lfd;
    double stop;
};

static void *serve_loop(void *arg) {
    struct server *s = arg;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = s->lfd};
    epoll_ctl(ep, EPOLL_CTL_ADD, s->lfd, &ev);
    while (now_s() < s->stop) {
        struct epoll_event got[256];
        /* Wakes after at most a second, so an idle loop still notices the stop time; a failed wait
           returns -1 and skips the for loop. */
        int n = epoll_wait(ep, got, 256, 1000);
        for (int i = 0; i < n; ++i) {
            int fd = got[i].data.fd;
            if (fd == s->lfd) accept_all(ep, s->lfd);
            else if (conns[fd]) readable(fd);
        }
    }
    return NULL;
}

/* One listener per thread on the same port (SO_REUSEPORT spreads the
 * connections), each thread with its own epoll loop. */
static int listener(int port) {
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(lfd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, LOOPBACK, &a.sin_addr);
    if (bind(lfd, (struct sockaddr *)&a, sizeof a) != 0 || listen(lfd, 4096) != 0) fail("listen");
    return lfd;
}

int cmd_serve(int argc, char **argv) {
    raise_nofile(65536);
    retr_bytes = opt_l(argc, argv, "retr_bytes", 1LL << 30);
    retr_file = opt_s(argc, argv, "retr_file", NULL);
    make_listing((long)opt_l(argc, argv, "list_lines", 10000));
    int port = (int)opt_l(argc, argv, "port", 0);
    int threads = (int)opt_l(argc, argv, "threads", 1);
    /* The upper limit is the size of s below; a value out of range means one thread. */
    if (threads < 1 || threads > 64) threads = 1;
    struct server s[64];
    double stop = now_s() + opt_d(argc, argv, "lifetime", 7200);
    /* All listeners are bound before a thread starts, so a failing bind ends the program before
       any client is served. */
    for (int i = 0; i < threads; ++i) {
        s[i].lfd = listener(port);
        s[i].stop = stop;
    }
    for (int i = 1; i < threads; ++i)
        if (pthread_create(&s[i].thread, NULL, serve_loop, &s[i]) != 0) fail("thread");
    /* The calling thread runs the first loop itself, so threads=1 creates no thread. The joins
       keep s, which lives on this stack, valid until the others finish. */
    serve_loop(&s[0]);
    for (int i = 1; i < threads; ++i) pthread_join(s[i].thread, NULL);
    return 0;
}
