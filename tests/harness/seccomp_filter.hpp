// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// A system call refused on descriptor 1, as a sandbox's seccomp filter may refuse it.

#ifndef VECTEUR_TESTS_HARNESS_SECCOMP_FILTER_HPP
#define VECTEUR_TESTS_HARNESS_SECCOMP_FILTER_HPP

#include <optional>

// A system call that fails, without being carried out, whenever a process makes it on
// descriptor 1, as a sandbox's seccomp filter can make it.
struct DeniedCall {
    long number; // as <sys/syscall.h> names it: SYS_close, SYS_fcntl, ...
    int error;   // what errno says then
};

// Whether this architecture has the filter that deny_on_stdout() installs.
bool seccomp_available();

// Whether denied, if any, asks for a call denied where this architecture has no filter; a case
// that asks for one is then skipped, saying no_seccomp_filter, and run() refuses to run it.
bool lacks_seccomp_for(const std::optional<DeniedCall> &denied);
constexpr const char *no_seccomp_filter =
    "no seccomp filter that denies a call on this architecture";

// Makes every call denied.number on descriptor 1 from now on, across exec, fail with
// denied.error without being carried out. False, with errno saying why, if the filter cannot
// be installed. Safe between fork and exec: it neither allocates nor takes a lock.
bool deny_on_stdout(const DeniedCall &denied);

#endif
