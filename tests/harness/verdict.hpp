// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How a test judges the way a run ended, and what it left changed: one home for both test
// files, whose failures then say the same things the same way.

#ifndef VECTEUR_TESTS_HARNESS_VERDICT_HPP
#define VECTEUR_TESTS_HARNESS_VERDICT_HPP

#include "run.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/wait.h>

// Whether status, as waitpid gives it, is an exit with code; if not, says how the run ended.
inline ::testing::AssertionResult exited_with(int status, int code)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    if (WIFSIGNALED(status)) {
        return failure << "killed by signal " << WTERMSIG(status) << " ("
                       << strsignal(WTERMSIG(status)) << "), expected exit status " << code;
    }
    if (WIFEXITED(status)) {
        return failure << "exit status " << WEXITSTATUS(status) << ", expected " << code;
    }
    return failure << "status " << status << " from waitpid, expected exit status " << code;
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

#endif
