// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

#include "child_process.hpp"

#include "posix_io.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// POSIX has programs declare it; glibc also does in <unistd.h> when _GNU_SOURCE is on.
extern char **environ; // NOLINT(readability-redundant-declaration)

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t audit_arch = 0; // no filter for this architecture
#endif

// Both sides of a pseudo-terminal: the program writes to the slave, the test reads the master.
struct Terminal {
    Descriptor master;
    Descriptor slave;
};

// Both ends of a pipe.
struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};

Pipe open_pipe()
{
    std::array<int, 2> ends{};
    checked(pipe2(ends.data(), O_CLOEXEC), "pipe2");
    return {Descriptor(ends[0], "pipe2"), Descriptor(ends[1], "pipe2")};
}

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

// The first executable file called name in a directory of PATH, as a shell finds it: an
// empty entry is the working directory, and with no PATH the system's default one is used.
// Throws std::runtime_error if there is none.
std::string found_in_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string directories;
    if (path != nullptr) {
        directories = path;
    } else {
        directories.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, directories.data(), directories.size());
        directories.resize(std::strlen(directories.c_str()));
    }
    std::string_view rest = directories;
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        std::string candidate =
            (directory.empty() ? std::string(".") : std::string(directory)) + "/" + name;
        std::error_code ignored;
        if (std::filesystem::is_regular_file(candidate, ignored) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            throw std::runtime_error(name + ": no such program in PATH");
        }
        rest.remove_prefix(colon + 1);
    }
}

// The file that program names: itself if it has a slash, else the one found in PATH.
std::string executable_file(const std::string &program)
{
    return program.find('/') != std::string::npos ? program : found_in_path(program);
}

// What follows runs in the child between fork and exec. Another thread of the test program
// may have held a lock at the fork, so none of it allocates.

// Writes "run: what: reason" to standard error and ends the child with status 127.
[[noreturn]] void fail_in_child(const char *what, const char *subject = "")
{
    const char *reason = strerror(errno);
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

constexpr sock_filter statement(std::uint16_t code, std::uint32_t value)
{
    return {code, 0, 0, value};
}

constexpr sock_filter jump_if_equal(std::uint32_t value, std::uint8_t if_true,
                                    std::uint8_t if_false)
{
    return {BPF_JMP | BPF_JEQ | BPF_K, if_true, if_false, value};
}

// Makes every call denied.number on descriptor 1 from now on, across exec, fail with
// denied.error without being carried out.
void deny_on_stdout(const DeniedCall &denied)
{
    constexpr auto load = [](std::size_t offset) {
        return statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offset));
    };
    // The low half of the first argument, where a little-endian machine keeps it.
    constexpr std::size_t first_argument =
        offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
    constexpr std::uint16_t give = BPF_RET | BPF_K;
    std::array<sock_filter, 9> program = {
        load(offsetof(seccomp_data, arch)),
        jump_if_equal(audit_arch, 1, 0),    // calls numbered for another architecture:
        statement(give, SECCOMP_RET_ALLOW), // let them through
        load(offsetof(seccomp_data, nr)),
        jump_if_equal(static_cast<std::uint32_t>(denied.number), 0, 3), // another call: allow
        load(first_argument),
        jump_if_equal(STDOUT_FILENO, 0, 1), // another descriptor: on to the last line
        statement(give, SECCOMP_RET_ERRNO |
                            (static_cast<std::uint32_t>(denied.error) & SECCOMP_RET_DATA)),
        statement(give, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) < 0) {
        fail_in_child("installing the seccomp filter");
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

    if (conditions.denied_on_stdout) {
        deny_on_stdout(*conditions.denied_on_stdout);
    }
    // execve, not execvpe, which would hand a file that the system cannot run to /bin/sh.
    execve(start.file, start.argv, start.envp);
    fail_in_child("cannot run ", start.file);
}

// What follows runs in the test program.

// The child, which is killed and reaped when its owner goes, or when end() or stop() is called.
// It is reaped only after that kill, so its id cannot have been taken by another process.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // Whether the child has ended; it is not reaped yet. One that cannot be waited for counts
    // as ended, so that end() says why, and is not killed: its id may be another's by now.
    [[nodiscard]] bool has_ended()
    {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid == pid_;
        }
        if (errno != EINTR) {
            wait_error_ = errno;
            reaped_ = true;
        }
        return reaped_;
    }

    // Ends the child if it has not ended and gives its status, as waitpid gives it. Throws
    // std::system_error if the child cannot be waited for, as when something else reaped it.
    int end()
    {
        stop();
        if (wait_error_ != 0) {
            throw std::system_error(wait_error_, std::generic_category(),
                                    "waitpid, which was to say how the child ended");
        }
        return status_;
    }

    // Ends the child if it has not ended, and reaps it, once.
    void stop() noexcept
    {
        if (reaped_) {
            return;
        }
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0) {
            if (errno != EINTR) {
                wait_error_ = errno;
                break;
            }
        }
        reaped_ = true;
    }

  private:
    pid_t pid_;
    bool reaped_ = false;
    int status_ = 0;
    int wait_error_ = 0;
};

// What run() throws when program has written output_limit bytes to stream.
std::runtime_error output_limit_reached(const std::string &program, const char *stream)
{
    return std::runtime_error(program + " reached the limit of " + std::to_string(output_limit) +
                              " bytes on what a run may write to " + stream +
                              ", so the test stopped it");
}

// What the child wrote to standard error, as a message that run() throws ends with it: quoted,
// and cut short if it is long.
std::string what_it_said(const Descriptor &err)
{
    std::string said = err ? read_file(err.get()) : "";
    if (said.empty()) {
        return "";
    }
    constexpr std::size_t most_shown = 2000;
    const bool cut = said.size() > most_shown;
    said.resize(std::min(said.size(), most_shown));
    return std::string("; its standard error ") + (cut ? "began" : "was") + ": \"" + said + "\"";
}

// The parent's and the child's ends of the child's standard streams.
struct Streams {
    Descriptor in;            // none leaves a stream closed
    Descriptor silent_writer; // kept open, and not written once it starts, until the child ends
    Descriptor silent_reader; // likewise, never read
    Descriptor out;
    Descriptor read_end; // where the parent reads standard output while the child runs
    Descriptor err;
};

Streams open_streams(Output where, const Conditions &conditions)
{
    Streams streams;
    switch (where) {
    case Output::Pipe:
    case Output::BrokenPipe: {
        Pipe pipe = open_pipe();
        streams.out = std::move(pipe.write_end);
        if (where == Output::Pipe) {
            streams.read_end = std::move(pipe.read_end);
        }
        break;
    }
    case Output::File: streams.out = memory_file(); break;
    case Output::Terminal:
    case Output::HungUpTerminal:
    case Output::StoppedTerminal: {
        Terminal terminal = open_terminal();
        streams.out = std::move(terminal.slave);
        // Unless it is kept, the master closes at the end of this block: the terminal has
        // hung up, and every write to the slave fails with EIO.
        if (where == Output::Terminal) {
            streams.read_end = std::move(terminal.master);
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
    if (conditions.input == Input::OpenPipe || conditions.input == Input::Waiting) {
        Pipe pipe = open_pipe();
        if (conditions.input == Input::Waiting) {
            const std::string_view text = waiting_input;
            if (write(pipe.write_end.get(), text.data(), text.size()) !=
                static_cast<ssize_t>(text.size())) {
                throw std::system_error(errno, std::generic_category(), "writing a pipe");
            }
        }
        streams.in = std::move(pipe.read_end);
        streams.silent_writer = std::move(pipe.write_end);
    } else if (conditions.input == Input::Empty) {
        streams.in = Descriptor(open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null");
    }
    if (!conditions.error_closed) {
        streams.err = memory_file();
    }
    return streams;
}

// The file status flags of what the child has as descriptors 0, 1 and 2, where the test holds
// it; -1 where it does not.
std::array<int, 3> status_flags(const Streams &streams)
{
    const std::array<const Descriptor *, 3> given = {&streams.in, &streams.out, &streams.err};
    std::array<int, 3> flags{};
    for (std::size_t fd = 0; fd < given.size(); ++fd) {
        flags.at(fd) = *given.at(fd) ? fcntl(given.at(fd)->get(), F_GETFL) : -1;
    }
    return flags;
}

// Follows the child just started until it has ended, reading its standard output into out
// where it comes through streams.read_end; once the child has ended, what is waiting there is
// read, and no more. Throws, saying why, if the child runs past its time limit or if its output
// reaches output_limit.
void follow(const std::string &program, const Conditions &conditions, Child &child,
            Streams &streams, std::string &out)
{
    const auto deadline = std::chrono::steady_clock::now() + conditions.time_limit;
    const auto check_deadline = [&] {
        if (std::chrono::steady_clock::now() < deadline) {
            return;
        }
        std::ostringstream message;
        message << program << " did not finish within "
                << std::chrono::duration<double>(conditions.time_limit).count()
                << " s, so the test killed it";
        throw std::runtime_error(message.str());
    };
    Descriptor &read_end = streams.read_end;
    if (read_end) {
        // The child holds the only writing end now, so the output ends when the child does.
        streams.out.reset();
    }
    // How long a look waits for output before it looks whether the child has ended.
    constexpr int milliseconds_between_looks = 10;
    // Most children have ended by the first look or soon after: start with short pauses.
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        const bool ended = child.has_ended();
        if (read_end) {
            // Once the child has ended, all it wrote is there to read at once.
            pollfd readable = {read_end.get(), POLLIN, 0};
            const int ready = poll(&readable, 1, ended ? 0 : milliseconds_between_looks);
            if (ready > 0 && !read_some(read_end.get(), out)) {
                read_end.reset(); // end of file, or a terminal that has hung up
            } else if (ready == 0 && ended) {
                return;
            } else if (ready < 0) {
                checked(errno == EINTR ? 0 : -1, "poll");
            }
            if (out.size() >= output_limit) {
                throw output_limit_reached(program, "standard output");
            }
        } else if (ended) {
            return;
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(10000));
        }
        check_deadline();
    }
}

} // namespace

bool seccomp_available()
{
    return audit_arch != 0;
}

std::string program_chosen_by(const char *chosen)
{
    if (chosen == nullptr || *chosen == '\0') {
        return VECTEUR_BUILT_PROGRAM;
    }
    const std::string name = chosen;
    if (name.find('/') != std::string::npos && name.front() != '/') {
        throw std::runtime_error("VECTEUR_PROGRAM=" + name +
                                 ": give an absolute path, or a bare name to look up in PATH; a "
                                 "relative path would be taken from the test's working "
                                 "directory, " +
                                 std::filesystem::current_path().string());
    }
    try {
        return executable_file(name);
    } catch (const std::runtime_error &error) {
        throw std::runtime_error(std::string("VECTEUR_PROGRAM=") + error.what());
    }
}

const std::string &program_under_test()
{
    static const std::string program = program_chosen_by(std::getenv("VECTEUR_PROGRAM"));
    return program;
}

Outcome run(const std::string &program, std::vector<std::string> args, Output where,
            const Conditions &conditions)
{
    if (conditions.denied_on_stdout && !seccomp_available()) {
        throw std::logic_error("no seccomp filter for this architecture");
    }
    const std::string file = executable_file(program);
    args.insert(args.begin(), program);
    const std::vector<char *> argv = pointers_to(args);
    std::vector<std::string> environment = environment_with(conditions);
    const std::vector<char *> envp = pointers_to(environment);
    Streams streams = open_streams(where, conditions);
    const std::array<int, 3> flags_given = status_flags(streams);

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
    Child child(pid);
    Outcome result;
    // Without a limit of the case's own, the one the child had says how much it wrote.
    const bool limited = !conditions.file_size_limit;
    try {
        follow(program, conditions, child, streams, result.out);
        result.status = child.end();
        if (where == Output::File) {
            result.out = read_file(streams.out.get());
            if (limited && result.out.size() >= output_limit) {
                throw output_limit_reached(program, "standard output");
            }
        }
    } catch (const std::runtime_error &error) {
        child.stop();
        throw std::runtime_error(error.what() + what_it_said(streams.err));
    }
    if (streams.err) {
        result.err = read_file(streams.err.get());
        if (limited && result.err.size() >= output_limit) {
            throw output_limit_reached(program, "standard error");
        }
    }
    const std::array<int, 3> flags_left = status_flags(streams);
    for (std::size_t fd = 0; fd < flags_left.size(); ++fd) {
        if (flags_given.at(fd) >= 0 && flags_left.at(fd) >= 0) {
            result.flags_changed.at(fd) = flags_given.at(fd) ^ flags_left.at(fd);
        }
    }
    // With no writer left, reads give what is waiting, then the end of the input.
    streams.silent_writer.reset();
    if (streams.in) {
        while (read_some(streams.in.get(), result.in_left)) {
        }
    }
    return result;
}
