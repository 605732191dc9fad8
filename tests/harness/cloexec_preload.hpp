// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// The library that the tests preload into a program started with descriptor 1 closed, and the
// environment that preloads it. Before the program runs, the library opens the file that
// VECTEUR_CLOEXEC_PRELOAD_FILE names with close-on-exec, as some libraries open theirs, and so
// takes descriptor 1, which is then not the standard output that the program was given. It
// writes cloexec_preload_mark into the file, so that a test that reads the file afterwards
// knows that it ran, and leaves descriptor 1 open to the file: whatever the program writes
// there follows the mark. What goes wrong, it says on standard error.

#ifndef VECTEUR_TESTS_HARNESS_CLOEXEC_PRELOAD_HPP
#define VECTEUR_TESTS_HARNESS_CLOEXEC_PRELOAD_HPP

#include <string>
#include <vector>

constexpr const char *cloexec_preload_mark = "descriptor 1, opened by the preloaded library";

// The environment entries, as Conditions::environment takes them, that preload the library
// into a run, with file, which must exist, as the file that it opens. The dynamic loader
// splits LD_PRELOAD at spaces, which the build tree's path may hold, so the library is named
// there by its file name alone, and found in its directory through LD_LIBRARY_PATH, ahead of
// any that the test program was given.
std::vector<std::string> cloexec_preload_environment(const std::string &file);

#endif
