#!/usr/bin/env bats
# SPDX-FileCopyrightText: 2027 The vecteur authors
# SPDX-License-Identifier: MIT

# The tests of the judgements that CI's steps make of their own, beside the gates
# (.ci/steps.bash), each given what it must reject and what it must accept. .ci/run runs them
# before any step, with those of .ci/machinery.bash; they need ctest, for the judgement of a
# ctest run.

# The scripts given to ci_bash expand in its bash, and the backquotes are the README's; top is
# ci_bash.bash's; status and output are set by the run of each test, or of a helper, in its own
# scope.
# shellcheck disable=SC2016,SC2154,SC2030,SC2031

load ci_bash

@test "the date where the tests run must be the days asked for on, within a day" {
    local real=1800000000 day=86400 faked
    for faked in $((real + 207 * day)) $((real + 207 * day - day / 2)) $((real + 207 * day + day / 2)); do
        ci_bash "days_on $real 207 $faked"
        [ "$status" -eq 0 ] || { echo "$faked: $output"; return 1; }
    done
    for faked in $real $((real + 206 * day)) $((real + 208 * day)) $((real + 400 * day)) $((real - 207 * day)); do
        ci_bash "days_on $real 207 $faked"
        [ "$status" -eq 1 ] || { echo "$faked: status $status"; return 1; }
        said "ci: the date where the tests run is "
        said ", not 207 days on"
    done
}

# Writes the compile commands given, one a "command" line each, as the file given.
compile_commands() { # file, commands...
    local command
    {
        echo "["
        for command in "${@:2}"; do
            printf '{\n  "directory": "/b",\n  "command": "%s",\n  "file": "/s/a.cpp"\n},\n' "$command"
        done
        echo "]"
    } >"$1"
}

# Writes, as the tree given, one that caches the build type given and compiles with the
# command given.
a_tree() { # tree, build type, compile command
    mkdir -p "$1"
    echo "CMAKE_BUILD_TYPE:STRING=$2" >"$1/CMakeCache.txt"
    compile_commands "$1/compile_commands.json" "$3"
}

@test "a tree builds as asked where it has the build type and each flag asked for, and none asked to lack" {
    local tree=$BATS_TEST_TMPDIR/tree
    a_tree "$tree" None "/usr/bin/c++ -I/s/src -std=c++17 -o main.cpp.o -c /s/src/main.cpp"
    ci_bash "builds_as '$tree' None '!-O2' '!-g' -std=c++17"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
    a_tree "$tree" Debug "/usr/bin/c++ -g -o main.cpp.o -c /s/src/main.cpp"
    ci_bash "builds_as '$tree' Debug -g '!-O2'"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
}

@test "a tree that lacks a flag asked for, has one asked to lack, or another build type, is rejected" {
    local tree=$BATS_TEST_TMPDIR/tree
    a_tree "$tree" None "/usr/bin/c++ -O2 -o main.cpp.o -c /s/src/main.cpp"
    ci_bash "builds_as '$tree' None '!-O3' '!-O2'"
    [ "$status" -eq 1 ]
    said "ci: $tree, of build type None, compiles with -O2: "
    ci_bash "builds_as '$tree' None -g"
    [ "$status" -eq 1 ]
    said "ci: $tree, of build type None, compiles without -g:"
    # A flag that holds the one asked for is not it.
    a_tree "$tree" None "/usr/bin/c++ -O2x -o main.cpp.o -c /s/src/main.cpp"
    ci_bash "builds_as '$tree' None -O2"
    [ "$status" -eq 1 ]
    ci_bash "builds_as '$tree' Release"
    [ "$status" -eq 1 ]
    said "ci: $tree builds None, not Release"
    printf '[\n]\n' >"$tree/compile_commands.json"
    ci_bash "builds_as '$tree' None"
    [ "$status" -eq 1 ]
    said "ci: $tree has no compile command for src/main.cpp"
}

@test "the README has a command that CI runs on a line of its own, in a list item or not, and no more" {
    cd "$BATS_TEST_TMPDIR"
    local line lines=("cmake -S . -B build" "  cmake -S . -B build")
    for line in "${lines[@]}"; do
        printf '# vecteur\n\n%s\n\nMore.\n' "$line" >README.md
        ci_bash "cd '$BATS_TEST_TMPDIR' && readme_has 'cmake -S . -B build'"
        [ "$status" -eq 0 ] || { echo "'$line': $output"; return 1; }
    done
    lines=("cmake -S . -B build -E French" "Run cmake -S . -B build" "cmake -S . -B build2" "   cmake -S . -B build" "")
    for line in "${lines[@]}"; do
        printf '# vecteur\n\n%s\n\nMore.\n' "$line" >README.md
        ci_bash "cd '$BATS_TEST_TMPDIR' && readme_has 'cmake -S . -B build'"
        [ "$status" -eq 1 ] || { echo "'$line': status $status"; return 1; }
        said "ci: README.md no longer has the command that CI runs: cmake -S . -B build"
    done
}

# The ctest tree of the commands given, one a line, in the test's own directory.
ctest_tree() { # commands...
    ci_bash "ctest_stand_in '$BATS_TEST_TMPDIR/tree' $(printf "'%s' " "$@")"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
}

@test "a selection of tests each of which fails is accepted" {
    ctest_tree 'add_test(first sh -c "exit 1")' 'add_test(second sh -c "exit 2")' \
        'add_test(other sh -c "exit 0")'
    ci_bash "each_listed_fails '$BATS_TEST_TMPDIR/tree' -E other"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
}

@test "a selection of tests of which one passes, or that selects none, is rejected" {
    ctest_tree 'add_test(first sh -c "exit 1")' 'add_test(second sh -c "exit 0")'
    ci_bash "each_listed_fails '$BATS_TEST_TMPDIR/tree'"
    [ "$status" -eq 1 ]
    said "ci: 1 of the 2 tests of $BATS_TEST_TMPDIR/tree listed failed, each of which must fail"
    ci_bash "each_listed_fails '$BATS_TEST_TMPDIR/tree' -R none-such"
    [ "$status" -eq 1 ]
    said "ci: 0 of the 0 tests of $BATS_TEST_TMPDIR/tree listed failed, each of which must fail"
    ctest_tree 'add_test(passes sh -c "exit 0")'
    ci_bash "each_listed_fails '$BATS_TEST_TMPDIR/tree'"
    [ "$status" -eq 1 ]
    said "ci: the tests of $BATS_TEST_TMPDIR/tree passed, each of which must fail"
}

@test "compile commands each with -Werror are accepted" {
    local commands=$BATS_TEST_TMPDIR/compile_commands.json
    compile_commands "$commands" "c++ -Wall -Werror -c a.cpp" "c++ -Werror -c b.cpp"
    ci_bash "all_with_werror '$commands'"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
}

@test "compile commands of which one lacks -Werror, or none, or none to read, are rejected" {
    local commands=$BATS_TEST_TMPDIR/compile_commands.json
    compile_commands "$commands" "c++ -Werror -c a.cpp" "c++ -Wall -c b.cpp"
    ci_bash "all_with_werror '$commands'"
    [ "$status" -eq 1 ]
    said "ci: 1 of 2 compile commands of $commands lack -Werror"
    compile_commands "$commands"
    ci_bash "all_with_werror '$commands'"
    [ "$status" -eq 1 ]
    said "ci: 0 of 0 compile commands of $commands lack -Werror"
    ci_bash "all_with_werror '$BATS_TEST_TMPDIR/none.json'"
    [ "$status" -eq 1 ]
    said "ci: cannot read $BATS_TEST_TMPDIR/none.json"
}

@test "a stand-in that the bench rejects for its own limit alone is accepted" {
    local bench_said=$'instructions of the baseline (plain C, gcc -O2): 157955
startup.sh: stand-ins/more: instructions: ratio 1.2000 to plain C, more than 1.05 (5% more)
startup.sh: stand-ins/two: heap blocks allocated: 2, more than 1'
    ci_bash "rejected_for_alone '$bench_said' stand-ins/more 'instructions: '"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
}

@test "a stand-in that the bench rejects for another limit, for two, or not at all, is rejected" {
    local bench_said=$'startup.sh: stand-ins/two: heap blocks allocated: 2, more than 1
startup.sh: stand-ins/two: write calls into a pipe: 2, not 1
startup.sh: stand-ins/more: instructions: ratio 1.2000 to plain C, more than 1.05 (5% more)'
    ci_bash "rejected_for_alone '$bench_said' stand-ins/two 'heap blocks allocated: '"
    [ "$status" -eq 1 ]
    said "ci: the bench did not reject stand-ins/two for its heap blocks allocated alone"
    ci_bash "rejected_for_alone '$bench_said' stand-ins/two 'write calls into a pipe: '"
    [ "$status" -eq 1 ]
    ci_bash "rejected_for_alone '$bench_said' stand-ins/more 'heap blocks allocated: '"
    [ "$status" -eq 1 ]
    said "ci: the bench did not reject stand-ins/more for its heap blocks allocated alone"
    ci_bash "rejected_for_alone '$bench_said' stand-ins/none 'instructions: '"
    [ "$status" -eq 1 ]
    said "ci: the bench did not reject stand-ins/none for its instructions alone"
}

# Writes a README that lists the targets given, in the words that the README uses.
readme_listing() { # targets...
    local listed
    listed=$(printf '`%s`, ' "$@")
    printf '# vecteur\n\n- `vecteur` defines\n  the targets %s: a parent cannot define targets of those names itself.\n' \
        "${listed%, }" >"$BATS_TEST_TMPDIR/README.md"
}

@test "the targets that vecteur defines and those that the README lists agree" {
    readme_listing vecteur vecteur_core vecteur_warnings
    printf '%s\n' vecteur vecteur_core vecteur_warnings >"$BATS_TEST_TMPDIR/defined.txt"
    ci_bash "cd '$BATS_TEST_TMPDIR' && same_targets_as_readme defined.txt"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
    [ -z "$output" ]
}

@test "a target defined or listed on one side alone is named, and a README that lists none said so" {
    cd "$BATS_TEST_TMPDIR"
    printf '%s\n' vecteur vecteur_core vecteur_warnings >defined.txt
    readme_listing vecteur vecteur_core vecteur_old vecteur_warnings
    ci_bash "cd '$BATS_TEST_TMPDIR' && same_targets_as_readme defined.txt"
    [ "$status" -eq 1 ]
    said "ci: README.md lists the target vecteur_old, which vecteur does not define"
    readme_listing vecteur vecteur_warnings
    ci_bash "cd '$BATS_TEST_TMPDIR' && same_targets_as_readme defined.txt"
    [ "$status" -eq 1 ]
    said "ci: vecteur defines the target vecteur_core, which README.md does not list"
    printf '# vecteur\n' >README.md
    ci_bash "cd '$BATS_TEST_TMPDIR' && same_targets_as_readme defined.txt"
    [ "$status" -eq 1 ]
    said "ci: README.md no longer lists the targets that vecteur defines"
}

@test "a README that has no table of steps is said to leave out each step" {
    printf '# vecteur\n' >"$BATS_TEST_TMPDIR/README.md"
    ci_bash "steps_agree '$BATS_TEST_TMPDIR/README.md'"
    [ "$status" -eq 1 ]
    said "ci: the step tests is not in the table of steps of $BATS_TEST_TMPDIR/README.md"
    said "ci: the step bench is not in the table of steps of $BATS_TEST_TMPDIR/README.md"
}

# The summary that ctest ends a run with where the tests passed, and that which it ends with where
# one failed.
passed=$'100% tests passed, 0 tests failed out of 2\n\nTotal Test time (real) =   0.02 sec'
failed=$'50% tests passed, 1 tests failed out of 2\n\nTotal Test time (real) =   0.02 sec'

@test "a ctest log that says the tests passed, none skipped, is accepted" {
    local log=$BATS_TEST_TMPDIR/tests.log
    printf '1/2 Test #1: first ....   Passed    0.01 sec\n2/2 Test #2: second ...   Passed    0.01 sec\n\n%s\n' \
        "$passed" >"$log"
    ci_bash "none_skipped '$log'"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
}

@test "a ctest log that says a test skipped, or does not say that the tests passed, or none, is rejected" {
    local log=$BATS_TEST_TMPDIR/tests.log
    printf '1/2 Test #1: first ....   Passed    0.01 sec\n2/2 Test #2: second ...***Skipped   0.01 sec\n\n%s\n%s\n' \
        "$passed" $'\nThe following tests did not run:\n\t  2 - second (Skipped)' >"$log"
    ci_bash "none_skipped '$log'"
    [ "$status" -eq 1 ]
    said "ci: 1 tests were skipped, which none should be here"
    printf '1/2 Test #1: first ....   Passed    0.01 sec\n2/2 Test #2: second ...***Failed    0.01 sec\n\n%s\n' \
        "$failed" >"$log"
    ci_bash "none_skipped '$log'"
    [ "$status" -eq 1 ]
    said "ci: $log does not say that the tests passed"
    : >"$log"
    ci_bash "none_skipped '$log'"
    [ "$status" -eq 1 ]
    said "ci: $log does not say that the tests passed"
    ci_bash "none_skipped '$BATS_TEST_TMPDIR/none.log'"
    [ "$status" -eq 1 ]
    said "ci: cannot read $BATS_TEST_TMPDIR/none.log, which the check reads"
}

@test "the lines that hold a text are counted, none among them, and a file that cannot be read fails" {
    printf 'one (Skipped)\ntwo\nthree (Skipped)\n' >"$BATS_TEST_TMPDIR/log"
    ci_bash "lines_with '(Skipped)' '$BATS_TEST_TMPDIR/log'"
    [ "$status" -eq 0 ]
    [ "$output" = 2 ]
    ci_bash "lines_with 'four' '$BATS_TEST_TMPDIR/log'"
    [ "$status" -eq 0 ]
    [ "$output" = 0 ]
    ci_bash "lines_with 'four' '$BATS_TEST_TMPDIR/none'"
    [ "$status" -eq 1 ]
    said "ci: cannot read $BATS_TEST_TMPDIR/none, which the check reads"
}

@test "a step that the table of packages has no entry for is refused, named, before anything is installed" {
    ci_bash 'unset "packages[format]"; apt-get() { echo "apt-get ran"; }
        dpkg-query() { echo "dpkg-query ran"; }; install_missing tests format'
    [ "$status" -eq 1 ]
    said "ci: the step format has no entry in packages, in .ci/steps.bash"
    not_said "ran"
}
