// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Pseudo-terminals: opening one, typing on it, and reading what was typed ahead.

#ifndef VECTEUR_TESTS_HARNESS_TERMINAL_HPP
#define VECTEUR_TESTS_HARNESS_TERMINAL_HPP

#include "descriptor.hpp"

#include <string>

// Both sides of a pseudo-terminal: a program uses the slave, as its terminal, and the test the
// master, where it reads what the program wrote and types what the program may read.
struct Terminal {
    Descriptor master;
    Descriptor slave;
};

// A new terminal in raw mode, so that its bytes are the program's own: nothing is echoed, and
// a read gives each byte as it comes.
Terminal open_terminal();

// Types text on the terminal, and gives once the slave can read it.
void type_on(const Terminal &terminal, const std::string &text);

// What is waiting to be read on a terminal, read through its slave without waiting for more.
std::string typed_ahead(int slave);

#endif
