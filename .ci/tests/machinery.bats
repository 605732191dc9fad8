#!/usr/bin/env bats
# SPDX-FileCopyrightText: 2027 The vecteur authors
# SPDX-License-Identifier: MIT

# The tests of what runs CI's steps (.ci/machinery.bash), each proving a part by what it must
# reject. .ci/run runs them before any step; run them alone with `bats .ci/tests`.

# The scripts given to ci_bash expand in its bash, and the backquotes are the README's; top is
# ci_bash.bash's.
# shellcheck disable=SC2016,SC2154

load ci_bash

@test "a step that passes lets the run go on, and says how long it took" {
    ci_bash 'step_format() { true; }; run_step format; echo "the run went on"'
    [ "$status" -eq 0 ]
    said "ci: == format"
    said "ci: format took "
    said "the run went on"
}

@test "a step whose command fails, not its last, fails the run and is named, whichever step it is" {
    ci_bash 'printf "%s\n" "${steps[@]}"'
    [ "$status" -eq 0 ]
    local names=$output name
    [ -n "$names" ]
    for name in $names; do
        ci_bash "step_${name//-/_}() { false; echo 'the step went on'; }; run_step $name; echo 'the run went on'"
        [ "$status" -eq 1 ] || { echo "$name: status $status"; return 1; }
        said "ci: FAILED: $name"
        not_said "the step went on"
        not_said "the run went on"
    done
}

@test "a command whose output is held back shows nothing where it passes" {
    ci_bash 'quietly sh -c "echo held back"; echo "went on"'
    [ "$status" -eq 0 ]
    not_said "held back"
    said "went on"
}

@test "a command whose output is held back fails its step where it fails, and shows what it said" {
    ci_bash 'step_tests() { quietly sh -c "echo what it said; exit 3"; echo "the step went on"; }
        run_step tests'
    [ "$status" -eq 1 ]
    said "what it said"
    said "ci: this failed with status 3: sh -c"
    said "ci: FAILED: tests"
    not_said "the step went on"
}

@test "runs side by side pass where each passes" {
    ci_bash 'step_harness() { side_by_side true; side_by_side in_terminal true; side_by_side sh -c "exit 0"
        echo "the step went on"; }; run_step harness; echo "the run went on"'
    [ "$status" -eq 0 ]
    said "the step went on"
    said "the run went on"
}

@test "any one of the runs side by side failing fails the step, whichever it is" {
    local at runs
    for at in 0 1 2; do
        runs=(true true true)
        runs[at]=false
        ci_bash "step_harness() { side_by_side ${runs[0]}; side_by_side ${runs[1]}; side_by_side ${runs[2]}
            }; run_step harness; echo 'the run went on'"
        [ "$status" -eq 1 ] || { echo "run $at failing: status $status"; return 1; }
        said "ci: 1 of the runs that harness started side by side failed"
        said "ci: FAILED: harness"
        not_said "the run went on"
    done
}

@test "a run side by side that fails fails its step, which did not wait for it, whatever EXIT trap it set" {
    local trap
    for trap in "" "trap 'echo its own trap' EXIT;"; do
        ci_bash "step_reuse() { $trap side_by_side true; side_by_side sh -c 'sleep 0.2; exit 4'
            echo 'the step ended'; }; run_step reuse; echo 'the run went on'"
        [ "$status" -eq 1 ] || { echo "with '$trap': status $status"; return 1; }
        said "the step ended"
        said "ci: 1 of the runs that reuse started side by side failed"
        said "ci: FAILED: reuse"
        not_said "the run went on"
    done
    said "its own trap"
}

@test "a step that fails is named once its runs side by side have ended, which run with errexit in force" {
    ci_bash 'step_tests() { side_by_side sh -c "sleep 0.2; echo the run ended"; false; }; run_step tests'
    [ "$status" -eq 1 ]
    [[ $output == *"the run ended"*"ci: FAILED: tests"* ]] || { echo "$output"; return 1; }
    ci_bash 'check() { false; echo "the run went on"; }; step_tests() { side_by_side check; }
        run_step tests'
    [ "$status" -eq 1 ]
    not_said "the run went on"
    said "ci: 1 of the runs that tests started side by side failed"
}

@test "the run from a terminal fails where its command fails, and has a terminal" {
    ci_bash 'in_terminal sh -c "exit 3"'
    [ "$status" -eq 3 ]
    ci_bash 'in_terminal test -t 0 && in_terminal test -t 1'
    [ "$status" -eq 0 ]
    ci_bash 'step_harness() { side_by_side true; side_by_side in_terminal false; }; run_step harness'
    [ "$status" -eq 1 ]
    said "ci: 1 of the runs that harness started side by side failed"
}

@test "a gate is proven where it fails on its stand-in saying the fault, with errexit in force" {
    ci_bash 'gate() { echo "the fault"; false; echo "went on"; }; fails_saying "the fault" gate'
    [ "$status" -eq 0 ]
}

@test "a gate that passes its stand-in, or fails it for another reason, fails the step" {
    ci_bash 'gate() { echo "the fault"; }; fails_saying "the fault" gate'
    [ "$status" -eq 1 ]
    said "ci: this did not fail saying 'the fault' (status 0): gate"
    ci_bash 'gate() { echo "something else"; return 2; }; fails_saying "the fault" gate'
    [ "$status" -eq 1 ]
    said "something else"
    said "(status 2)"
}

@test "the list of steps, the step functions and the README's table of steps agree" {
    ci_bash 'steps_agree README.md'
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "a step function that is not in the list of steps is named" {
    ci_bash 'step_extra_check() { true; }; steps_agree README.md'
    [ "$status" -eq 1 ]
    said "ci: the step extra-check has a function, but is not in the list of steps"
}

@test "a step in the list with no function is named" {
    ci_bash 'unset -f step_format; steps_agree README.md'
    [ "$status" -eq 1 ]
    said "ci: the step format is in the list of steps, but has no function"
}

@test "a step that the README's table leaves out, or one that it names and CI has not, is named" {
    local readme=$BATS_TEST_TMPDIR/README.md
    grep -v '^| `format` |' "$top/README.md" >"$readme"
    ci_bash "steps_agree '$readme'"
    [ "$status" -eq 1 ]
    said "ci: the step format is not in the table of steps of $readme"
    sed 's/^| `format` |/| `format`, `lint` |/' "$top/README.md" >"$readme"
    ci_bash "steps_agree '$readme'"
    [ "$status" -eq 1 ]
    said "ci: the step lint is in the table of steps of $readme, but CI has no such step"
}
