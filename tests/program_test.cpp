// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Runs the built program as a user would: its exact output, standard error and exit status.

#include "posix_io.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::string report = "(1.000000;2.000000;3.000000)\n"
                           "(1.000000;0.000000;3.000000)\n"
                           "(2.000000;2.000000;6.000000)\n"
                           "(-10.000000;2.000000;6.000000)\n";

// Where the child's standard output goes.
enum class Output : std::uint8_t { Pipe, File, Terminal, HungUpTerminal, Full, Closed, BrokenPipe };

std::ostream &operator<<(std::ostream &out, Output where)
{
    switch (where) {
    case Output::Pipe: return out << "Pipe";
    case Output::File: return out << "File";
    case Output::Terminal: return out << "Terminal";
    case Output::HungUpTerminal: return out << "HungUpTerminal";
    case Output::Full: return out << "Full";
    case Output::Closed: return out << "Closed";
    case Output::BrokenPipe: return out << "BrokenPipe";
    }
    return out;
}

struct Outcome {
    std::string out; // what reached standard output, where it can be read back
    std::string err;
    int status = 0; // as waitpid gives it
};

// Both sides of a pseudo-terminal: the program writes to the slave, the test reads the master.
struct Terminal {
    Descriptor master;
    Descriptor slave;
};

// A terminal in raw mode, so that its bytes are the program's own.
Terminal open_terminal()
{
    Terminal terminal;
    terminal.master = Descriptor(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
    const int master = terminal.master.get();
    checked(grantpt(master), "grantpt");
    checked(unlockpt(master), "unlockpt");
    terminal.slave = Descriptor(open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC), "open pty");
    termios mode{};
    checked(tcgetattr(terminal.slave.get(), &mode), "tcgetattr");
    cfmakeraw(&mode);
    checked(tcsetattr(terminal.slave.get(), TCSANOW, &mode), "tcsetattr");
    return terminal;
}

// Runs program with args, standard input empty, standard output sent where asked;
// the child gets no descriptor but these three.
Outcome run(const std::string &program, std::vector<std::string> args, Output where)
{
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    Descriptor child_out; // the child's standard output; none leaves it closed
    Descriptor read_end;  // where the parent reads it while the child runs
    switch (where) {
    case Output::Pipe:
    case Output::BrokenPipe: {
        std::array<int, 2> ends{};
        checked(pipe2(ends.data(), O_CLOEXEC), "pipe2");
        read_end = Descriptor(ends[0], "pipe2");
        child_out = Descriptor(ends[1], "pipe2");
        if (where == Output::BrokenPipe) {
            read_end.reset();
        }
        break;
    }
    case Output::File: child_out = memory_file(); break;
    case Output::Terminal:
    case Output::HungUpTerminal: {
        Terminal terminal = open_terminal();
        child_out = std::move(terminal.slave);
        // Unless it is kept, the master closes at the end of this block: the terminal has
        // hung up, and every write to the slave fails with EIO.
        if (where == Output::Terminal) {
            read_end = std::move(terminal.master);
        }
        break;
    }
    case Output::Full:
        child_out = Descriptor(open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full");
        break;
    case Output::Closed: break;
    }
    Descriptor in(open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null");
    const Descriptor err = memory_file();

    const pid_t pid = checked(fork(), "fork");
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        dup2(in.get(), STDIN_FILENO);
        dup2(err.get(), STDERR_FILENO);
        if (child_out) {
            dup2(child_out.get(), STDOUT_FILENO);
        } else {
            close(STDOUT_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }

    Outcome result;
    in.reset();
    if (read_end) {
        // The child holds the only writing end now, so reading ends when the child does.
        child_out.reset();
        result.out = read_all(read_end.get());
    }
    while (waitpid(pid, &result.status, 0) < 0) {
        checked(errno == EINTR ? 0 : -1, "waitpid");
    }
    if (where == Output::File) {
        result.out = read_file(child_out.get());
    }
    result.err = read_file(err.get());
    return result;
}

Outcome run_vecteur(std::vector<std::string> args, Output where)
{
    return run(VECTEUR_PROGRAM, std::move(args), where);
}

::testing::AssertionResult exited_with(int status, int code)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    if (WIFSIGNALED(status)) {
        return failure << "killed by signal " << WTERMSIG(status);
    }
    return failure << "exit status " << WEXITSTATUS(status) << ", expected " << code;
}

struct ArgumentsCase {
    const char *name;
    std::vector<std::string> args;
};

std::ostream &operator<<(std::ostream &out, const ArgumentsCase &args)
{
    return out << args.name;
}

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, AreIgnored)
{
    const Outcome result = run_vecteur(GetParam().args, Output::Pipe);
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exited_with(result.status, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Program, Arguments,
    ::testing::Values(ArgumentsCase{"none", {}},
                      ArgumentsCase{"options", {"--help", "--version", "-x", "--"}},
                      ArgumentsCase{"empty_and_odd",
                                    {"", " ", "a b", "\t\n", "%s%n", "-", "\xc3\xa9"}},
                      ArgumentsCase{"files", {"/dev/null", "/nonexistent", "-o", "out.txt"}},
                      ArgumentsCase{"thousands", std::vector<std::string>(5000, "-v")}),
    ::testing::PrintToStringParamName());

class Destination : public ::testing::TestWithParam<Output> {};

TEST_P(Destination, GetsTheSameFourLines)
{
    const Outcome result = run_vecteur({}, GetParam());
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.out.size(), 118U);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exited_with(result.status, 0));
}

INSTANTIATE_TEST_SUITE_P(Program, Destination,
                         ::testing::Values(Output::Pipe, Output::File, Output::Terminal),
                         ::testing::PrintToStringParamName());

struct FailureCase {
    Output where;
    int error;
};

std::ostream &operator<<(std::ostream &out, const FailureCase &failure)
{
    return out << failure.where;
}

class WriteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailure, IsReportedOnStandardError)
{
    const Outcome result = run_vecteur({}, GetParam().where);
    EXPECT_EQ(result.err,
              std::string("vecteur: write error: ") + std::strerror(GetParam().error) + "\n");
    EXPECT_TRUE(exited_with(result.status, EXIT_FAILURE));
}

// A terminal gets its output a line at a time, so on one that has hung up every line fails
// as it is written and nothing is left for the final flush: only the stream's error flag knows.
INSTANTIATE_TEST_SUITE_P(Program, WriteFailure,
                         ::testing::Values(FailureCase{Output::Full, ENOSPC},
                                           FailureCase{Output::Closed, EBADF},
                                           FailureCase{Output::HungUpTerminal, EIO}),
                         ::testing::PrintToStringParamName());

TEST(BrokenPipe, EndsTheProgramBySigpipe)
{
    const Outcome result = run_vecteur({}, Output::BrokenPipe);
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), SIGPIPE);
}

// A sanitizer build links its runtime by design, so CI leaves this test out there.
TEST(Linkage, NeedsNoSharedLibraryButTheCLibrary)
{
    const Outcome result = run("readelf", {"--dynamic", "--wide", VECTEUR_PROGRAM}, Output::Pipe);
    ASSERT_TRUE(exited_with(result.status, 0)) << result.err;

    std::vector<std::string> needed;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // " 0x... (NEEDED)  Shared library: [libc.so.6]"
        if (line.find("(NEEDED)") == std::string::npos) {
            continue;
        }
        const auto open = line.find('[');
        const auto close = line.find(']', open);
        ASSERT_NE(close, std::string::npos) << line;
        needed.push_back(line.substr(open + 1, close - open - 1));
    }
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

} // namespace
