// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Which file a program's name stands for, and which program the tests run.

#ifndef VECTEUR_TESTS_HARNESS_PROGRAM_PATH_HPP
#define VECTEUR_TESTS_HARNESS_PROGRAM_PATH_HPP

#include <string>

// The file that program names, as an absolute path, which a child that starts in another
// directory finds too: program itself if it has a slash, else the first executable file of that
// name in a directory of PATH, as a shell finds it (an empty entry is the working directory, and
// with no PATH the system's default one is used). Throws std::runtime_error if there is none.
std::string executable_file(const std::string &program);

// The program named by chosen, a value of the environment variable VECTEUR_PROGRAM, so that an
// installed copy can be tested: the one built with the tests if it is unset or empty. A bare
// name is looked up in PATH, as a shell would. A relative path with a slash would be taken
// from the test's working directory in the build tree, not from where it was typed, so it is
// refused: this throws std::runtime_error, as it does for a name not found.
std::string program_chosen_by(const char *chosen);

// The program under test: the one that VECTEUR_PROGRAM chooses, found once.
const std::string &program_under_test();

#endif
