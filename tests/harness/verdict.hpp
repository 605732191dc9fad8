// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How a test judges a run: how it ended, and whether it did all that a good run does. One home
// for every test file that judges runs, whose failures then say the same things the same way.

#ifndef VECTEUR_TESTS_HARNESS_VERDICT_HPP
#define VECTEUR_TESTS_HARNESS_VERDICT_HPP

#include "run.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/wait.h>

// How status, as waitpid gives it, says the run ended, with what was expected, for a failure.
inline ::testing::AssertionResult ended_otherwise(int status, const std::string &expected)
{
    auto failure = ::testing::AssertionFailure();
    if (WIFSIGNALED(status)) {
        return failure << "killed by signal " << WTERMSIG(status) << " ("
                       << strsignal(WTERMSIG(status)) << "), expected " << expected;
    }
    if (WIFEXITED(status)) {
        return failure << "exit status " << WEXITSTATUS(status) << ", expected " << expected;
    }
    return failure << "status " << status << " from waitpid, expected " << expected;
}

// Whether status, as waitpid gives it, is an exit with code; if not, says how the run ended.
inline ::testing::AssertionResult exited_with(int status, int code)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) {
        return ::testing::AssertionSuccess();
    }
    return ended_otherwise(status, "exit status " + std::to_string(code));
}

// Whether status, as waitpid gives it, is an end by signal; if not, says how the run ended.
inline ::testing::AssertionResult killed_by(int status, int signal)
{
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) {
        return ::testing::AssertionSuccess();
    }
    return ended_otherwise(status,
                           "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")");
}

// What a run left changed of what its caller finds afterwards, as a failure shows it, the
// changes separated by "; "; "none" if it changed nothing.
inline std::string changes_left(const Outcome &result)
{
    std::string shown;
    for (const std::string &change : result.changes) {
        shown += (shown.empty() ? "" : "; ") + change;
    }
    return shown.empty() ? "none" : shown;
}

// Whether the run did what a good run does: out on standard output, as Outcome::out shows it
// (after what a file held before, say), err on standard error, as Outcome::err shows it (what
// a log held before), exit status 0, and what it was given left as it was (Outcome::changes
// empty). If not, says what it did.
inline ::testing::AssertionResult ran_well(const Outcome &result, const std::string &out,
                                           const std::string &err)
{
    const ::testing::AssertionResult exited = exited_with(result.status, 0);
    if (result.out == out && result.err == err && exited && result.changes.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "standard output " << ::testing::PrintToString(result.out) << ", standard error "
           << ::testing::PrintToString(result.err) << ", "
           << (exited ? "exit status 0" : exited.message())
           << ", changes left: " << changes_left(result);
}

#endif
