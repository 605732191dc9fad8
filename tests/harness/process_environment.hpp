// SPDX-FileCopyrightText: 2027 The vecteur authors
// SPDX-License-Identifier: MIT

// The environment of the process, environ, for the harness, its tests and its observer.

#ifndef VECTEUR_TESTS_HARNESS_PROCESS_ENVIRONMENT_HPP
#define VECTEUR_TESTS_HARNESS_PROCESS_ENVIRONMENT_HPP

#include <unistd.h>

// POSIX has programs declare it; glibc also does in <unistd.h> when _GNU_SOURCE is on, and this
// declaration, after that one, then takes its C linkage.
extern char **environ; // NOLINT(readability-redundant-declaration)

#endif
