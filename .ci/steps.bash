# SPDX-FileCopyrightText: 2026 The vecteur authors
# SPDX-License-Identifier: MIT

# CI's steps, each a function step_NAME, the list of them, steps, in the order that .ci/run
# runs them, and the Debian packages that each needs. Loading it defines them and runs nothing;
# .ci/run loads it, with .ci/machinery.bash, from the checkout's top directory.

# shellcheck disable=SC2034 # read by .ci/machinery.bash and .ci/run
steps=(tests warnings-gcc harness embed multi-config build-type cross no-googletest warnings-clang sanitizers
    memcheck tidy cppcheck format shellcheck reuse manpage bench)

# Lint versions are pinned, so that a new release cannot fail the gates unannounced; the clang++
# build uses the same release as clang-tidy, whose front end then sees the code as it does.
clang_cxx=clang++-19
clang_tidy=clang-tidy-19
clang_format=clang-format-19

# The Debian packages that the tests of CI's machinery and of its steps' judgements need, which
# run before any step: bats, script (bsdutils) and ctest (cmake).
machinery_packages="bats bsdutils cmake"

# The Debian packages that each step needs.
build="g++ cmake make"
with_tests="$build libgtest-dev binutils locales libc-l10n"
declare -A packages=(
    [tests]="$with_tests git"
    [warnings-gcc]=$with_tests
    [harness]="$with_tests faketime coreutils util-linux mount bsdutils dash bash busybox mksh posh yash"
    [embed]="$with_tests ninja-build googletest"
    [multi-config]="$build ninja-build libgtest-dev"
    [build-type]=$build
    [cross]="$build libgtest-dev"
    [no-googletest]=$build
    [warnings-clang]="$with_tests clang-19"
    [sanitizers]=$with_tests
    [memcheck]="$build gcc valgrind"
    [tidy]="$with_tests clang-19 $clang_tidy git"
    [cppcheck]=cppcheck
    [format]="$clang_format git"
    [shellcheck]="shellcheck git"
    [reuse]="reuse git"
    [manpage]="$build man-db groff-base mandoc"
    [bench]="$build gcc valgrind strace"
)

# The README's test, bench and sanitizer commands, word for word; the steps that run them check
# that the README still has them.
readme_test_command='cmake -S . -B build && cmake --build build --parallel && ctest --test-dir build --output-on-failure --no-tests=error'
readme_bench_command='cmake -S . -B build && cmake --build build --target vecteur && bench/startup.sh'
readme_sanitizer_command='CXXFLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" LDFLAGS="-fsanitize=address,undefined" cmake -S . -B build-sanitizers -DCMAKE_BUILD_TYPE=Debug && cmake --build build-sanitizers --parallel && ctest --test-dir build-sanitizers --output-on-failure --no-tests=error'

# The stand-ins that CI gives the gates, each with the fault that its gate must reject; the
# gates' own files leave them out.
stand_ins=.ci/stand-ins

# Whether the README has the command given on a line of its own, in a list item or not.
readme_has() {
    grep -qxF -e "$1" -e "  $1" README.md ||
        { echo "ci: README.md no longer has the command that CI runs: $1" >&2; return 1; }
}

# Installs whichever of the packages that the steps given, and the tests of CI's machinery,
# need is missing; refuses, naming it, a step that packages has no entry for.
install_missing() {
    local missing=() package step step_packages wanted
    read -ra wanted <<<"$machinery_packages"
    for step in "$@"; do
        [[ -v packages[$step] ]] ||
            { echo "ci: the step $step has no entry in packages, in .ci/steps.bash" >&2; exit 1; }
        read -ra step_packages <<<"${packages[$step]}"
        wanted+=("${step_packages[@]}")
    done
    mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sort -u)
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    if ((${#missing[@]})); then
        if ((EUID != 0)); then
            echo "ci: these Debian packages are missing: ${missing[*]}" >&2
            echo "ci: install them as root, then run again: apt-get install ${missing[*]}" >&2
            exit 1
        fi
        echo "ci: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# How many lines of the file given hold the text given; fails, saying so, where the file cannot
# be read, so that a check that no line holds it fails on a missing log rather than passing.
lines_with() { # text, file
    local count status=0
    count=$(grep -cF -e "$1" -- "$2") || status=$?
    ((status <= 1)) || { echo "ci: cannot read $2, which the check reads" >&2; return 1; }
    echo "$count"
}

# Fills the array named by the first argument with the files git tracks that match the
# other arguments; fails if git fails or finds none.
tracked() {
    local -n into=$1
    shift
    local list
    list=$(git ls-files -- "$@") || { echo "ci: git ls-files failed: no files to check" >&2; return 1; }
    [[ -n $list ]] || { echo "ci: git tracks no file matching $*: nothing to check" >&2; return 1; }
    # shellcheck disable=SC2034 # into is the caller's array, by name
    mapfile -t into <<<"$list"
}

# The released program, built alone, without the tests.
release_build() {
    quietly cmake -S . -B build-ci/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    quietly cmake --build build-ci/release --target vecteur
}

# Makes the directory given hold the files git tracks, as they are in the work tree,
# uncommitted changes and all, and nothing else but its build trees, build*/. Each file keeps
# its time stamp, so that what is built there already stays built.
copy_tracked_files() {
    local files file present=()
    tracked files .
    for file in "${files[@]}"; do
        if [[ -e $file || -L $file ]]; then
            present+=("$file")
        fi
    done
    mkdir -p "$1"
    find "$1" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf {} +
    tar -cf - -- "${present[@]}" | tar -xf - -C "$1"
}

# Fails, saying so, unless the ctest log given says that the tests passed and that none of them
# skipped. The log is read only where it says that the tests passed: one that says nothing
# shows no skip either.
none_skipped() { # log
    local passed skipped
    passed=$(lines_with '100% tests passed, 0 tests failed out of ' "$1")
    ((passed == 1)) || { echo "ci: $1 does not say that the tests passed" >&2; return 1; }
    skipped=$(lines_with '(Skipped)' "$1")
    ((skipped == 0)) || { echo "ci: $skipped tests were skipped, which none should be here" >&2; return 1; }
}

# Makes the directory given a ctest tree of its own, whose tests are the add_test() and
# set_tests_properties() commands given, one a line: a stand-in for a gate that reads what ctest
# says.
ctest_stand_in() { # directory, commands...
    rm -rf "$1"
    mkdir -p "$1"
    printf '%s\n' "${@:2}" >"$1/CTestTestfile.cmake"
}

# The tree of the g++ build, every warning an error, shared by tests, warnings-gcc and
# harness: the README's build/, in a copy of the files git tracks, so that no build/ of the
# developer's is used.
gcc_copy="build-ci/gcc"
gcc_tree=$gcc_copy/build
gcc_configure() {
    copy_tracked_files "$gcc_copy"
    warnings_configure g++ "$gcc_copy" "$gcc_tree"
}
gcc_build() {
    gcc_configure
    quietly cmake --build "$gcc_tree"
}

# The README's command given, word for word, once the README is seen to have it, run in the
# g++ tree's copy, as many tests at once as there are cores.
readme_command_in_gcc_copy() { # command
    readme_has "$1"
    (cd "$gcc_copy" && CTEST_PARALLEL_LEVEL=$(nproc) bash -c "$1")
}

# The README's command, word for word, which builds and runs the tests in the g++ tree, as many
# tests at once as there are cores, as the sanitizers step runs them.
step_tests() {
    gcc_configure
    local log=build-ci/tests.log
    readme_command_in_gcc_copy "$readme_test_command" | tee "$log"
    # Every test applies here: a skip would hide a missing package, such as locales.
    none_skipped "$log"
    # The check is given a log of ctest's own that says a test skipped, which it must reject.
    local stand_in=build-ci/stand-ins/skipped
    ctest_stand_in "$stand_in" 'add_test(skips sh -c "echo SKIPPED")' \
        'set_tests_properties(skips PROPERTIES SKIP_REGULAR_EXPRESSION SKIPPED)' \
        'add_test(passes sh -c "exit 0")'
    ctest --test-dir "$stand_in" >"$stand_in/tests.log"
    fails_saying "1 tests were skipped" none_skipped "$stand_in/tests.log"
}

# The tests of the tree given, started as debhelper's dh_auto_test starts them: through the
# build tool (make test ARGS+=-jN), which leaves signals of the C library's ignored in what it
# starts.
test_through_build_tool() {
    CTEST_OUTPUT_ON_FAILURE=1 cmake --build "$1" --target test -- "ARGS+=-j$(nproc)"
}

# Builds, with the compiler given and every warning an error, in a parent project that adds
# vecteur, in the directory given, the stand-in that the warnings steps must reject: a source
# with a warning that only vecteur's own options turn on, built as its own targets are.
warnings_stand_in() { # compiler, directory
    rm -rf "$2"
    write_parent "$2" "" "add_executable(old_style_cast \"$PWD/$stand_ins/old_style_cast.cpp\")
target_link_libraries(old_style_cast PRIVATE vecteur_warnings)"
    warnings_configure "$1" "$2" "$2/build"
    cmake --build "$2/build" --target old_style_cast
}

step_warnings_gcc() {
    gcc_build
    test_through_build_tool "$gcc_tree"
    fails_saying "old-style-cast" warnings_stand_in g++ build-ci/stand-ins/warnings-gcc
}

# The shells that distributions have as sh.
shells=(dash bash busybox mksh posh yash)

# The harness tests, with the shell given as sh, by the ctest command given: the harness finds
# sh in PATH, where a directory that holds the shell as sh comes first.
harness_with_sh() { # shell, ctest command...
    local as_sh=$PWD/build-ci/shells/$1 shell found
    shell=$(command -v "$1")
    mkdir -p "$as_sh"
    ln -sfn "$shell" "$as_sh/sh"
    # The tests and the check that sh is the shell share this PATH.
    local PATH=$as_sh:$PATH
    found=$(command -v sh) || true
    [[ $found == "$as_sh/sh" && $(readlink "$found") == "$shell" ]] ||
        { echo "ci: sh is ${found:-not found}, not $shell, for the run with $1 as sh" >&2; return 1; }
    quietly "${@:2}" -L harness || { echo "ci: the harness tests failed with $1 as sh" >&2; return 1; }
}

# Fills the array named with the unshare options that give a mount namespace of its own, in
# which /tmp can be made read-only: root's own, and another user's inside a user namespace of
# its own, where that user is mapped to root. Fails, saying so, where they cannot be had.
mount_namespace() {
    local -n options=$1
    if ((EUID == 0)); then
        options=(--mount)
    else
        options=(--user --map-root-user --mount)
    fi
    local said
    said=$(unshare "${options[@]}" true 2>&1) || {
        printf '%s\n' "$said" >&2
        echo "ci: the harness step makes /tmp read-only in a mount namespace of its own, which" \
            "needs root, or user namespaces that a user who is not root may make" \
            "(unshare ${options[*]}), and neither is to be had here" >&2
        return 1
    }
}

# Runs the tests of the tree given that the ctest arguments given select, each of which must
# fail; fails, showing what ctest said, where any passes or none is listed, so that a run that
# selected no test, or could not start them, fails too.
each_listed_fails() { # tree, ctest arguments...
    local listed said failed
    listed=$(ctest --test-dir "$1" -N "${@:2}" | sed -n 's/^Total Tests: //p')
    if said=$(ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$(nproc)" "${@:2}" 2>&1); then
        printf '%s\n' "$said" >&2
        echo "ci: the tests of $1 passed, each of which must fail" >&2
        return 1
    fi
    failed=$(grep -cE '^[[:space:]]+[0-9]+ - .+ [(]Failed[)]$' <<<"$said") || true
    if ! ((listed > 0 && failed == listed)); then
        printf '%s\n' "$said" >&2
        echo "ci: $failed of the ${listed:-0} tests of $1 listed failed, each of which must fail" >&2
        return 1
    fi
}

# Fails, saying so, unless the date where the tests run is the days given on from the real one,
# within a day either way; both dates in seconds since the epoch.
days_on() { # real date, days, date where the tests run
    (($3 - $1 > ($2 - 1) * 86400 && $3 - $1 < ($2 + 1) * 86400)) ||
        { echo "ci: the date where the tests run is $(date -d "@$3"), not $2 days on" >&2; return 1; }
}

# What the tests under faketime stand on, checked where they run: /tmp read-only, TMPDIR
# writable, and the date the days given on from the real one, given in seconds since the epoch.
confirm_sandbox() { # real date, days
    local probe
    probe=$(mktemp -p /tmp 2>/dev/null) && { rm -f "$probe"; echo "ci: /tmp is writable where the tests run" >&2; return 1; }
    probe=$(mktemp) || { echo "ci: TMPDIR ($TMPDIR) is not writable where the tests run" >&2; return 1; }
    rm -f "$probe"
    days_on "$1" "$2" "$(date +%s)"
}

# The tests where a test program cannot arrange things for itself: as a build's sandbox may
# start them, under a preloaded library (faketime's, which ctest hands down to the test
# programs) with /tmp read-only and TMPDIR elsewhere, which is first confirmed there; the
# harness tests with each shell as sh, and from a terminal; and the program tests against
# another program than the one they were built with.
step_harness() {
    local namespace
    mount_namespace namespace
    gcc_build
    local suite=(ctest --test-dir "$gcc_tree" --output-on-failure --no-tests=error -j "$(nproc)")
    local tmpdir=$PWD/build-ci/tmpdir
    mkdir -p "$tmpdir"
    echo "ci: the tests under faketime, with /tmp read-only and TMPDIR elsewhere"
    # The checkout itself, which may be in /tmp, is bound again over itself, writable. A user
    # who is not root runs them as root in a user namespace of its own. What they stand on is
    # confirmed in the process that then becomes ctest, under the same faketime.
    local days=207 confirm
    # shellcheck disable=SC2016 # $@ is the inner bash's
    confirm="$(declare -f days_on confirm_sandbox); confirm_sandbox $(date +%s) $days && exec \"\$@\""
    # Every process that libfaketime is preloaded into shares a semaphore, and once one run hung
    # on it for good. The run is stopped (timeout signals its process group) if it has not ended
    # within the bound. A libfaketime that reads FAKETIME_DISABLE_SHM shares none; Debian 12's,
    # 0.9.10, does not read it.
    local bound=180 status=0
    # shellcheck disable=SC2016 # the inner sh expands its own parameters
    TMPDIR=$tmpdir FAKETIME_DISABLE_SHM=1 quietly timeout -k 10 "$bound" unshare "${namespace[@]}" sh -c \
        'mount -o bind,ro /tmp /tmp && mount --bind "$1" "$1" && mount -o remount,bind,rw "$1" &&
            faked=$2 && confirm=$3 && shift 3 && exec faketime "$faked" bash -c "$confirm" bash "$@"' \
        sh "$PWD" "+$days days" "$confirm" "${suite[@]}" || status=$?
    # timeout's status where it stopped the run, with SIGTERM, or with SIGKILL 10 s later.
    if ((status == 124 || status == 137)); then
        echo "ci: the tests under faketime hung: they had not ended after $bound s, and were stopped" >&2
    fi
    ((status == 0)) || return 1

    # These runs, which mostly wait, go side by side with each other and with those below;
    # however the step ends, run_step waits for them, and takes their statuses.
    echo "ci: the harness tests with each of ${shells[*]} as sh"
    local shell
    for shell in "${shells[@]}"; do
        side_by_side harness_with_sh "$shell" "${suite[@]}"
    done
    # And from a terminal, as a developer may run them: the test program then has a controlling
    # terminal, which its children must not get.
    echo "ci: the harness tests from a terminal"
    side_by_side quietly in_terminal "${suite[@]}" -L harness

    # VECTEUR_PROGRAM aims the program tests at an installed copy, given by its path or by
    # its name in PATH, and at another program they fail.
    local stage=$PWD/$gcc_tree-stage
    quietly cmake --install "$gcc_tree" --prefix "$stage"
    echo "ci: the tests against an installed copy"
    VECTEUR_PROGRAM=$stage/bin/vecteur quietly "${suite[@]}" -L program
    echo "ci: the tests against an installed copy found in PATH"
    PATH=$stage/bin:$PATH VECTEUR_PROGRAM=vecteur quietly "${suite[@]}" -L program
    # Against /bin/true, each program test that ctest lists runs and fails, but the linkage
    # test and the run into /dev/null, whose output nobody sees, which /bin/true passes too.
    VECTEUR_PROGRAM=/bin/true each_listed_fails "$gcc_tree" -L program -E '^Linkage[.]|/DevNull$'
    # The judgement is given a stand-in with a test that passes against any program, which it
    # must reject.
    local stand_in=build-ci/stand-ins/passes-anything
    ctest_stand_in "$stand_in" 'add_test(fails sh -c "exit 1")' 'add_test(passes sh -c "exit 0")'
    fails_saying "1 of the 2 tests" each_listed_fails "$stand_in"
}

# The files under an install prefix, relative to it, one a line; none if it does not exist.
installed_files() {
    find "$1" -type f -printf '%P\n' 2>/dev/null | sort || true
}

# Writes, into the directory given, a parent project that adds vecteur, with the CMake
# commands given, if any, before and after that.
write_parent() { # directory, [commands before, [commands after]]
    mkdir -p "$1"
    printf '%s\n' 'cmake_minimum_required(VERSION 3.20)' 'project(parent LANGUAGES CXX)' \
        "${2-}" "add_subdirectory(\"$PWD\" vecteur)" "${3-}" >"$1/CMakeLists.txt"
}

# Configures a project with the arguments given and prints what CMake said, words joined
# by single spaces, so that a message can be found however CMake wrapped it; on failure,
# shows all of it.
configure() {
    local said
    said=$(cmake "$@" 2>&1) || { printf '%s\n' "$said" >&2; return 1; }
    tr -s ' \n' '  ' <<<"$said"
}

# The CMake commands that write into the file given, one a line and sorted, the targets that
# vecteur's directories define, as a parent that adds it sees them.
list_vecteur_targets() { # file
    cat <<CMAKE
function(vecteur_targets_in directory)
    get_property(targets DIRECTORY "\${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    set_property(GLOBAL APPEND PROPERTY vecteur_targets \${targets})
    get_property(subdirectories DIRECTORY "\${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        vecteur_targets_in("\${subdirectory}")
    endforeach()
endfunction()
vecteur_targets_in("$PWD")
get_property(vecteur_targets GLOBAL PROPERTY vecteur_targets)
list(SORT vecteur_targets)
list(JOIN vecteur_targets "\n" vecteur_targets)
file(WRITE "$1" "\${vecteur_targets}\n")
CMAKE
}

# The targets that the README says vecteur defines, one a line and sorted.
# shellcheck disable=SC2016 # the backquotes are the README's, not the shell's
readme_targets() {
    tr -s ' \n' '  ' <README.md |
        sed -n 's/.*`vecteur` defines the targets \(.*\): a parent cannot define targets of those names.*/\1/p' |
        { grep -o '`[^`]*`' || true; } | tr -d '`' | sort
}

# Fails, naming each target, where the README's list of the targets that vecteur defines and
# those listed in the file given differ.
same_targets_as_readme() { # file
    local listed only_readme only_defined
    listed=$(readme_targets)
    [[ -n $listed ]] || { echo "ci: README.md no longer lists the targets that vecteur defines" >&2; return 1; }
    only_readme=$(comm -23 <(printf '%s\n' "$listed") "$1")
    only_defined=$(comm -13 <(printf '%s\n' "$listed") "$1")
    local target
    for target in $only_readme; do
        echo "ci: README.md lists the target $target, which vecteur does not define" >&2
    done
    for target in $only_defined; do
        echo "ci: vecteur defines the target $target, which README.md does not list" >&2
    done
    [[ -z $only_readme && -z $only_defined ]]
}

# vecteur added to a parent project: its tests run in a parent that enables testing, even
# after adding it, and a parent that does not, or whose BUILD_TESTING is OFF, is told how to
# run them; a parent that brings GoogleTest's sources has them used, where no GoogleTest is
# installed; a parent compiled as C++14 links vecteur_core; the targets that vecteur defines
# there, its tests' included, are those that the README lists; vecteur installs nothing unless
# asked, then as the component vecteur.
step_embed() {
    local parent=$PWD/build-ci/embed said
    local warning="VECTEUR_TESTS is ON, but the top-level project does not enable testing"
    rm -rf "$parent"

    write_parent "$parent/silent"
    said=$(configure -S "$parent/silent" -B "$parent/silent/build" -G "Ninja Multi-Config" \
        -DVECTEUR_TESTS=ON)
    local run_them="ctest --test-dir $parent/silent/build/vecteur -C <configuration>."
    [[ $said == *"$warning"*"$run_them"* ]] ||
        { echo "ci: no warning that names '$run_them'; CMake said: $said" >&2; return 1; }

    write_parent "$parent/testing-off" 'include(CTest)'
    said=$(configure -S "$parent/testing-off" -B "$parent/testing-off/build" -DBUILD_TESTING=OFF \
        -DVECTEUR_TESTS=ON)
    [[ $said == *"$warning"*"BUILD_TESTING is OFF"* ]] ||
        { echo "ci: no warning that names BUILD_TESTING=OFF; CMake said: $said" >&2; return 1; }

    write_parent "$parent/testing" \
        $'set(CMAKE_CXX_STANDARD 14)\nadd_subdirectory(/usr/src/googletest googletest)' \
        $'add_executable(uses_vecteur uses_vecteur.cpp)\ntarget_link_libraries(uses_vecteur PRIVATE vecteur_core)\ninstall(TARGETS uses_vecteur)\nenable_testing()'"
$(list_vecteur_targets "$parent/testing/vecteur_targets.txt")"
    printf '%s\n' '#include "vecteur.hpp"' \
        'int main() { print_vecteur(addition_vecteur({1, 2, 3}, {1, 0, 3})); print_nl(); }' \
        >"$parent/testing/uses_vecteur.cpp"
    # With Ninja, which builds the targets' objects side by side, not one target at a time.
    said=$(configure -S "$parent/testing" -B "$parent/testing/build" -G Ninja -DVECTEUR_TESTS=ON \
        -DBUILD_GMOCK=OFF -DINSTALL_GTEST=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
    [[ $said != *"$warning"* && $said != *"GoogleTest"*"not found"* ]] ||
        { echo "ci: a warning although the parent enables testing and brings GoogleTest: $said" >&2; return 1; }
    same_targets_as_readme "$parent/testing/vecteur_targets.txt"
    quietly cmake --build "$parent/testing/build"
    quietly ctest --test-dir "$parent/testing/build" --output-on-failure --no-tests=error \
        -j "$(nproc)"
    said=$("$parent/testing/build/uses_vecteur")
    [[ $said == "(2.000000;2.000000;6.000000)" ]] ||
        { echo "ci: the parent's program wrote $said" >&2; return 1; }

    # The parent installs its own program, which shows that the install ran.
    quietly cmake --install "$parent/testing/build" --prefix "$parent/stage"
    local installed
    installed=$(installed_files "$parent/stage")
    [[ $installed == bin/uses_vecteur ]] ||
        { echo "ci: a parent's install installed ${installed:-nothing}, not bin/uses_vecteur alone" >&2; return 1; }
    rm -rf "$parent/stage"
    quietly cmake -S "$parent/testing" -B "$parent/testing/build" -DVECTEUR_INSTALL=ON
    quietly cmake --install "$parent/testing/build" --prefix "$parent/stage" --component vecteur
    installed=$(installed_files "$parent/stage")
    [[ $installed == $'bin/vecteur\nshare/man/man1/vecteur.1' ]] ||
        { echo "ci: --component vecteur installed: $installed" >&2; return 1; }
}

# Builds vecteur in the multi-config tree given with a plain build, and checks that the
# build put it in the directory of the configuration given.
plain_build_builds() { # tree, configuration
    quietly cmake --build "$1" --target vecteur
    [[ -x $1/$2/vecteur ]] || { echo "ci: a plain build of $1 built no $2/vecteur" >&2; return 1; }
}

# A multi-config build builds Release by default, keeps a CMAKE_DEFAULT_BUILD_TYPE given to
# it, and takes configurations without Release, given later, too; ctest run there without a
# configuration says to name one.
step_multi_config() {
    local tree=build-ci/multi-config said
    rm -rf "$tree"
    quietly cmake -S . -B "$tree" -G "Ninja Multi-Config"
    if said=$(ctest --test-dir "$tree" --no-tests=error 2>&1); then
        echo "ci: ctest without -C passed in a multi-config tree" >&2
        return 1
    fi
    [[ $(tr -s ' \n' '  ' <<<"$said") == *"name the one to test with -C, for example -C Release"* ]] ||
        { printf '%s\n' "$said" >&2; echo "ci: ctest without -C did not say to give one" >&2; return 1; }
    rm -rf "$tree"
    quietly cmake -S . -B "$tree" -G "Ninja Multi-Config" -DBUILD_TESTING=OFF
    plain_build_builds "$tree" Release
    quietly cmake -S . -B "$tree" -DCMAKE_CONFIGURATION_TYPES="Debug;RelWithDebInfo"
    plain_build_builds "$tree" Debug
    rm -rf "$tree"
    quietly cmake -S . -B "$tree" -G "Ninja Multi-Config" -DBUILD_TESTING=OFF \
        -DCMAKE_DEFAULT_BUILD_TYPE=RelWithDebInfo
    plain_build_builds "$tree" RelWithDebInfo
    [[ ! -e $tree/Release/vecteur ]] ||
        { echo "ci: a plain build built Release, not the CMAKE_DEFAULT_BUILD_TYPE given" >&2; return 1; }
}

# Whether the tree given caches the build type given, and compiles src/main.cpp with each of
# the flags given after it (a flag after ! without it); fails, saying what it has, if not.
builds_as() { # tree, build type, flags...
    local cached command flag
    cached=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt")
    command=$(grep '"command": .*src/main[.]cpp' "$1/compile_commands.json") ||
        { echo "ci: $1 has no compile command for src/main.cpp" >&2; return 1; }
    [[ $cached == "$2" ]] || { echo "ci: $1 builds ${cached:-no build type}, not $2" >&2; return 1; }
    for flag in "${@:3}"; do
        if [[ $flag == !* ]]; then
            [[ " $command " != *" ${flag#!} "* ]] ||
                { echo "ci: $1, of build type $2, compiles with ${flag#!}: $command" >&2; return 1; }
        else
            [[ " $command " == *" $flag "* ]] ||
                { echo "ci: $1, of build type $2, compiles without $flag: $command" >&2; return 1; }
        fi
    done
}

# A tree configured with no build type builds Release, optimised; a build type given later, or
# first, None (debhelper's) among them, is kept, with its own flags alone.
step_build_type() {
    local tree=build-ci/build-type
    rm -rf "$tree"
    local configure=(quietly cmake -S . -B "$tree" -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
    local none=(None '!-O3' '!-O2' '!-g' '!-DNDEBUG')
    "${configure[@]}"
    builds_as "$tree" Release -O3 -DNDEBUG
    "${configure[@]}" -DCMAKE_BUILD_TYPE=None
    builds_as "$tree" "${none[@]}"
    rm -rf "$tree"
    "${configure[@]}" -DCMAKE_BUILD_TYPE=None
    builds_as "$tree" "${none[@]}"
    "${configure[@]}" -DCMAKE_BUILD_TYPE=Debug
    builds_as "$tree" Debug -g '!-O3'
}

# Fails, saying so, unless the compile commands of the file given, a compile_commands.json, are
# some, each with -Werror.
all_with_werror() { # compile commands
    local lines without
    lines=$(lines_with '"command"' "$1")
    without=$(grep '"command"' "$1" | grep -vc -- '-Werror') || true
    ((lines > 0 && without == 0)) ||
        { echo "ci: $without of $lines compile commands of $1 lack -Werror" >&2; return 1; }
}

# A cross build whose test programs cannot run where they are built, since its emulator,
# /bin/false, runs nothing, builds them all the same: their cases are listed when the tests
# run. One function makes every test program, so the unit tests' stands for them all.
step_cross() {
    local tree=build-ci/cross
    rm -rf "$tree"
    quietly cmake -S . -B "$tree" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false \
        -DCMAKE_BUILD_TYPE=None
    quietly cmake --build "$tree" --target vecteur_unit_tests
}

# Configures a build tree with the compiler given, every warning an error, and checks that
# every compile command has -Werror: a CMake too old for the setting would build without it and
# pass on any warning.
warnings_configure() { # compiler, source directory, build directory, [cmake arguments...]
    quietly env CXX="$1" cmake -S "$2" -B "$3" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${@:4}"
    all_with_werror "$3/compile_commands.json"
}

# The tree of the clang++ build, every warning an error, shared by warnings-clang and tidy. It
# has the build type that debhelper passes, None, with no flags of its own: clang's warnings
# come from its front end, the same at any optimisation, and the tests run there on a program
# built without it, far faster to build. Its path holds a space, as a user's may.
clang_tree="build-ci/clang tree"
clang_configure() {
    warnings_configure "$clang_cxx" . "$clang_tree" -DCMAKE_BUILD_TYPE=None
}
step_warnings_clang() {
    clang_configure
    quietly cmake --build "$clang_tree"
    test_through_build_tool "$clang_tree"
    fails_saying "old-style-cast" warnings_stand_in "$clang_cxx" build-ci/stand-ins/warnings-clang
}

# Configured with tests on but without GoogleTest, the program builds and a test run fails,
# of one label alone too, saying that GoogleTest was not found.
step_no_googletest() {
    local tree=build-ci/no-googletest
    rm -rf "$tree"
    quietly cmake -S . -B "$tree" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    quietly cmake --build "$tree"
    [[ -x $tree/vecteur ]] || { echo "ci: no program built without GoogleTest" >&2; return 1; }
    fails_saying "GoogleTest not found" ctest --test-dir "$tree" --output-on-failure
    fails_saying "GoogleTest not found" test_through_build_tool "$tree"
    local label
    for label in unit program harness; do
        fails_saying "GoogleTest not found" ctest --test-dir "$tree" --output-on-failure -L "$label"
    done
}

# The tests that the README says skip under the sanitizers, sorted: the linkage test, and the
# start-up check's test.
sanitizer_skips=$'Linkage.NeedsNoSharedLibraryButTheCLibrary\nStartUpCheck.TakesADescriptor1OpenedInsideTheProgramForClosed'

# Fails, naming it, where the program or library given needs a sanitizer runtime.
needs_no_sanitizer_runtime() { # program or library
    local needed
    needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    [[ -n $needed ]] || { echo "ci: readelf finds no library that $1 needs" >&2; return 1; }
    ! grep -E '^lib(a|ub|t|l|hwa)san[.]so' <<<"$needed" ||
        { echo "ci: $1 needs the sanitizer runtime above" >&2; return 1; }
}

# The README's sanitizer command, word for word, in the copy of the tracked files that the g++
# tree is in, as many tests at once as there are cores; the tests that skip there are those of
# sanitizer_skips, no more and no fewer; the start-up check's preloaded library is built without
# sanitizers, which the harness's test program, built with them, shows the check sees.
step_sanitizers() {
    copy_tracked_files "$gcc_copy"
    local log=build-ci/sanitizers.log skipped
    readme_command_in_gcc_copy "$readme_sanitizer_command" | tee "$log"
    skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | sort)
    [[ $skipped == "$sanitizer_skips" ]] || {
        echo "ci: the tests that skipped under the sanitizers are these, one a line:" >&2
        printf '%s\n' "${skipped:-(none)}" >&2
        echo "ci: not the two that the README names: $sanitizer_skips" >&2
        return 1
    }
    local built=$gcc_copy/build-sanitizers/tests/harness
    needs_no_sanitizer_runtime "$built/libvecteur_cloexec_preload.so"
    fails_saying "needs the sanitizer runtime" needs_no_sanitizer_runtime "$built/vecteur_harness_tests"
}

# The program given under valgrind memcheck, into /dev/null, and into /dev/full, where it must
# exit 1 of its own, saying vecteur's write error: any memory error or leak exits 100.
memcheck_gate() { # program
    local memcheck=(valgrind -q --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all
        --error-exitcode=100)
    "${memcheck[@]}" "$1" >/dev/null
    local status=0 said
    said=$("${memcheck[@]}" "$1" 2>&1 >/dev/full) || status=$?
    if ((status != 1)) || [[ $said != "vecteur: write error: No space left on device" ]]; then
        echo "memcheck: the write-error run exited $status, expected 1; its standard error:" >&2
        printf '%s\n' "$said" >&2
        return 1
    fi
}

# Builds, from bench/plain_c.c, the stand-in that the macro named STAND_IN_ and the name given
# in upper case makes, as build-ci/stand-ins/NAME.
plain_c_stand_in() { # name
    mkdir -p build-ci/stand-ins
    gcc -O2 -Wall -Wextra -Werror -D "STAND_IN_${1^^}" -o "build-ci/stand-ins/$1" bench/plain_c.c
}

step_memcheck() {
    release_build
    memcheck_gate build-ci/release/vecteur
    plain_c_stand_in leaked_block
    fails_saying "definitely lost" memcheck_gate build-ci/stand-ins/leaked_block
}

# clang-tidy on the files given, in the clang++ tree, as many files at once as there are cores,
# every finding an error, the compiler's warnings among them. Of what clang-tidy says, only its
# findings are shown, not its counts of the warnings it left out.
tidy_gate() { # files...
    printf '%s\0' "$@" |
        xargs -0 -n 1 -P "$(nproc)" "$clang_tidy" -p "$clang_tree" --quiet \
            --warnings-as-errors='*' 2>&1 |
        { grep -vxE '[0-9]+ warnings? generated\.' || true; }
}

# Every C++ source file; then the stand-in, which takes the compile command of the files nearest.
step_tidy() {
    local tests others
    # The test programs first: they take the longest to check, and would end last if they
    # started last.
    tracked tests '*_test.cpp'
    tracked others '*.cpp' ':!*_test.cpp' ":!$stand_ins"
    clang_configure
    tidy_gate "${tests[@]}" "${others[@]}"
    fails_saying "[readability-implicit-bool-conversion" tidy_gate "$stand_ins/implicit_bool.cpp"
}

cppcheck_gate() { # files or directories...
    cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
        --error-exitcode=1 --quiet -I src "$@"
}

step_cppcheck() {
    cppcheck_gate src/
    fails_saying "[unreadVariable]" cppcheck_gate "$stand_ins/unread_variable.cpp"
}

format_gate() { # files...
    "$clang_format" --dry-run -Werror "$@"
}

step_format() {
    local files
    tracked files '*.cpp' '*.hpp' ":!$stand_ins"
    format_gate "${files[@]}"
    fails_saying "code should be clang-formatted" format_gate "$stand_ins/misformatted.cpp"
}

# The shell scripts given under every check of shellcheck's.
shellcheck_gate() { # files...
    shellcheck "$@"
}

# The shell scripts, CI's own and its tests among them.
step_shellcheck() {
    local files
    tracked files '*.sh' .ci/run '.ci/*.bash' '.ci/*.bats' ":!$stand_ins"
    shellcheck_gate "${files[@]}"
    fails_saying "SC2086" shellcheck_gate "$stand_ins/unquoted.sh"
}

reuse_gate() { # directory
    (cd "$1" && reuse lint)
}

# Every file that git tracks names its copyright holder and licence: reuse lints a copy of
# them, outside any checkout, so that an untracked file left in the work tree is no concern;
# then the same copy with a file that names neither.
step_reuse() {
    local copy
    copy=$(mktemp -d)
    # shellcheck disable=SC2064 # the directory is known now
    trap "rm -rf '$copy'" EXIT
    copy_tracked_files "$copy"
    reuse_gate "$copy"
    echo "A file that names no copyright holder and no licence." >"$copy/unlicensed.txt"
    fails_saying "unlicensed.txt" reuse_gate "$copy"
}

# The page given under every groff warning.
groff_gate() { # page
    local warnings status=0
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings=w -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null) || status=$?
    if ((status != 0)) || [[ -n $warnings ]]; then
        printf '%s\n' "$warnings" >&2
        echo "ci: man exited $status on $1, or warned" >&2
        return 1
    fi
}

mandoc_gate() { # page
    mandoc -T lint -W warning "$1"
}

# The page given has a NAME line that man's indexer can read.
name_gate() { # page
    lexgrog "$1"
}

# The page as it is installed, under groff and mandoc's linter, with a NAME line; then each
# check's stand-in.
step_manpage() {
    release_build
    quietly cmake --install build-ci/release --prefix "$PWD/build-ci/stage"
    local page=build-ci/stage/share/man/man1/vecteur.1
    groff_gate "$page"
    mandoc_gate "$page"
    name_gate "$page"
    fails_saying "warning: macro 'undefined' not defined" groff_gate "$stand_ins/groff_warning.1"
    fails_saying "skipping paragraph macro" mandoc_gate "$stand_ins/mandoc_warning.1"
    fails_saying "parse failed" name_gate "$stand_ins/no_name_line.1"
}

# Fails, showing what the bench said, unless it said of the program given that it goes over the
# limit given, and over no other, on one line that starts with the limit's name, "instructions: "
# say.
rejected_for_alone() { # what the bench said, program, limit
    local line
    line=$(grep -F "startup.sh: $2: " <<<"$1") || true
    [[ $line == "startup.sh: $2: $3"* && $line != *$'\n'* ]] || {
        printf '%s\n' "$1" >&2
        echo "ci: the bench did not reject $2 for its ${3%: } alone" >&2
        return 1
    }
}

# The bench as the README runs it, word for word, in the g++ tree's copy, on its build/vecteur,
# which keeps the settings of the tests step where that configured it; then with no program
# given where build/ holds Release/vecteur alone; then on stand-ins that it must reject, each
# for one limit alone: the stand-ins share one measurement of the baseline, and each must go
# over its limit and no other.
step_bench() {
    copy_tracked_files "$gcc_copy"
    readme_command_in_gcc_copy "$readme_bench_command"
    # Given no program where only a multi-config build made one, build/Release/vecteur, it
    # takes that one.
    local multi=build-ci/bench-multi-config top=$PWD fault said programs=()
    rm -rf "$multi"
    mkdir -p "$multi/build/Release"
    cp "$gcc_copy/build/vecteur" "$multi/build/Release/"
    said=$(cd "$multi" && "$top/bench/startup.sh")
    [[ $said == *$'\nbuild/Release/vecteur: instructions '* ]] ||
        { printf '%s\n' "$said" >&2; echo "ci: the bench did not measure build/Release/vecteur" >&2; return 1; }
    # Each stand-in, named for the macro that builds it, and the limit it must go over.
    declare -A limit=(
        [more_instructions]="instructions: "
        [lines_into_a_file]="write calls into a file: "
        [lines_into_a_pipe]="write calls into a pipe: "
        [message_in_pieces]="write calls of the error message: "
        [two_heap_blocks]="heap blocks allocated: "
    )
    for fault in "${!limit[@]}"; do
        plain_c_stand_in "$fault"
        programs+=("build-ci/stand-ins/$fault")
    done
    if said=$(bench/startup.sh "${programs[@]}" 2>&1); then
        printf '%s\n' "$said" >&2
        echo "ci: the bench passed stand-ins that it must reject" >&2
        return 1
    fi
    for fault in "${!limit[@]}"; do
        rejected_for_alone "$said" "build-ci/stand-ins/$fault" "${limit[$fault]}"
    done
}
