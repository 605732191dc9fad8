#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The vecteur authors
# SPDX-License-Identifier: MIT

# Compares what vecteur costs from start to exit with the same four lines built as plain C
# (bench/plain_c.c, gcc -O2): instructions executed (callgrind), write calls and heap blocks.
# Fails unless vecteur executes at most 5% more instructions than the baseline, makes
# exactly one write call into a file and one into a pipe, writes its error message, where
# its output cannot be written (into /dev/full), in one write call on standard error, and
# allocates at most one heap block. Each figure must come out as a number: a tool that
# measures nothing fails it too. Given several programs, it measures each against one
# measurement of the baseline, and says of each, on a line of its own, each limit that it goes
# over.
#
# usage: bench/startup.sh [path/to/vecteur...]
# (default: build/vecteur, or build/Release/vecteur where a multi-config build put it there)
set -euo pipefail

if (($#)); then
    programs=("$@")
elif [[ ! -e build/vecteur && -e build/Release/vecteur ]]; then
    programs=(build/Release/vecteur)
else
    programs=(build/vecteur)
fi
for program in "${programs[@]}"; do
    [[ -x $program ]] || { echo "startup.sh: $program: not an executable; build it first" >&2; exit 2; }
done
for tool in gcc valgrind strace; do
    command -v "$tool" >/dev/null || { echo "startup.sh: $tool: not found" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The baseline: the same four lines in plain C, from the file beside this script.
gcc -O2 -o "$work/baseline" "$(dirname "$0")/plain_c.c"

# Stops the bench with a message.
fail() {
    echo "startup.sh: $*" >&2
    exit 1
}

# Shows the log of the last measuring run on standard error.
show_log() {
    if [[ -s $work/log ]]; then cat "$work/log" >&2; else echo "(the tool's log is empty)" >&2; fi
}

# Runs a measuring command, named by what it measures, with standard output in a file and
# no log left from an earlier run; where the run fails or the program's output is wrong,
# shows the tool's log and stops.
measure() {
    local what=$1
    shift
    rm -f "$work/log"
    if ! "$@" >"$work/out" </dev/null; then
        echo "startup.sh: the run that measures $what failed: $*" >&2
        show_log
        exit 1
    fi
    cmp -s "$work/out" "$work/expected" || fail "the run that measures $what: wrong output"
}

# The number that a tool's log gives for what, which must be a whole number.
figure() { # what, sed script that prints the number from the log
    local value
    value=$(sed -n "$2" "$work/log" | tr -d ,)
    [[ $value =~ ^[0-9]+$ ]] || {
        show_log
        fail "$1: the tool's log gives no number"
    }
    echo "$value"
}

# The baseline runs where it was built, in TMPDIR, which a hardened host may mount noexec.
"$work/baseline" >"$work/expected" 2>"$work/log" || {
    show_log
    fail "cannot run the baseline built in $work: if TMPDIR is on a file system mounted" \
        "noexec, set TMPDIR to a directory where programs can run"
}

# Instructions executed from the first one to exit.
instructions() { # name, program
    measure "the instructions of $1" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        --log-file="$work/log" "$2"
    figure "the instructions of $1" 's/.*Collected : \([0-9]*\).*/\1/p'
}
baseline=$(instructions "the baseline" "$work/baseline")
echo "instructions of the baseline (plain C, gcc -O2): $baseline"

# The write calls in the strace log on the descriptors that a regular expression matches, of
# a run that exited with the status given; strace's last line records the exit, so a log
# without it measured nothing.
writes() { # what, exit status, descriptors
    grep -qF "+++ exited with $2 +++" "$work/log" || {
        show_log
        fail "$1: the strace log does not record the program's exit with status $2"
    }
    grep -cE "^[0-9]* *write\($3," "$work/log" || true
}

# shellcheck disable=SC2317 # called through measure, which runs its arguments
into_pipe() { "$@" | cat; }

# Says on standard error that the program that bench is measuring goes over a limit, as
# "startup.sh: PROGRAM: what is measured: figure, limit", and fails the run.
status=0
over() {
    echo "startup.sh: $program: $*" >&2
    status=1
}

# Measures the program given, shows its figures, and says on standard error each limit that
# it goes over. It is called on a line of its own, where errexit holds in it: a measurement
# that fails stops the run.
bench() { # program
    local program=$1 measured ratio file_writes pipe_writes said error_writes allocs
    measured=$(instructions "$program" "$program")
    ratio=$(awk -v a="$measured" -v b="$baseline" 'BEGIN { printf "%.4f", a / b }')
    # With standard output in a file, then in a pipe.
    measure "the write calls of $program into a file" strace -f -o "$work/log" -e trace=write "$program"
    file_writes=$(writes "the write calls of $program into a file" 0 '[0-9]+')
    measure "the write calls of $program into a pipe" into_pipe strace -f -o "$work/log" \
        -e trace=write "$program"
    pipe_writes=$(writes "the write calls of $program into a pipe" 0 '[0-9]+')
    # Into /dev/full, where the output cannot be written: the run fails, saying why on standard
    # error, whose write calls are counted.
    rm -f "$work/log"
    said=$(strace -f -o "$work/log" -e trace=write "$program" 2>&1 >/dev/full </dev/null) || true
    [[ $said == "vecteur: write error: No space left on device" ]] || {
        show_log
        fail "the run of $program into /dev/full said \"$said\", not vecteur's write error"
    }
    error_writes=$(writes "the write calls of $program's error message" 1 2)
    measure "the heap blocks of $program" valgrind --tool=memcheck --log-file="$work/log" "$program"
    allocs=$(figure "the heap blocks of $program" 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p')

    echo "$program: instructions $measured, ratio $ratio to the baseline"
    echo "$program: write calls into a file $file_writes, into a pipe $pipe_writes, of the error message $error_writes"
    echo "$program: heap blocks allocated $allocs"
    awk -v r="$ratio" 'BEGIN { exit !(r <= 1.05) }' ||
        over "instructions: ratio $ratio to plain C, more than 1.05 (5% more)"
    ((file_writes == 1)) || over "write calls into a file: $file_writes, not 1"
    ((pipe_writes == 1)) || over "write calls into a pipe: $pipe_writes, not 1"
    ((error_writes == 1)) || over "write calls of the error message: $error_writes, not 1"
    ((allocs <= 1)) || over "heap blocks allocated: $allocs, more than 1"
}

for program in "${programs[@]}"; do
    bench "$program"
done
exit "$status"
