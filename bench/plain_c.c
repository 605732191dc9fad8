/* SPDX-FileCopyrightText: 2026 The vecteur authors */
/* SPDX-License-Identifier: MIT */

/* vecteur's four lines, and its error message where they cannot be written, in plain C: built
   with gcc -O2 and no macro, the baseline that bench/startup.sh measures vecteur against. Built
   with one of these macros, it is a stand-in that a check of CI's must reject, the baseline with
   that one fault:

     STAND_IN_MORE_INSTRUCTIONS   formats the four lines once more, into a buffer, which costs
                                  about a tenth more than the baseline (the bench)
     STAND_IN_LINES_INTO_A_PIPE   writes a line at a time where its output is a pipe (the bench)
     STAND_IN_LINES_INTO_A_FILE   writes a line at a time where its output is a file (the bench)
     STAND_IN_MESSAGE_IN_PIECES   writes its error message in two write calls (the bench)
     STAND_IN_TWO_HEAP_BLOCKS     allocates a heap block besides standard output's buffer, and
                                  frees it (the bench)
     STAND_IN_LEAKED_BLOCK        allocates a heap block that it frees where its output cannot
                                  be written, and loses where it can (memcheck) */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

typedef struct {
    float x, y, theta;
} Vecteur;

static Vecteur addition_vecteur(Vecteur vect1, Vecteur vect2)
{
    Vecteur vecteur_somme = {vect1.x + vect2.x, vect1.y + vect2.y, vect1.theta + vect2.theta};
    return vecteur_somme;
}

static void print_vecteur(Vecteur vec)
{
    printf("(%f;%f;%f)", vec.x, vec.y, vec.theta);
}

static void print_nl(void)
{
    putchar('\n');
}

#ifdef STAND_IN_MORE_INSTRUCTIONS
/* The lines of the vectors given, formatted into a buffer that nothing reads. */
static void format_again(const Vecteur *vectors, int count)
{
    static char thrown_away[256];
    int used = 0;
    for (int at = 0; at < count; ++at) {
        used += snprintf(thrown_away + used, sizeof thrown_away - (size_t)used, "(%f;%f;%f)\n",
                         vectors[at].x, vectors[at].y, vectors[at].theta);
    }
}
#endif

#if defined(STAND_IN_LINES_INTO_A_PIPE) || defined(STAND_IN_LINES_INTO_A_FILE)
/* Makes standard output line buffered where it is a file of the type given (S_IFIFO, ...). */
static void lines_into(mode_t type)
{
    struct stat out;
    if (fstat(1, &out) == 0 && (out.st_mode & S_IFMT) == type) {
        setvbuf(stdout, NULL, _IOLBF, 0);
    }
}
#endif

#ifdef STAND_IN_LEAKED_BLOCK
/* The one pointer to the block, which main() loses. */
static void *volatile leaked;
#endif

int main(void)
{
    const Vecteur A = {1, 2, 3}, B = {1, 0, 3};
    Vecteur C = addition_vecteur(A, B);
#ifdef STAND_IN_MORE_INSTRUCTIONS
    const Vecteur lines[4] = {A, B, C, {-10, C.y, C.theta}};
    format_again(lines, 4);
#endif
#ifdef STAND_IN_LINES_INTO_A_PIPE
    lines_into(S_IFIFO);
#endif
#ifdef STAND_IN_LINES_INTO_A_FILE
    lines_into(S_IFREG);
#endif
#ifdef STAND_IN_TWO_HEAP_BLOCKS
    void *volatile block = malloc(16);
    free(block);
#endif
#ifdef STAND_IN_LEAKED_BLOCK
    leaked = malloc(16);
#endif
    print_vecteur(A);
    print_nl();
    print_vecteur(B);
    print_nl();
    print_vecteur(C);
    print_nl();
    C.x = -10;
    print_vecteur(C);
    print_nl();
    if (ferror(stdout) || fclose(stdout) != 0) {
        const int error = errno;
#ifdef STAND_IN_LEAKED_BLOCK
        free(leaked);
#endif
#ifdef STAND_IN_MESSAGE_IN_PIECES
        fputs("vecteur: write error: ", stderr);
        fprintf(stderr, "%s\n", strerror(error));
#else
        fprintf(stderr, "vecteur: write error: %s\n", strerror(error));
#endif
        return EXIT_FAILURE;
    }
#ifdef STAND_IN_LEAKED_BLOCK
    leaked = NULL;
#endif
    return 0;
}
