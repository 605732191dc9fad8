# SPDX-FileCopyrightText: 2027 The vecteur authors
# SPDX-License-Identifier: MIT

# What the tests of CI's machinery and of its steps' judgements share: a bash that has loaded
# them as .ci/run does, and what to look for in what it said. Each .bats file loads it.

# The scripts given to ci_bash expand in its bash, and output is set by bats' run.
# shellcheck disable=SC2016,SC2154

top=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)

# Runs the script given in a bash of its own that has loaded CI's machinery and steps as
# .ci/run loads them, with CI's shell options, in the checkout's top directory: bats runs a
# test's own lines with errexit off, so what is judged is what that bash does. Like bats' run,
# it sets status and output in the test's scope.
ci_bash() { # script
    run bash -c "cd '$top' && source .ci/machinery.bash && source .ci/steps.bash && $1"
}

# Fails, showing the output, unless the last run's output holds the text given.
said() { # text
    [[ $output == *"$1"* ]] || { printf 'no "%s" in:\n%s\n' "$1" "$output"; return 1; }
}

# Fails, showing the output, if the last run's output holds the text given.
not_said() { # text
    [[ $output != *"$1"* ]] || { printf '"%s" in:\n%s\n' "$1" "$output"; return 1; }
}
