// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Runs a program in a child process that starts the same way whatever state the test
// program itself was started in, and collects what it wrote and how it ended.

#ifndef VECTEUR_TESTS_CHILD_PROCESS_HPP
#define VECTEUR_TESTS_CHILD_PROCESS_HPP

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Where the child's standard output goes.
enum class Output : std::uint8_t {
    Pipe,
    File,
    Terminal,
    HungUpTerminal,
    Full,
    ReadOnly,
    Closed,
    BrokenPipe
};

std::ostream &operator<<(std::ostream &out, Output where);

// How the child starts with SIGPIPE.
enum class Sigpipe : std::uint8_t { Default, Ignored, Blocked };

// What the child starts with besides its arguments and standard output.
struct Conditions {
    Sigpipe sigpipe = Sigpipe::Default;
    // Changes to the inherited environment: "NAME=value" sets NAME, a bare "NAME" removes it.
    std::vector<std::string> environment;
    // Makes close(1) fail with EIO, as a file system that reports write errors late does.
    bool stdout_close_fails = false;
};

struct Outcome {
    std::string out; // what reached standard output, where it can be read back
    std::string err;
    int status = 0; // as waitpid gives it
};

// Runs program (looked up in PATH if it has no slash) with args, standard input empty,
// standard output sent where asked and standard error collected. The child gets no
// descriptor but these three and no blocked signal (SIGPIPE aside, when asked); with
// Output::Closed, it gets no LD_PRELOAD either, so that descriptor 1 is still free when the
// program starts. If it cannot be started, its standard error says why and it exits with
// status 127.
Outcome run(const std::string &program, std::vector<std::string> args, Output where,
            const Conditions &conditions = Conditions{});

// Whether Conditions::stdout_close_fails is available on this architecture.
bool stdout_close_can_fail();

// The program under test: the environment variable VECTEUR_PROGRAM if it is set and not
// empty, so that an installed copy can be tested, else the one built with the tests.
std::string program_under_test();

#endif
