/* SPDX-FileCopyrightText: 2026 The vecteur authors */
/* SPDX-License-Identifier: MIT */

/* Stand-ins for vecteur that bench/startup.sh must reject, which CI gives it to prove it: each
   writes vecteur's four lines, and vecteur's error message where they cannot be written, at
   about the cost of plain C, but for one fault, chosen by the macro it is built with:

     STAND_IN_MORE_INSTRUCTIONS   formats the four lines once more, into a buffer, which costs
                                  about a tenth more than plain C
     STAND_IN_LINES_INTO_A_PIPE   writes a line at a time where its output is a pipe
     STAND_IN_MESSAGE_IN_PIECES   writes its error message in two write calls
     STAND_IN_TWO_HEAP_BLOCKS     allocates a heap block besides standard output's buffer */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static const char format[] = "(%f;%f;%f)\n(%f;%f;%f)\n(%f;%f;%f)\n(%f;%f;%f)\n";

/* The four lines, formatted as format says into buffer, or written where buffer is NULL. */
static void report(char *buffer, size_t size)
{
    const double components[12] = {1, 2, 3, 1, 0, 3, 2, 2, 6, -10, 2, 6};
    const double *c = components;
    if (buffer == NULL) {
        printf(format, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
    } else {
        snprintf(buffer, size, format, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8],
                 c[9], c[10], c[11]);
    }
}

int main(void)
{
#ifdef STAND_IN_MORE_INSTRUCTIONS
    static char thrown_away[256];
    report(thrown_away, sizeof thrown_away);
#endif
#ifdef STAND_IN_LINES_INTO_A_PIPE
    struct stat out;
    if (fstat(1, &out) == 0 && S_ISFIFO(out.st_mode)) {
        setvbuf(stdout, NULL, _IOLBF, 0);
    }
#endif
#ifdef STAND_IN_TWO_HEAP_BLOCKS
    void *volatile block = malloc(16);
    free(block);
#endif
    report(NULL, 0);
    if (ferror(stdout) || fclose(stdout) != 0) {
        const int error = errno;
#ifdef STAND_IN_MESSAGE_IN_PIECES
        fputs("vecteur: write error: ", stderr);
        fprintf(stderr, "%s\n", strerror(error));
#else
        fprintf(stderr, "vecteur: write error: %s\n", strerror(error));
#endif
        return EXIT_FAILURE;
    }
    return 0;
}
