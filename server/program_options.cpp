/*
 * Decides from the first argument alone whether the program opens its window, serves headless or
 * ends at once; later arguments are ignored. When ParseProgramArguments returns exit, the text has
 * already been printed and *status holds the exit status, 0 for help and version or kUsageStatus
 * for an unknown word.
 */
#include "server/program_options.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kUsageStatus = 2;

void PrintHelp(const char* program, bool windowed) {
    printf("Usage: %s [h | --headless]\n"
           "       %s --help | --version\n"
           "LODAN, a small event-driven FTP server.\n\n",
           program, program);
    if (windowed) {
        printf("  (no argument)     open the operator window (headless when there is no display)\n"
               "  h, H, --headless  serve without the window\n");
    } else {
        printf("  (no argument), h, H, --headless\n"
               "                    serve (this program has no window)\n");
    }
    printf("  --help            show this text\n"
           "  --version         show the version\n\n"
           "The profile is the file named by $LODAN_INI, else\n"
           "$XDG_CONFIG_HOME/lodan/LODAN.INI, else ~/.config/lodan/LODAN.INI.\n"
           "SIGINT or SIGTERM ends the server.\n");
}

bool Is(const char* argument, const char* word) { return strcmp(argument, word) == 0; }

} // namespace

ProgramStart ParseProgramArguments(const char* program, bool windowed, int argc, char** argv,
                                   int* status) {
    *status = 0;
    // windowed settles only the case without arguments; an explicit headless request gives the
    // same result in both programs.
    ProgramStart start = windowed ? ProgramStart::window : ProgramStart::headless;
    // Keeps argv[1] from being read when there is no argument.
    if (argc < 2) return start;
    const char* first = argv[1];
    // Compared as a whole word, dashes included: a bare "help" begins with h and so starts the
    // server headless.
    if (Is(first, "--help")) {
        PrintHelp(program, windowed);
        return ProgramStart::exit;
    }
    if (Is(first, "--version")) {
        printf("%s %s\n", program, kLodanVersion);
        return ProgramStart::exit;
    }
    // A first character h or H starts the server hidden, whatever follows.
    if (first[0] == 'h' || first[0] == 'H' || Is(first, "--headless"))
        return ProgramStart::headless;
    fprintf(stderr, "%s: unknown argument '%s'\nUsage: %s [h | --headless | --help | --version]\n",
            program, first, program);
    *status = kUsageStatus;
    return ProgramStart::exit;
}
