// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Pseudo-terminals: opening one, typing on it, reading what was typed ahead, and what a program
// changed of its settings and size.

#ifndef VECTEUR_TESTS_HARNESS_TERMINAL_HPP
#define VECTEUR_TESTS_HARNESS_TERMINAL_HPP

#include "descriptor.hpp"

#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <termios.h>

// Both sides of a pseudo-terminal: a program uses the slave, as its terminal, and the test the
// master, where it reads what the program wrote and types what the program may read.
struct Terminal {
    Descriptor master;
    Descriptor slave;
    bool emulated = false; // set as a terminal emulator sets it, else raw
};

// A new terminal. Raw, its bytes are the program's own: nothing is echoed, a read gives each
// byte as it comes, and it has no size. Emulated, it is set as a terminal emulator sets it:
// canonical input with echo, each line feed written as a carriage return and a line feed, and
// 24 rows of 80 columns.
Terminal open_terminal(bool emulated);

// What an emulated terminal shows of text written or echoed there: each line feed as a carriage
// return and a line feed.
std::string as_an_emulator_shows(const std::string &text);

// Types text, whole lines, on the terminal, and gives once the slave can read it. On an
// emulated terminal, the echo of it is read off the master first: it is the terminal's, not
// what a program wrote.
void type_on(const Terminal &terminal, const std::string &text);

// What is waiting to be read on a terminal, read through its slave without waiting for more,
// whatever mode the terminal is in, and without changing it.
std::string typed_ahead(int slave);

// A terminal's settings and size.
struct TerminalState {
    termios mode;
    winsize size;
};

TerminalState terminal_state(int fd);

// What differs between two states of a terminal, one a sentence: a flag that is named by its
// name and said set or cleared, others by their field, the special characters, the size.
std::vector<std::string> terminal_changes(const TerminalState &before, const TerminalState &after);

#endif
