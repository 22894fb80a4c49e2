/* The fairness figure: NOOP round trips of a few clients while other
 * sessions of the same server download a large file over and over (retr=),
 * list a huge directory over and over (list=) or upload (stor=).  A single-threaded server
 * answers a NOOP only between the steps of the transfers, so the NOOP
 * latency shows how long one step holds the thread.  With noop=0 there are
 * no NOOP clients: the figure is then the loads' MB/s together (transfers at
 * once).  One thread per client; every loop ends by time or by count. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common.h"
#include "modes.h"

#define LOAD_CHUNK (1 << 20)
#define MAX_LOADERS 64
#define MAX_PROBES 16
#define MAX_SAMPLES (4u << 20)   /* per probe */

static atomic_int stop;
static atomic_llong load_bytes;
static atomic_long load_done;    /* transfers that ended with their 2xx reply */
static atomic_int loaders_running;

struct loader {
    pthread_t thread;
    int argc;
    char **argv;
    char command[600];     /* "RETR big.bin", "LIST" or "STOR up/fair-3.bin" */
    const char *cwd;       /* directory to work in, or NULL */
    long long ready_bytes; /* counts as running once this much has moved */
    long long stor_bytes;  /* STOR: bytes sent per transfer (0: a download) */
    const char *up_name;   /* STOR: the names are up_name-N-K.bin, K counting up */
    const char *up_local;  /* STOR: where they land here, removed after each transfer */
    int index;
    int logins;            /* 1: log in and quit again and again (no transfer) */
    double deadline;
};

struct probe {
    pthread_t thread;
    int argc;
    char **argv;
    double secs, deadline;
    uint64_t *samples;
    size_t n;
    long errors;
};

/* Counts n more bytes moved by a load; it runs once ready_bytes have. */
static void moved(long long total, long long n, long long ready_bytes, int *counted) {
    atomic_fetch_add(&load_bytes, n);
    if (!*counted && total >= ready_bytes) {
        *counted = 1;
        atomic_fetch_add(&loaders_running, 1);
    }
}

/* Reads one transfer until its end, or until stop; 1 when it was cut short. */
static int drain_until_stop(int fd, char *buf, long long ready_bytes, int *counted) {
    struct timeval tv = {0, 200000};   /* wakes up for stop */
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    long long got = 0;
    while (!atomic_load(&stop)) {
        ssize_t n = recv(fd, buf, LOAD_CHUNK, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return 0;
        got += n;
        moved(got, n, ready_bytes, counted);
    }
    return 1;
}

/* Sends one upload of bytes, or until stop; 1 when it was cut short. */
static int pour_until_stop(int fd, const char *buf, long long bytes, long long ready_bytes,
                           int *counted) {
    struct timeval tv = {0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    long long sent = 0;
    while (sent < bytes) {
        if (atomic_load(&stop)) return 1;
        size_t want = bytes - sent < LOAD_CHUNK ? (size_t)(bytes - sent) : LOAD_CHUNK;
        ssize_t n = send(fd, buf, want, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return 0;
        sent += n;
        moved(sent, n, ready_bytes, counted);
    }
    return 0;
}

/* Logins at full speed: connect, USER, PASS, QUIT, again until stop; each
 * counts as one transfer done.  Runs once its first login succeeded. */
static void login_loop(struct loader *l) {
    int counted = 0;
    while (!atomic_load(&stop) && now_s() < l->deadline) {
        struct ctl c;
        open_session(&c, l->argc, l->argv, l->deadline);
        ctl_quit(&c, l->deadline);
        atomic_fetch_add(&load_done, 1);
        if (!counted) {
            counted = 1;
            atomic_fetch_add(&loaders_running, 1);
        }
    }
}

/* One session repeating its transfer at full speed until stop. */
static void *load_loop(void *arg) {
    struct loader *l = arg;
    if (l->logins) {
        login_loop(l);
        return NULL;
    }
    char *buf = calloc(1, LOAD_CHUNK);
    if (!buf) fail("out of memory");
    struct ctl c;
    open_session(&c, l->argc, l->argv, l->deadline);
    if (l->cwd && ctl_cmd(&c, l->deadline, "CWD %s", l->cwd) / 100 != 2) fail("CWD refused");
    int counted = 0;
    for (int k = 0; !atomic_load(&stop) && now_s() < l->deadline; ++k) {
        /* Each upload a new file, removed by this side afterwards: the
         * server's thread then never truncates or frees a large file. */
        if (l->stor_bytes)
            snprintf(l->command, sizeof l->command, "STOR %s-%d-%d.bin", l->up_name, l->index, k);
        int prelim;
        int fd = start_transfer(&c, l->command, &prelim, l->deadline);
        int cut = l->stor_bytes
                      ? pour_until_stop(fd, buf, l->stor_bytes, l->ready_bytes, &counted)
                      : drain_until_stop(fd, buf, l->ready_bytes, &counted);
        close(fd);   /* cut short: the server sees the connection go */
        int ok = data_final(&c, prelim, l->deadline) == 0;
        if (ok && !cut) atomic_fetch_add(&load_done, 1);
        if (!ok && !cut) fail("transfer failed");
        if (l->stor_bytes && l->up_local) {
            char local[700];
            const char *base = strrchr(l->up_name, '/');
            snprintf(local, sizeof local, "%s/%s-%d-%d.bin", l->up_local,
                     base ? base + 1 : l->up_name, l->index, k);
            unlink(local);
        }
    }
    ctl_quit(&c, l->deadline);
    free(buf);
    return NULL;
}

/* NOOP round trips, one at a time, for the probe's time. */
static void *probe_loop(void *arg) {
    struct probe *p = arg;
    struct ctl c;
    if (ctl_connect(&c, (int)opt_l(p->argc, p->argv, "port", 0), p->deadline) != 0 ||
        ctl_login(&c, opt_s(p->argc, p->argv, "user", "lodanbench"),
                  opt_s(p->argc, p->argv, "pass", ""), p->deadline) != 0)
        fail("probe login");
    double end = now_s() + p->secs;
    while (now_s() < end && p->n < MAX_SAMPLES) {
        uint64_t t0 = now_ns();
        if (ctl_cmd(&c, p->deadline, "NOOP") != 200) {
            ++p->errors;
            break;
        }
        p->samples[p->n++] = now_ns() - t0;
    }
    ctl_quit(&c, p->deadline);
    return NULL;
}

static int by_value(const void *a, const void *b) {
    uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
    return x < y ? -1 : x > y;
}

static double quantile_us(const uint64_t *v, size_t n, double q) {
    if (!n) return 0;
    return (double)v[(size_t)(q * (double)(n - 1) + 0.5)] / 1e3;
}

int cmd_fair(int argc, char **argv) {
    int retr = (int)opt_l(argc, argv, "retr", 8);
    int list = (int)opt_l(argc, argv, "list", 0);
    int stor = (int)opt_l(argc, argv, "stor", 0);
    int logins = (int)opt_l(argc, argv, "logins", 0);
    int probes = (int)opt_l(argc, argv, "noop", 4);
    double secs = opt_d(argc, argv, "secs", 3);
    double deadline = now_s() + opt_d(argc, argv, "timeout", 120);
    int loads = retr + list + stor + logins;
    if (retr < 0 || list < 0 || stor < 0 || logins < 0 || loads > MAX_LOADERS || probes < 0 ||
        probes > MAX_PROBES || (probes == 0 && loads == 0))
        fail("retr + list + stor + logins at most 64, noop 0 to 16 (0: loads only)");

    static struct loader loader[MAX_LOADERS];
    for (int i = 0; i < loads; ++i) {
        struct loader *l = &loader[i];
        *l = (struct loader){.argc = argc, .argv = argv, .deadline = deadline,
                             .ready_bytes = LOAD_CHUNK};
        if (i < retr) {
            snprintf(l->command, sizeof l->command, "RETR %s", opt_s(argc, argv, "file", "big.bin"));
        } else if (i < retr + list) {
            snprintf(l->command, sizeof l->command, "LIST");
            l->cwd = opt_s(argc, argv, "dir", "huge");
            l->ready_bytes = 65536;
        } else if (i >= retr + list + stor) {
            l->logins = 1;
        } else {
            l->up_name = opt_s(argc, argv, "up", "up/fair");
            l->up_local = opt_s(argc, argv, "up_local", NULL);
            l->index = i;
            l->stor_bytes = opt_l(argc, argv, "stor_bytes", 64LL << 20);
        }
        if (pthread_create(&l->thread, NULL, load_loop, l) != 0) fail("thread");
    }
    /* Measured only once every load runs at full speed. */
    while (atomic_load(&loaders_running) < loads && now_s() < deadline) usleep(1000);
    if (atomic_load(&loaders_running) < loads) fail("loads did not start");

    struct probe probe[MAX_PROBES];
    long long bytes0 = atomic_load(&load_bytes);
    long done0 = atomic_load(&load_done);
    double t0 = now_s();
    for (int i = 0; i < probes; ++i) {
        probe[i] = (struct probe){.argc = argc, .argv = argv, .secs = secs, .deadline = deadline};
        probe[i].samples = malloc(MAX_SAMPLES * sizeof *probe[i].samples);
        if (!probe[i].samples) fail("out of memory");
        if (pthread_create(&probe[i].thread, NULL, probe_loop, &probe[i]) != 0) fail("thread");
    }
    for (int i = 0; i < probes; ++i) pthread_join(probe[i].thread, NULL);
    while (probes == 0 && now_s() < t0 + secs && now_s() < deadline) usleep(10000);
    double t1 = now_s();
    long long bytes = atomic_load(&load_bytes) - bytes0;
    long done = atomic_load(&load_done) - done0;
    atomic_store(&stop, 1);
    for (int i = 0; i < loads; ++i) pthread_join(loader[i].thread, NULL);

    size_t n = 0;
    long errors = 0;
    for (int i = 0; i < probes; ++i) {
        n += probe[i].n;
        errors += probe[i].errors;
    }
    uint64_t *all = malloc((n ? n : 1) * sizeof *all);
    if (!all) fail("out of memory");
    size_t k = 0;
    for (int i = 0; i < probes; ++i) {
        memcpy(all + k, probe[i].samples, probe[i].n * sizeof *all);
        k += probe[i].n;
        free(probe[i].samples);
    }
    qsort(all, n, sizeof *all, by_value);
    double p50 = quantile_us(all, n, 0.5), p99 = quantile_us(all, n, 0.99);
    printf("fair_p50_us=%.1f fair_p99_us=%.1f fair_p999_us=%.1f fair_max_us=%.1f "
           "fair_p50_ms=%.3f fair_p99_ms=%.3f noops=%zu load_mbps=%.1f transfers_done=%ld "
           "retr=%d list=%d stor=%d logins=%d noop=%d secs=%.3f errors=%ld\n",
           p50, p99, quantile_us(all, n, 0.999), quantile_us(all, n, 1.0), p50 / 1e3, p99 / 1e3,
           n, (double)bytes / (t1 - t0) / 1e6, done, retr, list, stor, logins, probes, t1 - t0,
           errors);
    free(all);
    return errors ? 3 : 0;
}
