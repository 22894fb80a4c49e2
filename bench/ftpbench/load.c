/* The load figures, on one epoll loop: login cycles with C concurrent
 * clients (with list=1 each cycle also lists the home in passive mode),
 * sessions held idle after login, and NOOP round trips of busy clients
 * beside idle ones.  Every loop ends by count or by time. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common.h"
#include "modes.h"

enum role { ROLE_CYCLE, ROLE_IDLE, ROLE_BUSY };
enum state { S_FREE, S_CONNECT, S_GREET, S_USER, S_PASS, S_READY, S_NOOP, S_PASV, S_LIST,
             S_QUIT, S_CLOSING };

/* Epoll data of a session's data connection: its index with this bit. */
#define DATA_BIT 0x80000000u

struct sess {
    int fd;
    int dfd;            /* the passive data connection of a listing, or -1 */
    uint8_t role, state;
    uint8_t listed;     /* the listing's 226 came */
    uint16_t len;
    uint64_t t_cycle;   /* start of the login cycle */
    uint64_t t_step;    /* start of the connect, of the NOOP, of the closing wait */
    char buf[240];
};

struct samples {
    uint64_t *v;
    size_t n, cap;
};

struct engine {
    int ep, port;
    const char *user, *pass;
    int list;                 /* login cycles: 'P' or 'E' (PASV, EPSV) and a LIST */
    struct sess *s;
    int count;
    int running;              /* cycles restart and NOOPs repeat while set */
    uint64_t window_end;      /* cycles finished later are not counted */
    struct samples cycle, connect, noop;
    long errors, syn_retrans, ready, completed, dropped;
    uint64_t max_connect;
};

#define MAX_SAMPLES (16u << 20)
#define NS_PER_S 1000000000ull

static void sample(struct samples *s, uint64_t v) {
    if (s->n == s->cap) {
        if (s->cap >= MAX_SAMPLES) return;
        s->cap = s->cap ? s->cap * 2 : 65536;
        s->v = realloc(s->v, s->cap * sizeof *s->v);
        if (!s->v) fail("out of memory");
    }
    s->v[s->n++] = v;
}

static int by_value(const void *a, const void *b) {
    uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
    return x < y ? -1 : x > y;
}

/* The p-quantile (0..1) in nanoseconds; 0 without samples. */
static uint64_t quantile(struct samples *s, double p) {
    if (!s->n) return 0;
    qsort(s->v, s->n, sizeof *s->v, by_value);
    size_t i = (size_t)(p * (double)(s->n - 1) + 0.5);
    return s->v[i];
}

static void watch(struct engine *e, struct sess *s, uint32_t events, int op) {
    struct epoll_event ev = {.events = events, .data.u32 = (uint32_t)(s - e->s)};
    epoll_ctl(e->ep, op, s->fd, &ev);
}

static void drop(struct engine *e, struct sess *s) {
    if (s->fd >= 0) close(s->fd);   /* close also leaves the epoll set */
    if (s->dfd >= 0) close(s->dfd);
    s->fd = s->dfd = -1;
    s->state = S_FREE;
    s->len = 0;
}

static void start(struct engine *e, struct sess *s) {
    s->len = 0;
    s->t_cycle = s->t_step = now_ns();
    s->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s->fd < 0) {
        ++e->errors;
        s->state = S_FREE;
        return;
    }
    int on = 1;
    setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)e->port);
    inet_pton(AF_INET, LOOPBACK, &a.sin_addr);
    if (connect(s->fd, (struct sockaddr *)&a, sizeof a) != 0 && errno != EINPROGRESS) {
        ++e->errors;
        drop(e, s);
        return;
    }
    s->state = S_CONNECT;
    watch(e, s, EPOLLOUT, EPOLL_CTL_ADD);
}

static void failed(struct engine *e, struct sess *s) {
    ++e->errors;
    drop(e, s);
}

static void say(struct engine *e, struct sess *s, const char *line, int next) {
    size_t n = strlen(line);
    if (send(s->fd, line, n, MSG_NOSIGNAL) != (ssize_t)n) {
        failed(e, s);
        return;
    }
    s->state = (uint8_t)next;
}

static void say_login(struct engine *e, struct sess *s, const char *verb, const char *value, int next) {
    char line[256];
    snprintf(line, sizeof line, "%s %s\r\n", verb, value);
    say(e, s, line, next);
}

static void noop(struct engine *e, struct sess *s) {
    s->t_step = now_ns();
    say(e, s, "NOOP\r\n", S_NOOP);
}

static void logged_in(struct engine *e, struct sess *s) {
    if (s->role == ROLE_CYCLE && e->list) {
        say(e, s, e->list == 'E' ? "EPSV\r\n" : "PASV\r\n", S_PASV);
        return;
    }
    if (s->role == ROLE_CYCLE) {
        say(e, s, "QUIT\r\n", S_QUIT);
        return;
    }
    s->state = S_READY;
    ++e->ready;
    if (s->role == ROLE_BUSY && e->running) noop(e, s);
}

static void connected(struct engine *e, struct sess *s) {
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err) {
        failed(e, s);
        return;
    }
    uint64_t took = now_ns() - s->t_step;
    sample(&e->connect, took);
    if (took > e->max_connect) e->max_connect = took;
    struct tcp_info info;
    len = sizeof info;
    int retrans = getsockopt(s->fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_total_retrans;
    if (retrans || took > NS_PER_S * 9 / 10) ++e->syn_retrans;
    s->state = S_GREET;
    watch(e, s, EPOLLIN, EPOLL_CTL_MOD);
}

/* Connects the data connection to the port of the 227/229 reply line and
 * sends LIST; the listing is read as it comes (data_readable). */
static void list_passive(struct engine *e, struct sess *s, const char *line, int len) {
    char text[sizeof s->buf + 1];
    memcpy(text, line, (size_t)len);
    text[len] = '\0';
    int port = passive_port(text);
    s->dfd = port > 0 ? socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    if (s->dfd < 0) {
        failed(e, s);
        return;
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, LOOPBACK, &a.sin_addr);
    if (connect(s->dfd, (struct sockaddr *)&a, sizeof a) != 0 && errno != EINPROGRESS) {
        failed(e, s);
        return;
    }
    struct epoll_event ev = {.events = EPOLLIN, .data.u32 = (uint32_t)(s - e->s) | DATA_BIT};
    epoll_ctl(e->ep, EPOLL_CTL_ADD, s->dfd, &ev);
    s->listed = 0;
    say(e, s, "LIST\r\n", S_LIST);
}

/* The listing is done when both its 226 and the end of its data came. */
static void list_done(struct engine *e, struct sess *s) {
    if (s->listed && s->dfd < 0) say(e, s, "QUIT\r\n", S_QUIT);
}

static void data_readable(struct engine *e, struct sess *s) {
    static __thread char sink[65536];
    ssize_t n = recv(s->dfd, sink, sizeof sink, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n < 0) {
        failed(e, s);
        return;
    }
    if (n > 0) return;
    close(s->dfd);
    s->dfd = -1;
    list_done(e, s);
}

/* Whether a final reply line moves the session on in its state. */
static int expected(int state, int code) {
    switch (state) {
    case S_PASV: return code == 227 || code == 229;
    case S_LIST: return code == 150 || code == 125 || code == 226;
    case S_GREET: return code == 220;
    case S_USER: return code == 331 || code == 230;
    case S_PASS: return code == 230;
    case S_NOOP: return code == 200;
    case S_QUIT: return code == 221;
    default: return 0;
    }
}

/* One final reply line (len bytes at line) for the session's state. */
static void advance(struct engine *e, struct sess *s, int code, const char *line, int len) {
    if (!expected(s->state, code)) {
        if (s->state == S_READY) ++e->dropped;   /* an idle session was spoken to */
        failed(e, s);
        return;
    }
    uint64_t t = now_ns();
    if (s->state == S_GREET) {
        say_login(e, s, "USER", e->user, S_USER);
    } else if (s->state == S_USER && code == 331) {
        say_login(e, s, "PASS", e->pass, S_PASS);
    } else if (s->state == S_USER || s->state == S_PASS) {
        logged_in(e, s);
    } else if (s->state == S_PASV) {
        list_passive(e, s, line, len);
    } else if (s->state == S_LIST) {
        s->listed = code == 226;
        list_done(e, s);
    } else if (s->state == S_NOOP) {
        sample(&e->noop, t - s->t_step);
        if (e->running) noop(e, s);
        else s->state = S_READY;
    } else {   /* S_QUIT */
        if (t <= e->window_end) {
            ++e->completed;
            sample(&e->cycle, t - s->t_cycle);
        }
        s->state = S_CLOSING;   /* the server closes first: no TIME_WAIT here */
        s->t_step = t;
    }
}

static void readable(struct engine *e, struct sess *s) {
    ssize_t n = recv(s->fd, s->buf + s->len, sizeof s->buf - s->len, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        if (s->state == S_CLOSING) {
            drop(e, s);
        } else {
            if (s->state == S_READY) ++e->dropped;
            failed(e, s);
        }
        return;
    }
    s->len = (uint16_t)(s->len + n);
    int line = 0;
    for (int i = 0; i < s->len && s->fd >= 0; ++i) {
        if (s->buf[i] != '\n') continue;
        const char *p = s->buf + line;
        int final = i - line >= 4 && p[3] == ' ' && p[0] >= '1' && p[0] <= '5';
        int len = i + 1 - line;
        line = i + 1;
        if (final) advance(e, s, (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'), p, len);
    }
    if (s->fd < 0) return;
    memmove(s->buf, s->buf + line, (size_t)(s->len - line));
    s->len = (uint16_t)(s->len - line);
    if (s->len == sizeof s->buf) s->len = 0;   /* an endless line */
}

/* Handles what is ready, waiting at most timeout_ms. */
static void step(struct engine *e, int timeout_ms) {
    struct epoll_event ev[512];
    int n = epoll_wait(e->ep, ev, 512, timeout_ms);
    for (int i = 0; i < n; ++i) {
        uint32_t at = ev[i].data.u32;
        struct sess *s = &e->s[at & ~DATA_BIT];
        if (s->fd < 0) continue;
        if (at & DATA_BIT) {
            if (s->dfd >= 0) data_readable(e, s);
        } else if (s->state == S_CONNECT) {
            if (ev[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) connected(e, s);
        } else {
            readable(e, s);
        }
    }
}

static void engine_init(struct engine *e, int argc, char **argv, int count) {
    memset(e, 0, sizeof *e);
    e->ep = epoll_create1(EPOLL_CLOEXEC);
    e->port = (int)opt_l(argc, argv, "port", 0);
    e->user = opt_s(argc, argv, "user", "lodanbench");
    e->pass = opt_s(argc, argv, "pass", "");
    if (opt_l(argc, argv, "list", 0)) {
        e->list = passive_kind(opt_s(argc, argv, "passive", "pasv"));
        if (e->list <= 0) fail("list=1 takes passive=pasv or passive=epsv");
    }
    e->count = count;
    e->s = calloc((size_t)count, sizeof *e->s);
    if (e->ep < 0 || !e->s) fail("engine");
    for (int i = 0; i < count; ++i) e->s[i].fd = e->s[i].dfd = -1;
    e->window_end = UINT64_MAX;
}

static int busy_count(struct engine *e) {
    int n = 0;
    for (int i = 0; i < e->count; ++i) n += e->s[i].state != S_FREE && e->s[i].state != S_READY;
    return n;
}

/* Sessions whose server has not closed within a second after 221 are closed. */
static void reap(struct engine *e, uint64_t now) {
    for (int i = 0; i < e->count; ++i) {
        struct sess *s = &e->s[i];
        if (s->state == S_CLOSING && now - s->t_step > NS_PER_S) drop(e, s);
    }
}

/* Opens sessions [first, last) with at most inflight logins at once, each
 * retried after a failure, until all are logged in or the deadline. */
static void open_sessions(struct engine *e, int first, int last, int role, int inflight,
                          double deadline) {
    int next = first;
    long goal = e->ready + (last - first);
    while (e->ready < goal && now_s() < deadline) {
        int pending = 0;
        for (int i = first; i < next; ++i) {
            struct sess *s = &e->s[i];
            if (s->state == S_FREE) start(e, s);   /* a failed one tries again */
            pending += s->state != S_READY && s->state != S_FREE;
        }
        while (pending < inflight && next < last) {
            e->s[next].role = (uint8_t)role;
            start(e, &e->s[next++]);
            ++pending;
        }
        step(e, 10);
    }
}

/* Samples and counters of the workers, gathered into the first one. */
static void merge(struct engine *into, struct engine *from) {
    for (size_t i = 0; i < from->cycle.n; ++i) sample(&into->cycle, from->cycle.v[i]);
    for (size_t i = 0; i < from->noop.n; ++i) sample(&into->noop, from->noop.v[i]);
    into->completed += from->completed;
    into->errors += from->errors;
    into->syn_retrans += from->syn_retrans;
    into->dropped += from->dropped;
    if (from->max_connect > into->max_connect) into->max_connect = from->max_connect;
}

struct worker {
    pthread_t thread;
    struct engine e;
    double secs;
    pthread_barrier_t *go;   /* noop: all busy sessions logged in */
    long ops;   /* noop: round trips within the time */
    int ok;
};

/* Runs login cycles on every session of the worker for its time. */
static void *login_worker(void *arg) {
    struct worker *w = arg;
    struct engine *e = &w->e;
    e->running = 1;
    e->window_end = now_ns() + (uint64_t)(w->secs * 1e9);
    for (int i = 0; i < e->count; ++i) start(e, &e->s[i]);
    while (now_ns() < e->window_end) {
        step(e, 5);
        uint64_t t = now_ns();
        for (int i = 0; i < e->count; ++i)
            if (e->s[i].state == S_FREE && t < e->window_end) start(e, &e->s[i]);
        reap(e, t);
    }
    e->running = 0;
    double stop = now_s() + 5;
    while (busy_count(e) > 0 && now_s() < stop) {
        step(e, 5);
        reap(e, now_ns());
    }
    return NULL;
}

/* Shares count sessions among the threads; the workers, or exits. */
static struct worker *workers(int argc, char **argv, int count, int *threads) {
    int n = (int)opt_l(argc, argv, "threads", 1);
    if (n < 1) n = 1;
    if (n > count) n = count;
    struct worker *w = calloc((size_t)n, sizeof *w);
    if (!w) fail("out of memory");
    raise_nofile(count + 1024);
    for (int i = 0; i < n; ++i) {
        int share = count / n + (i < count % n);
        engine_init(&w[i].e, argc, argv, share);
        w[i].secs = opt_d(argc, argv, "secs", 3);
    }
    *threads = n;
    return w;
}

static void run_workers(struct worker *w, int n, void *(*fn)(void *)) {
    for (int i = 1; i < n; ++i)
        if (pthread_create(&w[i].thread, NULL, fn, &w[i]) != 0) fail("thread");
    fn(&w[0]);
    for (int i = 1; i < n; ++i) {
        pthread_join(w[i].thread, NULL);
        merge(&w[0].e, &w[i].e);
    }
}

int cmd_login(int argc, char **argv) {
    int conc = (int)opt_l(argc, argv, "conc", 1);
    int n;
    struct worker *w = workers(argc, argv, conc, &n);
    run_workers(w, n, login_worker);
    struct engine *e = &w[0].e;
    printf("login_cps=%.1f cycles=%ld p50_ms=%.3f p99_ms=%.3f max_ms=%.3f max_connect_ms=%.3f "
           "syn_retrans=%ld errors=%ld threads=%d list=%d\n",
           (double)e->completed / w[0].secs, e->completed, quantile(&e->cycle, 0.5) / 1e6,
           quantile(&e->cycle, 0.99) / 1e6, quantile(&e->cycle, 1.0) / 1e6, e->max_connect / 1e6,
           e->syn_retrans, e->errors, n, e->list != 0);
    return 0;
}

/* Waits for a line or end of input on stdin, or the time limit, while
 * noticing sessions that the server closes. */
static void hold(struct engine *e, double limit) {
    double stop = now_s() + limit;
    int ep_in = fileno(stdin);
    while (now_s() < stop) {
        struct pollfd p[2] = {{ep_in, POLLIN, 0}, {e->ep, POLLIN, 0}};
        if (poll(p, 2, 100) > 0) {
            if (p[0].revents) return;
            if (p[1].revents) step(e, 0);
        }
    }
}

int cmd_idle(int argc, char **argv) {
    int n = (int)opt_l(argc, argv, "n", 1000);
    struct engine e;
    raise_nofile(n + 256);
    engine_init(&e, argc, argv, n);
    double t0 = now_s();
    open_sessions(&e, 0, n, ROLE_IDLE, (int)opt_l(argc, argv, "inflight", 64),
                  t0 + opt_d(argc, argv, "timeout", 300));
    printf("idle_ready=%ld errors=%ld secs=%.3f\n", e.ready, e.errors, now_s() - t0);
    fflush(stdout);
    hold(&e, opt_d(argc, argv, "hold", 600));
    printf("idle_dropped=%ld\n", e.dropped);
    return e.ready == n ? 0 : 3;
}

/* Logs in the worker's busy sessions, waits for the others, then runs
 * NOOP round trips on them for its time. */
static void *noop_worker(void *arg) {
    struct worker *w = arg;
    struct engine *e = &w->e;
    open_sessions(e, 0, e->count, ROLE_BUSY, 64, now_s() + 60);
    w->ok = e->ready == e->count;
    pthread_barrier_wait(w->go);
    e->running = 1;
    for (int i = 0; i < e->count; ++i)
        if (e->s[i].state == S_READY) noop(e, &e->s[i]);
    uint64_t end = now_ns() + (uint64_t)(w->secs * 1e9);
    while (now_ns() < end) step(e, 5);
    e->running = 0;
    w->ops = (long)e->noop.n;
    double stop = now_s() + 2;
    while (busy_count(e) > 0 && now_s() < stop) step(e, 5);
    return NULL;
}

int cmd_noop(int argc, char **argv) {
    int idle = (int)opt_l(argc, argv, "idle", 1000);
    int busy = (int)opt_l(argc, argv, "busy", 16);
    raise_nofile(idle + busy + 1024);
    struct engine holder;
    engine_init(&holder, argc, argv, idle);
    double deadline = now_s() + opt_d(argc, argv, "timeout", 300);
    open_sessions(&holder, 0, idle, ROLE_IDLE, (int)opt_l(argc, argv, "inflight", 64), deadline);
    if (holder.ready != idle) {
        fprintf(stderr, "ftpbench: only %ld of %d idle sessions logged in\n", holder.ready, idle);
        return 3;
    }
    int n;
    struct worker *w = workers(argc, argv, busy, &n);
    pthread_barrier_t go;
    pthread_barrier_init(&go, NULL, (unsigned)n);
    for (int i = 0; i < n; ++i) w[i].go = &go;
    run_workers(w, n, noop_worker);
    long ops = 0;
    int ok = 1;
    for (int i = 0; i < n; ++i) {
        ops += w[i].ops;
        ok &= w[i].ok;
    }
    step(&holder, 0);   /* an idle session closed by the server counts as dropped */
    struct engine *e = &w[0].e;
    printf("noop_p50_us=%.1f noop_p99_us=%.1f noop_ops=%.0f idle=%d busy=%d errors=%ld "
           "dropped=%ld threads=%d\n",
           quantile(&e->noop, 0.5) / 1e3, quantile(&e->noop, 0.99) / 1e3, (double)ops / w[0].secs,
           idle, busy, e->errors, holder.dropped + e->dropped, n);
    return ok ? 0 : 3;
}
