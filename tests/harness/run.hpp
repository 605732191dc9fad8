// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Runs a program in a child process that starts the same way whatever state the test program
// itself was started in, and collects what it wrote, what it left and how it ended.

#ifndef VECTEUR_TESTS_HARNESS_RUN_HPP
#define VECTEUR_TESTS_HARNESS_RUN_HPP

#include "seccomp_filter.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a standard output that is Output::FileWithText or AppendedFile, or a standard error
// that is ErrorOutput::FileWithText or AppendedFile, holds when the child starts: the output of
// a command that ran before it.
constexpr const char *earlier_output = "written before the program ran\n";

// Where the child's standard output goes. A file is opened for writing only, as a shell opens
// it; it is kept in memory, so that a full TMPDIR cannot fail a run.
enum class Output : std::uint8_t {
    Pipe,
    // A pipe in packet mode (O_DIRECT), whose reader gets each write apart, as Outcome::out_writes
    // shows them: it tells how the child wrote, but the child sees O_DIRECT among its flags,
    // which the pipe that a shell gives has not.
    PacketPipe,
    File, // empty, as `program > file` gives it
    // A file holding earlier_output, with the offset at its end, as `{ echo; program; } > file`
    // gives it: the child shares that offset with the caller.
    FileWithText,
    // A file holding earlier_output, opened with O_APPEND, as `program >> file` gives it.
    AppendedFile,
    Null,   // /dev/null, opened for writing, as `program > /dev/null` gives it
    Socket, // a stream socket, as a service manager connects a program to its journal
    Terminal,
    HungUpTerminal,
    // A terminal whose output is stopped, as ^S stops it, and which does not block: writes fail.
    StoppedTerminal,
    Full,
    FullPipe, // a pipe that is full and does not block, as a caller may hand it: writes fail
    ReadOnly,
    Closed,
    BrokenPipe
};

// What a standard input that is Input::Waiting, File or Terminal holds when the child starts.
constexpr const char *waiting_input = "first line waiting\nsecond line waiting\n";

// Where the child's standard input comes from.
enum class Input : std::uint8_t {
    Empty,    // /dev/null: a read returns end of file at once
    OpenPipe, // a pipe held open with nothing written: a read waits
    Waiting,  // a pipe held open with waiting_input in it: reads give that, then wait
    // A file holding waiting_input, opened for reading only, as `program < file` gives it: the
    // child shares its offset, at the start, with the caller, who reads on from where the child
    // left it.
    File,
    // A terminal on which waiting_input was typed ahead: standard output's, if that is
    // Output::Terminal.
    Terminal,
    Closed // no descriptor 0 at all
};

// Where the child's standard error goes.
enum class ErrorOutput : std::uint8_t {
    Collected, // into Outcome::err, through an empty file, as `program 2> log` gives it
    // A file holding earlier_output, with the offset at its end, as `{ make; program; } 2> log`
    // gives it; Outcome::err is all that the file holds.
    FileWithText,
    // A file holding earlier_output, opened with O_APPEND, as `program 2>> log` gives it;
    // Outcome::err is all that the file holds.
    AppendedFile,
    Pipe, // into Outcome::err, through a pipe, as bash's `program 2> >(logger)` gives it
    // Into Outcome::err, through a pipe in packet mode, as Output::PacketPipe is, whose reader
    // gets each write apart, as Outcome::err_writes shows them.
    PacketPipe,
    // Standard output's file, as `program 2>&1` gives it: what reaches it is in Outcome::out,
    // where standard output's is.
    SameAsOutput,
    // The terminal of standard output, else of standard input, one of which must be a terminal,
    // as in an interactive shell: it is then the controlling terminal (/dev/tty) of the child's
    // session. All that reaches the terminal is in Outcome::out where it is standard output's,
    // else in Outcome::err.
    Terminal,
    Closed // no descriptor 2 at all
};

// How a terminal that the child is given is set.
enum class TerminalMode : std::uint8_t {
    Raw, // its bytes are the program's own: nothing is echoed or changed, and no size is set
    // As a terminal emulator sets it: canonical input with echo, output processing that makes
    // each line feed a carriage return and a line feed, and a size of 24 rows of 80 columns.
    Emulator
};

// The most a run may write to standard output or to standard error, far above what any
// program run here writes; a run that reaches it fails.
constexpr std::size_t output_limit = std::size_t{16} * 1024 * 1024;

// What the child starts with besides its arguments and standard output.
struct Conditions {
    Input input = Input::Empty;
    ErrorOutput error = ErrorOutput::Collected;
    // Every signal starts with its default action and unblocked, but these.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    // The environment is the test program's, or none at all, with these changes applied:
    // "NAME=value" sets NAME, a bare "NAME" removes it.
    bool empty_environment = false;
    std::vector<std::string> environment;
    std::optional<DeniedCall> denied_on_stdout; // needs seccomp_available()
    // The limit on the size of every file the child writes (ulimit -f), in bytes; without one,
    // output_limit. Whatever it is, a run whose output reaches output_limit fails.
    std::optional<std::size_t> file_size_limit;
    // The directory the child starts in; without one, the test program's.
    std::optional<std::string> working_directory;
    // Whether the child is started by its name alone, as a shell starts a program that it
    // finds in PATH: its argv[0] is then the file name of the program, without a directory.
    bool by_name = false;
    TerminalMode terminal = TerminalMode::Raw; // of every terminal the child is given
    // How long the child may run: a run takes milliseconds, so past this it has hung.
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

struct Outcome {
    // What reached standard output, where it can be read back: all that a file holds,
    // earlier_output included.
    std::string out;
    // What reached standard error, where it was collected (all that a file holds,
    // earlier_output included), and all that reached standard input's terminal where standard
    // error is on it (ErrorOutput::Terminal). In both, what reached a terminal emulator's
    // terminal is as the terminal gave it, each line feed a carriage return and a line feed;
    // what it echoed of what was typed ahead, before the child started, is not in it.
    std::string err;
    // Where standard output or error is a pipe in packet mode, what each write of the run put
    // there, in order: a write of up to PIPE_BUF bytes whole, a longer one in pieces of that
    // size. Empty elsewhere.
    std::vector<std::string> out_writes;
    std::vector<std::string> err_writes;
    int status = 0; // as waitpid gives it
    // What the child left of standard input for the caller: what is still waiting there once
    // it has ended (the rest of a pipe, of a file from the offset they share, or of what was
    // typed ahead on a terminal).
    std::string in_left;
    // For descriptors 0, 1 and 2, the file status flags (O_NONBLOCK, O_APPEND, ...) that the
    // run set or cleared in the open file description it was given, which it shares with the
    // caller, as they were when it ended: 0 where it changed none, none where it was given none.
    std::array<std::optional<int>, 3> flags_changed;
    // What the run left changed, of what its caller finds once it has ended, one a sentence, of
    // the kinds that left_changed.hpp lists and judges; none where the run changed nothing.
    std::vector<std::string> changes;
};

// Standard input and error on a terminal on which waiting_input was typed ahead, which is the
// child's controlling terminal, set as a terminal emulator sets it, as an interactive shell
// starts a program: standard output is on it too where it is Output::Terminal, and elsewhere as
// `program > file` has it.
inline Conditions interactive_shell()
{
    Conditions conditions;
    conditions.input = Input::Terminal;
    conditions.error = ErrorOutput::Terminal;
    conditions.terminal = TerminalMode::Emulator;
    return conditions;
}

// Runs program (looked up in PATH if it has no slash) with args, and standard input, output and
// error as asked. The child gets no descriptor but these three, and leads a session of its own,
// with no controlling terminal but the one that ErrorOutput::Terminal gives; it is killed when
// the test program ends, however that ends, and it is killed if need be, and reaped, before
// run() returns or throws. If the program cannot be run, or its working directory cannot be
// entered, its standard error says why and it exits with status 127. run() throws
// std::runtime_error, saying why and what the child wrote to standard error, if the program is
// not found, if it has not ended within the time limit, if it writes output_limit bytes or more
// to standard output or to standard error, and if it cannot be waited for. Once the child has
// ended, run() reads what is waiting of its output and returns: it waits for the child, not for
// the end of its output. A program that starts processes of its own is outside what the
// harness contains: they are neither waited for nor ended, but one that holds standard output
// or error open shows in Outcome::changes. A file output needs /proc, to be opened for writing
// only; without it, run() throws, saying so.
Outcome run(const std::string &program, std::vector<std::string> args, Output where,
            const Conditions &conditions = Conditions{});

#endif
