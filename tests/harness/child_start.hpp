// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How the child is set up between fork and exec, as Conditions and run() promise, and then
// made to run the program.

#ifndef VECTEUR_TESTS_HARNESS_CHILD_START_HPP
#define VECTEUR_TESTS_HARNESS_CHILD_START_HPP

#include "run.hpp"

#include <cstddef>

#include <sys/types.h>

// What the child is given to start with.
struct ChildStart {
    pid_t parent; // the test program
    const char *file;
    char *const *argv;
    char *const *envp;
    int in; // -1 leaves a standard descriptor closed
    int out;
    int err;
    std::size_t file_size_limit;
    const Conditions *conditions;
};

// Makes, in the test program, what start_child() needs and may not make for itself after the
// fork: call it before each fork.
void ready_to_start_child();

// Sets the child up as start and its conditions ask, then runs the program. Where that fails,
// its standard error says why, and it ends with status 127. Called in the child, between fork
// and exec: another thread of the test program may have held a lock at the fork, so none of it
// allocates or calls what may take a lock.
[[noreturn]] void start_child(const ChildStart &start);

#endif
