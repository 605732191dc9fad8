// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How run() opens the standard streams that a child is given.

#include "streams.hpp"

#include "descriptor.hpp"
#include "run.hpp"
#include "terminal.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Both ends of a pipe.
struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};

// A pipe, in packet mode where flags has O_DIRECT.
Pipe open_pipe(int flags = 0)
{
    std::array<int, 2> ends{};
    checked(pipe2(ends.data(), flags | O_CLOEXEC), "pipe2");
    return {Descriptor(ends[0], "pipe2"), Descriptor(ends[1], "pipe2")};
}

// Another descriptor of the same open file description.
Descriptor same_as(const Descriptor &fd)
{
    return {fcntl(fd.get(), F_DUPFD_CLOEXEC, 0), "fcntl F_DUPFD_CLOEXEC"};
}

// A new open file description of the file open on fd, with the access mode and flags given, as
// a shell opens a file for a redirection, with its offset at the file's end.
Descriptor reopened(const Descriptor &fd, int flags)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    Descriptor again(open(path.c_str(), flags | O_CLOEXEC),
                     "opening a file again through /proc/self/fd, which needs /proc mounted");
    checked(static_cast<int>(lseek(again.get(), 0, SEEK_END)), "lseek");
    return again;
}

// A file in memory that holds text, and a description of it that is opened as flags say, as a
// shell opens a file that an earlier command wrote: the first to read it back, the second for
// the child.
std::pair<Descriptor, Descriptor> file_holding(std::string_view text, int flags)
{
    Descriptor file = memory_file();
    if (!text.empty()) {
        write_whole(file, text, "writing a file");
    }
    Descriptor given = reopened(file, flags);
    return {std::move(file), std::move(given)};
}

// Opens standard output, and standard input too where it is the same terminal.
void open_output(Output where, const Conditions &conditions, Streams &streams)
{
    const bool emulated = conditions.terminal == TerminalMode::Emulator;
    switch (where) {
    case Output::Pipe:
    case Output::PacketPipe:
    case Output::BrokenPipe: {
        Pipe pipe = open_pipe(where == Output::PacketPipe ? O_DIRECT : 0);
        streams.out = std::move(pipe.write_end);
        if (where != Output::BrokenPipe) {
            streams.read_end = std::move(pipe.read_end);
        }
        break;
    }
    case Output::File:
    case Output::FileWithText:
    case Output::AppendedFile: {
        auto [file, given] =
            file_holding(where == Output::File ? "" : earlier_output,
                         O_WRONLY | (where == Output::AppendedFile ? O_APPEND : 0));
        streams.out_file = std::move(file);
        streams.out = std::move(given);
        break;
    }
    case Output::Null:
        streams.out = Descriptor(open("/dev/null", O_WRONLY | O_CLOEXEC), "open /dev/null");
        break;
    case Output::Socket: {
        std::array<int, 2> ends{};
        checked(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), "socketpair");
        streams.out = Descriptor(ends[0], "socketpair");
        streams.read_end = Descriptor(ends[1], "socketpair");
        break;
    }
    case Output::Terminal:
    case Output::HungUpTerminal:
    case Output::StoppedTerminal: {
        Terminal terminal = open_terminal(emulated);
        if (where == Output::Terminal && conditions.input == Input::Terminal) {
            type_on(terminal, waiting_input);
            streams.in = same_as(terminal.slave);
        }
        streams.out = std::move(terminal.slave);
        // Unless it is kept, the master closes at the end of this block: the terminal has
        // hung up, and every write to the slave fails with EIO.
        if (where == Output::Terminal) {
            streams.read_end = std::move(terminal.master);
            streams.terminal = streams.out.get();
        } else if (where == Output::StoppedTerminal) {
            const int slave = streams.out.get();
            checked(fcntl(slave, F_SETFL, O_NONBLOCK), "fcntl F_SETFL");
            checked(tcflow(slave, TCOOFF), "tcflow");
            streams.silent_reader = std::move(terminal.master);
        }
        break;
    }
    case Output::Full:
        streams.out = Descriptor(open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full");
        break;
    case Output::FullPipe: {
        Pipe pipe = open_pipe();
        const int writer = pipe.write_end.get();
        checked(fcntl(writer, F_SETFL, O_NONBLOCK), "fcntl F_SETFL");
        const std::array<char, 4096> filler{};
        while (write(writer, filler.data(), filler.size()) > 0) {
        }
        checked(errno == EAGAIN ? 0 : -1, "filling a pipe");
        streams.out = std::move(pipe.write_end);
        streams.silent_reader = std::move(pipe.read_end);
        break;
    }
    case Output::ReadOnly:
        streams.out = Descriptor(open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null");
        break;
    case Output::Closed: break;
    }
}

// Opens standard input, unless it is standard output's terminal.
void open_input(Output where, const Conditions &conditions, Streams &streams)
{
    switch (conditions.input) {
    case Input::Empty:
        streams.in = Descriptor(open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null");
        break;
    case Input::OpenPipe:
    case Input::Waiting: {
        Pipe pipe = open_pipe();
        if (conditions.input == Input::Waiting) {
            write_whole(pipe.write_end, waiting_input, "writing a pipe");
        }
        streams.in = std::move(pipe.read_end);
        streams.silent_writer = std::move(pipe.write_end);
        break;
    }
    case Input::File:
        streams.in = file_holding(waiting_input, O_RDONLY).second;
        checked(static_cast<int>(lseek(streams.in.get(), 0, SEEK_SET)), "lseek");
        break;
    case Input::Terminal:
        if (where != Output::Terminal) {
            Terminal terminal = open_terminal(conditions.terminal == TerminalMode::Emulator);
            type_on(terminal, waiting_input);
            streams.in = std::move(terminal.slave);
            streams.silent_writer = std::move(terminal.master);
            streams.terminal = streams.in.get();
        }
        break;
    case Input::Closed: break;
    }
}

} // namespace

Streams open_streams(Output where, const Conditions &conditions)
{
    Streams streams;
    open_output(where, conditions, streams);
    open_input(where, conditions, streams);
    switch (conditions.error) {
    case ErrorOutput::Collected:
    case ErrorOutput::FileWithText:
    case ErrorOutput::AppendedFile: {
        auto [file, given] =
            file_holding(conditions.error == ErrorOutput::Collected ? "" : earlier_output,
                         O_WRONLY | (conditions.error == ErrorOutput::AppendedFile ? O_APPEND : 0));
        streams.err_file = std::move(file);
        streams.err = std::move(given);
        break;
    }
    case ErrorOutput::Pipe:
    case ErrorOutput::PacketPipe: {
        Pipe pipe = open_pipe(conditions.error == ErrorOutput::PacketPipe ? O_DIRECT : 0);
        streams.err = std::move(pipe.write_end);
        streams.err_read_end = std::move(pipe.read_end);
        break;
    }
    case ErrorOutput::SameAsOutput:
        if (!streams.out) {
            throw std::logic_error("standard error as standard output needs standard output");
        }
        streams.err = same_as(streams.out);
        break;
    case ErrorOutput::Terminal:
        if (where == Output::Terminal) {
            streams.err = same_as(streams.out);
        } else if (conditions.input == Input::Terminal) {
            streams.err = same_as(streams.in);
            // What reaches the terminal is read at its master, which is its writer too.
            streams.err_read_end = std::move(streams.silent_writer);
        } else {
            throw std::logic_error("standard error on a terminal needs standard input or output "
                                   "to be one");
        }
        break;
    case ErrorOutput::Closed: break;
    }
    return streams;
}
