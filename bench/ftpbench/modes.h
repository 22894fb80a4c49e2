/* The client's modes, one function each: argc/argv hold key=value words. */
#ifndef FTPBENCH_MODES_H
#define FTPBENCH_MODES_H

/* Declares the functions that main.c's table points to, all with one signature; argv[0] is already
   the first key=value word, and the result becomes the exit status. */
int cmd_stream(int argc, char **argv);
int cmd_retr(int argc, char **argv);
int cmd_stor(int argc, char **argv);
int cmd_list(int argc, char **argv);
int cmd_login(int argc, char **argv);
int cmd_idle(int argc, char **argv);
int cmd_noop(int argc, char **argv);
int cmd_fair(int argc, char **argv);
int cmd_serve(int argc, char **argv);
int cmd_hash(int argc, char **argv);
int cmd_tls_retr(int argc, char **argv);
int cmd_tls_stor(int argc, char **argv);
int cmd_tls_login(int argc, char **argv);

#endif
