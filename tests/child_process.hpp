// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Runs a program in a child process that starts the same way whatever state the test
// program itself was started in, and collects what it wrote and how it ended.

#ifndef VECTEUR_TESTS_CHILD_PROCESS_HPP
#define VECTEUR_TESTS_CHILD_PROCESS_HPP

#include <chrono>
#include <cstdint>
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

// Where the child's standard input comes from.
enum class Input : std::uint8_t {
    Empty,   // /dev/null: a read returns end of file at once
    OpenPipe // a pipe held open with nothing written: a read waits
};

// How the child starts with SIGPIPE.
enum class Sigpipe : std::uint8_t { Default, Ignored, Blocked };

// What the child starts with besides its arguments and standard output.
struct Conditions {
    Input input = Input::Empty;
    Sigpipe sigpipe = Sigpipe::Default;
    // Changes to the inherited environment: "NAME=value" sets NAME, a bare "NAME" removes it.
    std::vector<std::string> environment;
    // Makes close(1) fail with EIO, as a file system that reports write errors late does.
    bool stdout_close_fails = false;
    // How long the child may run: a run takes milliseconds, so past this it has hung.
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

struct Outcome {
    std::string out; // what reached standard output, where it can be read back
    std::string err;
    int status = 0; // as waitpid gives it
};

// Runs program (looked up in PATH if it has no slash) with args, standard input and output
// as asked and standard error collected. The child gets no descriptor but these three and no
// blocked signal (SIGPIPE aside, when asked). If it cannot be started, its standard error
// says why and it exits with status 127. If it has not ended within the time limit, it is
// killed and run() throws std::runtime_error saying so.
Outcome run(const std::string &program, std::vector<std::string> args, Output where,
            const Conditions &conditions = Conditions{});

// Whether Conditions::stdout_close_fails is available on this architecture.
bool stdout_close_can_fail();

// The program under test: the environment variable VECTEUR_PROGRAM if it is set and not
// empty, so that an installed copy can be tested, else the one built with the tests. A bare
// name is looked up in PATH, once, as a shell would. A relative path with a slash would be
// taken from the test's working directory in the build tree, not from where it was typed,
// so it is refused: this throws std::runtime_error, as it does for a name not found.
const std::string &program_under_test();

#endif
