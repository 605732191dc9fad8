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

// The test program's environment with changes applied.
std::vector<std::string> environment_with(const std::vector<std::string> &changes)
{
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string_view inherited = *entry;
        if (std::none_of(changes.begin(), changes.end(), [&](const std::string &change) {
                return name_of(change) == name_of(inherited);
            })) {
            result.emplace_back(inherited);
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

// Milliseconds left until deadline, for poll: none once it has passed.
int milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Appends what can be read from fd to text until end of file (or, on a terminal, until it
// hangs up); false if the deadline comes first.
bool read_until(int fd, std::chrono::steady_clock::time_point deadline, std::string &text)
{
    for (;;) {
        pollfd readable = {fd, POLLIN, 0};
        const int ready = poll(&readable, 1, milliseconds_until(deadline));
        if (ready == 0) {
            return false;
        }
        if (ready < 0) {
            checked(errno == EINTR ? 0 : -1, "poll");
            continue;
        }
        if (!read_some(fd, text)) {
            return true;
        }
    }
}

// Waits for the child to end and gives its status; false if it still runs at the deadline.
bool waited_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int &status)
{
    // Most children have ended by the first look or soon after: start with short pauses.
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return true;
        }
        if (ended < 0) {
            checked(errno == EINTR ? 0 : -1, "waitpid");
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

// The first executable file called name in a directory of PATH, as a shell finds it: an
// empty entry is the working directory, and with no PATH the system's default one is used.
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
        const std::string candidate =
            (directory.empty() ? std::string(".") : std::string(directory)) + "/" + name;
        std::error_code ignored;
        if (std::filesystem::is_regular_file(candidate, ignored) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            throw std::runtime_error("VECTEUR_PROGRAM=" + name + ": no such program in PATH");
        }
        rest.remove_prefix(colon + 1);
    }
}

// What follows runs in the child between fork and exec. The test program has one thread,
// so no lock can be held there; still, none of it allocates.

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

// Makes every close(1) from now on, across exec, fail with EIO without closing anything.
void make_stdout_close_fail()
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
        jump_if_equal(__NR_close, 0, 3), // not close: on to the last line
        load(first_argument),
        jump_if_equal(STDOUT_FILENO, 0, 1), // another descriptor: on to the last line
        statement(give, SECCOMP_RET_ERRNO | EIO),
        statement(give, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) < 0) {
        fail_in_child("installing the seccomp filter");
    }
}

// What the child is given to start with.
struct ChildStart {
    char *const *argv;
    char *const *envp;
    int in;
    int out; // -1 leaves standard output closed
    int err;
    const Conditions *conditions;
};

// Sets the child up as Conditions and run() promise, then runs the program.
[[noreturn]] void start_child(const ChildStart &start)
{
    const Conditions &conditions = *start.conditions;
    std::signal(SIGPIPE, conditions.sigpipe == Sigpipe::Ignored ? SIG_IGN : SIG_DFL);
    sigset_t blocked;
    sigemptyset(&blocked);
    if (conditions.sigpipe == Sigpipe::Blocked) {
        sigaddset(&blocked, SIGPIPE);
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);

    const int err = above_standard(start.err);
    const int in = above_standard(start.in);
    const int out = above_standard(start.out);
    place(err, STDERR_FILENO);
    place(in, STDIN_FILENO);
    place(out, STDOUT_FILENO);
    close_from(STDERR_FILENO + 1);

    if (conditions.stdout_close_fails) {
        make_stdout_close_fail();
    }
    execvpe(start.argv[0], start.argv, start.envp);
    fail_in_child("cannot run ", start.argv[0]);
}

} // namespace

bool stdout_close_can_fail()
{
    return audit_arch != 0;
}

const std::string &program_under_test()
{
    static const std::string program = [] {
        const char *chosen = std::getenv("VECTEUR_PROGRAM");
        if (chosen == nullptr || *chosen == '\0') {
            return std::string(VECTEUR_BUILT_PROGRAM);
        }
        std::string name = chosen;
        if (name.find('/') == std::string::npos) {
            return found_in_path(name);
        }
        if (name.front() != '/') {
            throw std::runtime_error("VECTEUR_PROGRAM=" + name +
                                     ": give an absolute path, or a bare name to look up in "
                                     "PATH; a relative path would be taken from the test's "
                                     "working directory, " +
                                     std::filesystem::current_path().string());
        }
        return name;
    }();
    return program;
}

Outcome run(const std::string &program, std::vector<std::string> args, Output where,
            const Conditions &conditions)
{
    if (conditions.stdout_close_fails && !stdout_close_can_fail()) {
        throw std::logic_error("no seccomp filter for this architecture");
    }
    args.insert(args.begin(), program);
    const std::vector<char *> argv = pointers_to(args);
    std::vector<std::string> environment = environment_with(conditions.environment);
    const std::vector<char *> envp = pointers_to(environment);

    Descriptor child_out; // the child's standard output; none leaves it closed
    Descriptor read_end;  // where the parent reads it while the child runs
    switch (where) {
    case Output::Pipe:
    case Output::BrokenPipe: {
        Pipe pipe = open_pipe();
        read_end = std::move(pipe.read_end);
        child_out = std::move(pipe.write_end);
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
    case Output::ReadOnly:
        child_out = Descriptor(open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null");
        break;
    case Output::Closed: break;
    }
    Descriptor in;
    Descriptor silent_writer; // kept open, and never written, until the child has ended
    if (conditions.input == Input::OpenPipe) {
        Pipe pipe = open_pipe();
        in = std::move(pipe.read_end);
        silent_writer = std::move(pipe.write_end);
    } else {
        in = Descriptor(open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null");
    }
    const Descriptor err = memory_file();

    // Started with SIGCHLD ignored, the test program would have its children reaped for it,
    // and waitpid would find none.
    std::signal(SIGCHLD, SIG_DFL);
    const pid_t pid = checked(fork(), "fork");
    if (pid == 0) {
        start_child({argv.data(), envp.data(), in.get(), child_out.get(), err.get(), &conditions});
    }

    const auto deadline = std::chrono::steady_clock::now() + conditions.time_limit;
    Outcome result;
    in.reset();
    bool ended = true;
    if (read_end) {
        // The child holds the only writing end now, so reading ends when the child does.
        child_out.reset();
        ended = read_until(read_end.get(), deadline, result.out);
    }
    if (!ended || !waited_until(pid, deadline, result.status)) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
        }
        std::ostringstream message;
        message << program << " did not finish within "
                << std::chrono::duration<double>(conditions.time_limit).count()
                << " s, so the test killed it";
        throw std::runtime_error(message.str());
    }
    if (where == Output::File) {
        result.out = read_file(child_out.get());
    }
    result.err = read_file(err.get());
    return result;
}
