#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The vecteur authors
# SPDX-License-Identifier: MIT

# Compares what vecteur costs from start to exit with the same four lines built as
# plain C (gcc -O2): instructions executed (callgrind), write calls and heap blocks.
# Fails unless vecteur executes at most 5% more instructions than the baseline, makes
# exactly one write call into a file and one into a pipe, and allocates at most one heap
# block.
#
# usage: bench/startup.sh [path/to/vecteur]     (default: build/vecteur)
set -euo pipefail

program=${1:-build/vecteur}
[[ -x $program ]] || { echo "startup.sh: $program: not an executable; build it first" >&2; exit 2; }
for tool in gcc valgrind strace; do
    command -v "$tool" >/dev/null || { echo "startup.sh: $tool: not found" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/baseline.c" <<'C'
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct { float x, y, theta; } Vecteur;

static Vecteur addition_vecteur(Vecteur vect1, Vecteur vect2)
{
    Vecteur vecteur_somme = {vect1.x + vect2.x, vect1.y + vect2.y, vect1.theta + vect2.theta};
    return vecteur_somme;
}

static void print_vecteur(Vecteur vec) { printf("(%f;%f;%f)", vec.x, vec.y, vec.theta); }

static void print_nl(void) { putchar('\n'); }

int main(void)
{
    const Vecteur A = {1, 2, 3}, B = {1, 0, 3};
    Vecteur C = addition_vecteur(A, B);
    print_vecteur(A); print_nl();
    print_vecteur(B); print_nl();
    print_vecteur(C); print_nl();
    C.x = -10;
    print_vecteur(C); print_nl();
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "baseline: write error: %s\n", strerror(errno));
        return EXIT_FAILURE;
    }
    return 0;
}
C
gcc -O2 -o "$work/baseline" "$work/baseline.c"

# Instructions executed from the first one to exit, with standard output in a file.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$work/callgrind.log" \
        "$1" >"$work/out" </dev/null
    cmp -s "$work/out" "$work/expected" || { echo "startup.sh: $1: wrong output" >&2; exit 1; }
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.log"
}

"$work/baseline" >"$work/expected"
baseline=$(instructions "$work/baseline")
measured=$(instructions "$program")
ratio=$(awk -v a="$measured" -v b="$baseline" 'BEGIN { printf "%.4f", a / b }')

# write calls, with standard output in a file, then in a pipe.
writes() {
    grep -c '^[0-9]* *write(' "$work/strace.log" || true
}
strace -f -o "$work/strace.log" -e trace=write "$program" >"$work/out" </dev/null
file_writes=$(writes)
strace -f -o "$work/strace.log" -e trace=write "$program" </dev/null | cat >"$work/out"
pipe_writes=$(writes)

valgrind --tool=memcheck --log-file="$work/memcheck.log" "$program" >"$work/out" </dev/null
allocs=$(sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/memcheck.log" | tr -d ,)

echo "instructions: baseline (plain C, gcc -O2) $baseline, vecteur $measured, ratio $ratio"
echo "write calls: into a file $file_writes, into a pipe $pipe_writes"
echo "heap blocks allocated: $allocs"

status=0
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.05) }' ||
    { echo "startup.sh: vecteur executes more than 5% more instructions than plain C" >&2; status=1; }
((file_writes == 1 && pipe_writes == 1)) ||
    { echo "startup.sh: vecteur should make exactly one write call" >&2; status=1; }
((allocs <= 1)) || { echo "startup.sh: vecteur should allocate at most one heap block" >&2; status=1; }
exit "$status"
