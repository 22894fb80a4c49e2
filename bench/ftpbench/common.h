/* Shared pieces of the benchmark client: clock, key=value options, a
 * blocking control connection for the transfer figures, the active-mode
 * data listener and the passive-mode connect.  Everything talks to
 * 127.0.0.1 only. */
#ifndef FTPBENCH_COMMON_H
#define FTPBENCH_COMMON_H

#include <stddef.h>
#include <stdint.h>

#define LOOPBACK "127.0.0.1"

double now_s(void);
uint64_t now_ns(void);

/* argv holds key=value words; the value of key, or def. */
const char *opt_s(int argc, char **argv, const char *key, const char *def);
long long opt_l(int argc, char **argv, const char *key, long long def);
double opt_d(int argc, char **argv, const char *key, double def);

/* Raises the descriptor limit as far as the hard limit (root: 65536). */
void raise_nofile(long want);

struct ctl {
    int fd;
    int len;
    char buf[8192];
    char last[512];   /* text of the last final reply line */
    char passive;     /* 0: PORT (active mode); 'P': PASV; 'E': EPSV */
};

/* Connects to 127.0.0.1:port; 0 on success. */
int ctl_connect(struct ctl *c, int port, double deadline);
/* Reads up to the next final reply line ("NNN text"); its code, or -1 on
 * end of connection, failure or deadline. */
int ctl_reply(struct ctl *c, double deadline);
/* Sends one command line (CR LF appended); 0 on success. */
int ctl_send(struct ctl *c, const char *fmt, ...);
/* Sends a command and reads its final reply: the code, or -1. */
int ctl_cmd(struct ctl *c, double deadline, const char *fmt, ...);
/* Greeting, USER, PASS: 0 when logged in. */
int ctl_login(struct ctl *c, const char *user, const char *pass, double deadline);
void ctl_quit(struct ctl *c, double deadline);
/* True when a complete reply line is already buffered. */
int ctl_buffered(const struct ctl *c);

/* A listening socket on 127.0.0.1 with an ephemeral port for PORT. */
int data_listen(int *port);
/* Sends PORT for the listener: 0 on a 2xx reply. */
int data_port(struct ctl *c, int port, double deadline);
/* Waits for the server's data connection while watching the control
 * connection: a 1xx reply is taken, any other reply is a failure.  Sets
 * *got_prelim when the 1xx reply arrived.  The data socket, or -1. */
int data_accept(struct ctl *c, int lfd, int *got_prelim, double deadline);
/* Waits for the transfer's final reply (after the 1xx one, if not yet
 * seen): 0 on 226 or another 2xx. */
int data_final(struct ctl *c, int got_prelim, double deadline);

/* The port of a 227 (PASV) or 229 (EPSV) reply text, or -1. */
int passive_port(const char *reply);
/* 'P' for passive=pasv (or 1), 'E' for passive=epsv, 0 for active mode
 * (passive= absent or 0); -1 for another value. */
int passive_kind(const char *value);
/* Sends PASV or EPSV (c->passive) and connects to the announced port on
 * 127.0.0.1: the data socket, or -1. */
int data_passive(struct ctl *c, double deadline);

/* Connects to port=, logs in with user= and pass= and sets TYPE I; takes
 * passive= (pasv, epsv) for the data connections; exits on failure. */
void open_session(struct ctl *c, int argc, char **argv, double deadline);
/* PORT (or PASV/EPSV and the connect), the command, the data connection:
 * the data socket; exits on failure. */
int start_transfer(struct ctl *c, const char *command, int *prelim, double deadline);

/* Waits until fd is ready for events (POLLIN/POLLOUT) or the deadline. */
int wait_fd(int fd, short events, double deadline);

void fail(const char *what);

#endif
