// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How the child is set up between fork and exec, then made to run the program.

#include "child_start.hpp"

#include "raw_signals.hpp"
#include "run.hpp"
#include "seccomp_filter.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What strerror says of error, from a table made at the first call. The child calls this
// between fork and exec, where strerror itself could wait for a lock that another thread of the
// test program held at the fork; ready_to_start_child() makes the table before the fork.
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

// What follows runs in the child between fork and exec, as start_child() does.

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

} // namespace

void ready_to_start_child()
{
    error_message(0);
}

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
