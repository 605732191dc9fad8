// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How run() starts a child as it promises, follows it, and collects what it wrote and left;
// left_changed.cpp judges what it left changed.

#include "run.hpp"

#include "descriptor.hpp"
#include "left_changed.hpp"
#include "owned_child.hpp"
#include "program_path.hpp"
#include "raw_signals.hpp"
#include "seccomp_filter.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// POSIX has programs declare it; glibc also does in <unistd.h> when _GNU_SOURCE is on.
extern char **environ; // NOLINT(readability-redundant-declaration)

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

// The environment that conditions asks for.
std::vector<std::string> environment_with(const Conditions &conditions)
{
    const std::vector<std::string> &changes = conditions.environment;
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    if (!conditions.empty_environment) {
        for (char **entry = environ; *entry != nullptr; ++entry) {
            const std::string_view inherited = *entry;
            if (std::none_of(changes.begin(), changes.end(), [&](const std::string &change) {
                    return name_of(change) == name_of(inherited);
                })) {
                result.emplace_back(inherited);
            }
        }
    }
    std::copy_if(changes.begin(), changes.end(), std::back_inserter(result),
                 [](const std::string &change) { return change.find('=') != std::string::npos; });
    return result;
}

// A null-terminated array of pointers into strings, for exec.
std::vector<char *> pointers_to(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string &text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What strerror says of error, from a table made at the first call. The child calls this
// between fork and exec, where strerror itself could wait for a lock that another thread of the
// test program held at the fork; run() makes the table before it forks.
const char *error_message(int error)
{
    static const std::vector<std::string> messages = [] {
        constexpr int errors_known = 256;
        std::vector<std::string> table;
        table.reserve(errors_known);
        for (int number = 0; number < errors_known; ++number) {
            table.emplace_back(std::strerror(number));
        }
        return table;
    }();
    return error >= 0 && static_cast<std::size_t>(error) < messages.size()
               ? messages[static_cast<std::size_t>(error)].c_str()
               : "unknown error";
}

// What follows runs in the child between fork and exec. Another thread of the test program
// may have held a lock at the fork, so none of it allocates or calls what may take a lock.

// Writes "run: what: reason" to standard error and ends the child with status 127.
[[noreturn]] void fail_in_child(const char *what, const char *subject = "")
{
    const char *reason = error_message(errno);
    for (const char *part :
         std::initializer_list<const char *>{"run: ", what, subject, ": ", reason, "\n"}) {
        const ssize_t ignored = write(STDERR_FILENO, part, std::strlen(part));
        static_cast<void>(ignored);
    }
    _exit(127);
}

// fd itself if it is not one of 0-2, else a copy of it above them, so that putting one
// descriptor in place cannot overwrite another still to be placed.
int above_standard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int copy = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    if (copy < 0) {
        fail_in_child("fcntl F_DUPFD");
    }
    return copy;
}

// Puts fd at target, or closes target if fd is -1.
void place(int fd, int target)
{
    if (fd < 0 ? close(target) < 0 && errno != EBADF : dup2(fd, target) < 0) {
        fail_in_child("dup2");
    }
}

// Closes every descriptor from first on.
void close_from(int first)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, ~0U, 0) == 0) {
        return;
    }
#endif
    // A kernel older than Linux 5.9 has no close_range: close them one by one.
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

// Every signal with its default action and unblocked, whatever the test program inherited,
// but those that conditions names. The raw system call reaches the signals that the C library
// keeps for itself and refuses to change, which GNU make and ninja, starting commands through
// posix_spawn, leave ignored.
void reset_signals(const Conditions &conditions)
{
    constexpr KernelSigaction default_action{};
    for (int signal = 1; signal < NSIG; ++signal) {
        // SIGKILL and SIGSTOP refuse; they have their defaults anyway.
        raw_sigaction(signal, &default_action, nullptr);
    }
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    for (const int signal : conditions.ignored_signals) {
        sigaction(signal, &action, nullptr);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : conditions.blocked_signals) {
        sigaddset(&blocked, signal);
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

// What the child is given to start with.
struct ChildStart {
    pid_t parent; // the test program
    const char *file;
    char *const *argv;
    char *const *envp;
    int in; // -1 leaves a standard descriptor closed
    int out;
    int err;
    std::size_t file_size_limit;
    const Conditions *conditions;
};

// Sets the child up as Conditions and run() promise, then runs the program.
[[noreturn]] void start_child(const ChildStart &start)
{
    const Conditions &conditions = *start.conditions;
    reset_signals(conditions);
    // Killed when the test program ends, however it ends; if it has ended already, nothing
    // follows this child, which ends at once.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) < 0) {
        fail_in_child("prctl PR_SET_PDEATHSIG");
    }
    if (getppid() != start.parent) {
        _exit(127);
    }
    rlimit file_size{};
    getrlimit(RLIMIT_FSIZE, &file_size);
    file_size.rlim_cur = std::min<rlim_t>(start.file_size_limit, file_size.rlim_max);
    if (setrlimit(RLIMIT_FSIZE, &file_size) < 0) {
        fail_in_child("setrlimit RLIMIT_FSIZE");
    }

    const int err = above_standard(start.err);
    const int in = above_standard(start.in);
    const int out = above_standard(start.out);
    place(err, STDERR_FILENO);
    place(in, STDIN_FILENO);
    place(out, STDOUT_FILENO);
    close_from(STDERR_FILENO + 1);

    const std::optional<std::string> &directory = conditions.working_directory;
    if (directory && chdir(directory->c_str()) < 0) {
        fail_in_child("cannot enter ", directory->c_str());
    }
    // A session of the child's own, whose controlling terminal is standard error's where that is
    // ErrorOutput::Terminal, and none otherwise, whether or not the test program has one.
    if (setsid() < 0) {
        fail_in_child("setsid");
    }
    if (conditions.error == ErrorOutput::Terminal && ioctl(STDERR_FILENO, TIOCSCTTY, 0) < 0) {
        fail_in_child("making the terminal the controlling one");
    }

    if (conditions.denied_on_stdout && !deny_on_stdout(*conditions.denied_on_stdout)) {
        fail_in_child("installing the seccomp filter");
    }
    // execve, not execvpe, which would hand a file that the system cannot run to /bin/sh.
    execve(start.file, start.argv, start.envp);
    fail_in_child("cannot run ", start.file);
}

// What follows runs in the test program.

// What run() throws when program has written output_limit bytes to stream.
std::runtime_error output_limit_reached(const std::string &program, const char *stream)
{
    return std::runtime_error(program + " reached the limit of " + std::to_string(output_limit) +
                              " bytes on what a run may write to " + stream +
                              ", so the test stopped it");
}

// The test's ends of the child's standard streams. Each descriptor that the child is given is
// held here too until the child has ended, so that what the child did to it can be seen.
struct Streams {
    Descriptor in; // none leaves a stream closed
    Descriptor out;
    Descriptor err;
    Descriptor out_file;      // where standard output is a file, that file, to read it back
    Descriptor err_file;      // likewise standard error's
    Descriptor read_end;      // where the test reads standard output while the child runs
    Descriptor err_read_end;  // likewise standard error, through a pipe or on input's terminal
    Descriptor silent_writer; // kept open, and not written once it starts, until the child ends
    Descriptor silent_reader; // likewise, never read
    int terminal = -1;        // the terminal that the child is given and the test reads, if any
};

// What the child wrote to standard error, said, as a message that run() throws ends with it:
// quoted, and cut short if it is long.
std::string what_it_said(std::string_view said)
{
    if (said.empty()) {
        return "";
    }
    constexpr std::size_t most_shown = 2000;
    const bool cut = said.size() > most_shown;
    return std::string("; its standard error ") + (cut ? "began" : "was") + ": \"" +
           std::string(said.substr(0, most_shown)) + "\"";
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

// What the child left of its standard input: what is waiting there now that it has ended.
std::string left_of(Input input, Streams &streams)
{
    if (input == Input::Terminal) {
        return typed_ahead(streams.in.get());
    }
    // With no writer left, reads of a pipe give what is waiting, then the end of the input.
    streams.silent_writer.reset();
    std::string left;
    if (streams.in) {
        while (read_some(streams.in.get(), left)) {
        }
    }
    return left;
}

// A descriptor that the test reads while the child runs, and what it has read there.
struct Reading {
    Descriptor &from;
    std::string &into;
    const char *stream; // what the child writes there, as a message names it
    // Where from is a pipe in packet mode, what each read took, which is what a write put there;
    // nullptr elsewhere.
    std::vector<std::string> *writes;
};

// Reads what is waiting on the descriptors of readings that are open, waiting at most wait for
// something to come; false if nothing came. Throws, saying why, if what the child writes to one
// stream reaches output_limit.
bool read_waiting(const std::string &program, const std::array<Reading, 2> &readings,
                  std::chrono::microseconds wait)
{
    // poll passes over a descriptor of -1.
    std::array<pollfd, 2> looks{};
    for (std::size_t at = 0; at < readings.size(); ++at) {
        const Descriptor &from = readings.at(at).from;
        looks.at(at) = {from ? from.get() : -1, POLLIN, 0};
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec most = {static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    const int ready = ppoll(looks.data(), looks.size(), &most, nullptr);
    if (ready < 0) {
        checked(errno == EINTR ? 0 : -1, "poll");
    }
    for (std::size_t at = 0; ready > 0 && at < readings.size(); ++at) {
        const Reading &reading = readings.at(at);
        const std::size_t had = reading.into.size();
        if (looks.at(at).revents != 0 && !read_some(reading.from.get(), reading.into)) {
            reading.from.reset(); // a terminal that has hung up
        }
        if (reading.writes != nullptr && reading.into.size() > had) {
            reading.writes->push_back(reading.into.substr(had));
        }
        if (reading.into.size() >= output_limit) {
            throw output_limit_reached(program, reading.stream);
        }
    }
    return ready != 0;
}

// A file that collects what the child writes to a stream, and that stream, as a message names it.
struct Collecting {
    const Descriptor &file; // none where the stream is not collected in a file
    const char *stream;
};

// Throws, saying why, if a file of collecting holds output_limit bytes or more.
void check_collected(const std::string &program, const std::array<Collecting, 2> &collecting)
{
    for (const Collecting &collected : collecting) {
        if (!collected.file) {
            continue;
        }
        struct stat file = {};
        checked(fstat(collected.file.get(), &file), "fstat");
        if (static_cast<std::size_t>(file.st_size) >= output_limit) {
            throw output_limit_reached(program, collected.stream);
        }
    }
}

// Follows the child just started until it has ended, reading what comes through the
// descriptors of readings that are open, and looking at the size of the files of collecting;
// once the child has ended, what is waiting there is read, and no more. Throws, saying why, if
// the child runs past its time limit or if what it writes to one stream reaches output_limit,
// whatever limit on the size of a file it has.
void follow(const std::string &program, const Conditions &conditions, OwnedChild &child,
            const std::array<Reading, 2> &readings, const std::array<Collecting, 2> &collecting)
{
    const auto deadline = std::chrono::steady_clock::now() + conditions.time_limit;
    // How long a look waits for output, or for the child to end, before it looks again whether
    // the child has ended: most children have ended by the first look or soon after, so the
    // waits start short and grow.
    auto wait = std::chrono::microseconds(100);
    for (;;) {
        const bool ended = child.has_ended();
        check_collected(program, collecting);
        const bool reading = std::any_of(readings.begin(), readings.end(),
                                         [](const Reading &open) { return bool(open.from); });
        if (!reading) {
            if (ended) {
                return;
            }
            std::this_thread::sleep_for(wait);
        } else if (!read_waiting(program, readings, ended ? std::chrono::microseconds(0) : wait) &&
                   ended) {
            // Once the child has ended, all it wrote is there to read at once.
            return;
        }
        wait = std::min(wait * 2, std::chrono::microseconds(10000));
        if (std::chrono::steady_clock::now() >= deadline) {
            std::ostringstream message;
            message << program << " did not finish within "
                    << std::chrono::duration<double>(conditions.time_limit).count()
                    << " s, so the test killed it";
            throw std::runtime_error(message.str());
        }
    }
}

} // namespace

Outcome run(const std::string &program, std::vector<std::string> args, Output where,
            const Conditions &conditions)
{
    if (conditions.denied_on_stdout && !seccomp_available()) {
        throw std::logic_error("no seccomp filter for this architecture");
    }
    const std::string file = executable_file(program);
    args.insert(args.begin(), conditions.by_name ? file.substr(file.rfind('/') + 1) : program);
    const std::vector<char *> argv = pointers_to(args);
    std::vector<std::string> environment = environment_with(conditions);
    const std::vector<char *> envp = pointers_to(environment);
    Streams streams = open_streams(where, conditions);
    const GivenDescriptors given = {&streams.in, &streams.out, &streams.err};
    const GivenState before = given_state(given, streams.terminal);
    error_message(0); // makes the table that the child needs, here, before the fork

    // Started with SIGCHLD ignored, the test program would have its children reaped for it,
    // and waitpid would find none.
    std::signal(SIGCHLD, SIG_DFL);
    const pid_t parent = getpid();
    const pid_t pid = checked(fork(), "fork");
    if (pid == 0) {
        start_child({parent, file.c_str(), argv.data(), envp.data(), streams.in.get(),
                     streams.out.get(), streams.err.get(),
                     conditions.file_size_limit.value_or(output_limit), &conditions});
    }
    OwnedChild child(pid);
    Outcome result;
    try {
        follow(program, conditions, child,
               {Reading{streams.read_end, result.out, "standard output",
                        where == Output::PacketPipe ? &result.out_writes : nullptr},
                Reading{streams.err_read_end, result.err, "standard error",
                        conditions.error == ErrorOutput::PacketPipe ? &result.err_writes
                                                                    : nullptr}},
               {Collecting{streams.out_file, "standard output"},
                Collecting{streams.err_file, "standard error"}});
        result.status = child.end();
        if (streams.out_file) {
            result.out = read_file(streams.out_file.get());
        }
        if (streams.err_file) {
            result.err = read_file(streams.err_file.get());
        }
    } catch (const std::runtime_error &error) {
        child.stop();
        // Unless it was read before the failure, as when it reached its limit.
        if (streams.err_file && result.err.empty()) {
            result.err = read_file(streams.err_file.get());
        }
        throw std::runtime_error(error.what() + what_it_said(result.err));
    }
    add_changes_left(before, given, streams.terminal, result);
    result.in_left = left_of(conditions.input, streams);
    // With the test's own descriptors of what the child was given closed, only another process
    // can hold the other ends of what the test reads.
    streams.in.reset();
    streams.out.reset();
    streams.err.reset();
    add_held_change(streams.read_end, "standard output", result.changes);
    add_held_change(streams.err_read_end, "standard error", result.changes);
    return result;
}
