# SPDX-FileCopyrightText: 2027 The vecteur authors
# SPDX-License-Identifier: MIT

# What runs CI's steps and their commands: a step, a command whose output is held back, runs
# side by side, a run from a terminal, and the list of steps checked against the step
# functions and the README. .ci/run loads it, and so do its tests, in .ci/tests/, which run it
# as .ci/run does: loading it sets CI's shell options.
set -euo pipefail
shopt -s inherit_errexit

# Runs a command with its output held back, and shows that output only if the command fails.
quietly() {
    local output status=0
    output=$("$@" 2>&1) || status=$?
    if ((status != 0)); then
        printf '%s\n' "$output" >&2
        echo "ci: this failed with status $status: $*" >&2
    fi
    return "$status"
}

# Runs a step, the function step_NAME for the name given (each - of it a _), in a subshell
# with errexit in force, and says how long it took; where it fails, says so, naming it, and
# exits. Called as the condition of an if, or before || or &&, the step would run with errexit
# ignored on every line but its last. The runs that the step starts side by side report their
# statuses here, through a pipe that is read until each of them has ended: the step fails where
# one failed, whether or not it waited for them itself, whatever EXIT trap it set. A process that
# outlived the step holding the pipe open would hold the step until it ended.
run_step() {
    echo "ci: == $1"
    # In microseconds, whatever decimal separator the locale gives EPOCHREALTIME.
    local status took start=${EPOCHREALTIME/[.,]/} out side_statuses side_status failed=0
    exec {out}>&1
    set +e
    # shellcheck disable=SC2030 # the step runs in this subshell, and sees the descriptor
    side_statuses=$(
        exec {side_status_fd}>&1 >&"$out" {out}>&-
        set -e
        "step_${1//-/_}"
    )
    status=$?
    set -e
    exec {out}>&-
    for side_status in $side_statuses; do
        ((side_status == 0)) || failed=$((failed + 1))
    done
    if ((status == 0 && failed > 0)); then
        echo "ci: $failed of the runs that $1 started side by side failed" >&2
        status=1
    fi
    if ((status != 0)); then
        echo "ci: FAILED: $1" >&2
        exit 1
    fi
    took=$((${EPOCHREALTIME/[.,]/} - start))
    echo "ci: $1 took $((took / 1000000)).$((took / 100000 % 10)) s"
}

# Runs the command given with errexit in force in it, as in a step, and fails, showing what it
# said, unless it fails and says the text given: a gate given a stand-in that has the fault it
# is there for, which the text names, or a run that must fail for a reason that it names.
fails_saying() { # text, command...
    local said status
    set +e
    said=$(
        set -e
        "${@:2}" 2>&1
    )
    status=$?
    set -e
    if ((status == 0)) || [[ $said != *"$1"* ]]; then
        printf '%s\n' "$said" >&2
        echo "ci: this did not fail saying '$1' (status $status): ${*:2}" >&2
        return 1
    fi
}

# Starts the command given in the background, with errexit in force in it, beside the others
# that side_by_side started; it reports its status to the step that runs it (run_step's pipe,
# which the command itself is not given), which waits for it and judges it.
# shellcheck disable=SC2031 # side_status_fd is that of run_step's subshell, the step's
side_by_side() {
    {
        set +e
        (
            set -e
            "$@"
        ) {side_status_fd}>&-
        echo "$?" >&"$side_status_fd"
    } &
}

# Runs the command given from a terminal of its own (script's), with its status; its output
# goes where script's goes.
in_terminal() {
    script -qec "$(printf '%q ' "$@")" /dev/null
}

# Whether the name given is that of a step, one of the array steps.
# shellcheck disable=SC2154 # steps is .ci/steps.bash's
is_step() {
    local step
    for step in "${steps[@]}"; do
        [[ $step == "$1" ]] && return 0
    done
    return 1
}

# The steps that the README given names in its table of steps (the rows between its header,
# "| step | what it checks |", and the end of the table), one a line, in the README's order.
# shellcheck disable=SC2016 # the backquotes are the README's, not the shell's
readme_steps() { # README
    sed -n '/^| step | what it checks |$/,/^$/p' "$1" | sed -n 's/^| \([^|]*\) |.*/\1/p' |
        { grep -o '`[^`]*`' || true; } | tr -d '`'
}

# Says of each name in the first list given, one a line, that is not in the second that it is
# what the text given says, as "ci: the step NAME TEXT"; fails if there is one.
only_in() { # names, other names, text
    local name found=0
    for name in $(comm -23 <(sort <<<"$1") <(sort <<<"$2")); do
        echo "ci: the step $name $3" >&2
        found=1
    done
    return "$found"
}

# Fails, naming each, where the array steps, the functions step_* that are defined (each _ of
# the name a -) and the table of steps of the README given do not name the same steps.
# shellcheck disable=SC2154 # steps is .ci/steps.bash's
steps_agree() { # README
    local listed defined described agree=0
    listed=$(printf '%s\n' "${steps[@]}")
    defined=$(declare -F | sed -n 's/^declare -f step_//p' | tr _ -)
    described=$(readme_steps "$1")
    only_in "$defined" "$listed" "has a function, but is not in the list of steps" || agree=1
    only_in "$listed" "$defined" "is in the list of steps, but has no function" || agree=1
    only_in "$listed" "$described" "is not in the table of steps of $1" || agree=1
    only_in "$described" "$listed" "is in the table of steps of $1, but CI has no such step" ||
        agree=1
    return "$agree"
}
