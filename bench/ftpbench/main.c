/* ftpbench MODE key=value...: the benchmark's client and trivial responder.
 * Each mode prints one line of key=value results on standard output.
 * passive=pasv (or epsv) makes the data connections in passive mode; the
 * tls_ modes speak FTPS (AUTH TLS, PROT P). */
#define _GNU_SOURCE
#include <crypt.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "common.h"
#include "modes.h"

/* Looks up the first command-line word in a static table and runs the matching function, whose
   return value becomes the exit status. The same table feeds the usage text, so a new mode needs a
   row here and a prototype in modes.h. The one mode implemented here prints a crypt(3) hash and
   returns 2 when crypt fails, which shows as NULL or as a string starting with '*'. */
int cmd_hash(int argc, char **argv) {
    const char *h = crypt(opt_s(argc, argv, "pass", ""), opt_s(argc, argv, "salt", "lb"));
    if (!h || h[0] == '*') return 2;
    printf("%s\n", h);
    return 0;
}

struct mode {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *keys;
};

/* The keys text is just printed by the usage message; nothing checks a mode's arguments against
   it. */
static const struct mode modes[] = {
    {"stream", cmd_stream, "bytes= timeout="},
    {"retr", cmd_retr, "port= user= pass= file= expect= passive= timeout="},
    {"stor", cmd_stor, "port= user= pass= file= bytes= passive= timeout="},
    {"list", cmd_list, "port= user= pass= cwd= arg= reps= passive= timeout="},
    {"login", cmd_login, "port= user= pass= conc= secs= threads= list= passive="},
    {"idle", cmd_idle, "port= user= pass= n= inflight= timeout= hold= (holds until a line on stdin)"},
    {"noop", cmd_noop, "port= user= pass= idle= busy= secs= threads= inflight= timeout="},
    {"fair", cmd_fair, "port= user= pass= retr= file= list= dir= stor= up= up_local= stor_bytes= noop= secs= passive= timeout="},
    {"serve", cmd_serve, "port= threads= retr_bytes= retr_file= list_lines= lifetime="},
    {"hash", cmd_hash, "pass= salt= (crypt(3))"},
    {"tls_retr", cmd_tls_retr, "port= user= pass= file= expect= tls= cipher= timeout= (PASV)"},
    {"tls_stor", cmd_tls_stor, "port= user= pass= file= bytes= tls= cipher= timeout= (PASV)"},
    {"tls_login", cmd_tls_login, "port= user= pass= conc= secs= tls= cipher="},
};

int main(int argc, char **argv) {
    /* Writing to a closed peer then fails with EPIPE instead of ending the process; sendfile and
       SSL_write take no MSG_NOSIGNAL flag. */
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 2)
        for (size_t i = 0; i < sizeof modes / sizeof *modes; ++i)
            if (!strcmp(argv[1], modes[i].name)) return modes[i].run(argc - 2, argv + 2);
    fprintf(stderr, "usage: ftpbench MODE key=value...\n");
    for (size_t i = 0; i < sizeof modes / sizeof *modes; ++i)
        fprintf(stderr, "  %-7s %s\n", modes[i].name, modes[i].keys);
    return 1;
}
