// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// A program that the harness's tests run as its child. It reports what it was given, as it was
// given it, and does to its descriptors what a test asks, so that no shell's own start-up
// comes between: each argument is an action, carried out in order.
//
//   to-error             makes the actions that follow report on standard error, not output
//   name                 the name it was started by, argv[0]
//   descriptors          the open descriptors, one a line
//   kinds                for descriptors 0 to 2, what each is: "closed", "controlling
//                        terminal", "terminal", "pipe", "socket", "file", "/dev/null" or
//                        "other" (a terminal that has hung up among them), then for a file
//                        ", read-only", ", write-only" or ", read-write", then ", appends" if
//                        it has O_APPEND, ", packets" if it has O_DIRECT, and ", as N" if it
//                        is descriptor N's file
//   signals              the blocked and the ignored signals, by number
//   environment          every entry of the environment, sorted, one a line
//   file-size-limit      the limit on the size of a file it writes, in bytes, or "unlimited"
//   working-directory    the directory it is in
//   controlling-terminal "none" if it has no controlling terminal, else "some"
//   read-line            reads standard input a byte at a time up to a line feed, and writes it
//   wait-for-input       "waits" if standard input has nothing for it within 0.1 s, else "ready"
//   drain                reads standard input until a read gives nothing: at the end of the
//                        input, or, once O_NONBLOCK is set, where nothing is waiting
//   set-flags FD FLAG    adds the file status flag FLAG, nonblock or append, to descriptor FD
//   clear-flags FD FLAG  takes it away
//   try CALL FD          makes the call CALL, fcntl (F_GETFD), close or write (of "written\n"),
//                        on descriptor FD, and writes "CALL on FD: " and "ok" or why it failed
//                        to standard error
//   write-line FD TEXT   writes TEXT and a line feed to descriptor FD, in one write call
//   write-bytes FD COUNT writes COUNT bytes of "y" lines, as yes writes them, to descriptor FD, in
//                        writes of 64 KiB at most
//   write-own FD TEXT    writes TEXT and a line feed to the file of descriptor FD through a
//                        description of its own, opened again with O_APPEND
//   seek FD OFFSET       sets the offset of descriptor FD
//   file-of FD           the path of the file open on descriptor FD, then ", close-on-exec" if
//                        the descriptor has that flag
//   terminal FD          how the terminal of descriptor FD is set: "canonical" or "raw",
//                        ", echo" if it echoes, ", CR LF" if it writes a line feed as both,
//                        then its rows and columns
//   set-terminal FD WHAT, clear-terminal FD WHAT
//                        sets or clears WHAT on the terminal of FD: a flag of its local modes
//                        (canonical, echo), of its input modes (imaxbel, which the harness has no
//                        name for), of its output modes (onlcr) or of its control modes (cstopb),
//                        or vmin (VMIN, 5 when set)
//   resize-terminal FD ROWS COLUMNS
//                        gives the terminal of descriptor FD that size
//   leave-holder         starts a process that ignores SIGHUP, as nohup has it, and holds its
//                        descriptors open until the reader of its standard output or error has
//                        gone, or for a minute at most
//   say TEXT             writes TEXT and a line feed to standard error
//   tell-terminal TEXT   writes TEXT and a line feed to its controlling terminal, /dev/tty
//   pid-into FILE        writes "PID written" over the start of FILE
//   tick                 writes a line every millisecond, without end
//   hang                 ignores every signal that it can, and waits without end
//   exit CODE            ends at once with the exit status CODE
//   killed               ends at once, killed by SIGKILL, which leaves no core file
//
// It ends with status 0, or 2 with a message if an action fails. Asked for what it does not
// know (an action, a flag, a call, a setting, or an operand that is not a number where a
// descriptor, an offset, a size, a count or an exit status goes), it does nothing of it, and ends
// with status 3 and a message that says what it was asked: a row of the tests that is mistyped
// fails, rather than test something else.

#include "process_environment.hpp"
#include "raw_signals.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "observer: %s\n", what.c_str());
    std::exit(2);
}

[[noreturn]] void fail_with_errno(const std::string &what)
{
    const int error = errno;
    fail(what + ": " + std::strerror(error));
}

// Ends the observer on what it was asked and does not know, saying what that was.
[[noreturn]] void refuse(const std::string &what)
{
    std::fprintf(stderr, "observer: mistyped: %s\n", what.c_str());
    std::exit(3);
}

// The whole number, from least to most, that operand gives as what it stands for ("a
// descriptor", say); refuses anything else, a sign or a space among it.
long long number(const std::string &operand, const char *what, long long least, long long most)
{
    long long value = 0;
    const char *const end = operand.data() + operand.size();
    const auto [stop, error] = std::from_chars(operand.data(), end, value);
    if (error != std::errc() || stop != end || value < least || value > most) {
        refuse("\"" + operand + "\" is not " + what + ", a number from " + std::to_string(least) +
               " to " + std::to_string(most));
    }
    return value;
}

// Where the actions report: standard output, unless to-error came before.
std::FILE *reports = stdout;

void write_out(const std::string &text)
{
    if (std::fputs(text.c_str(), reports) < 0 || std::fflush(reports) != 0) {
        fail_with_errno("write");
    }
}

void descriptors()
{
    DIR *directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        fail_with_errno("opendir /proc/self/fd");
    }
    const int own = dirfd(directory);
    std::vector<int> open;
    while (const dirent *entry = readdir(directory)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) {
            open.push_back(std::atoi(entry->d_name));
        }
    }
    closedir(directory);
    std::sort(open.begin(), open.end());
    std::string shown;
    for (const int fd : open) {
        shown += std::to_string(fd) + "\n";
    }
    write_out(shown);
}

// What the open descriptor fd, whose file is file, is, as kinds shows it.
std::string kind_of(int fd, const struct stat &file, const struct stat &null)
{
    if (isatty(fd) != 0) {
        return tcgetsid(fd) == getsid(0) ? "controlling terminal" : "terminal";
    }
    if (S_ISFIFO(file.st_mode)) {
        return "pipe";
    }
    if (S_ISSOCK(file.st_mode)) {
        return "socket";
    }
    if (S_ISREG(file.st_mode)) {
        switch (fcntl(fd, F_GETFL) & O_ACCMODE) {
        case O_RDONLY: return "file, read-only";
        case O_WRONLY: return "file, write-only";
        default: return "file, read-write";
        }
    }
    if (S_ISCHR(file.st_mode) && file.st_rdev == null.st_rdev) {
        return "/dev/null";
    }
    return "other";
}

void kinds()
{
    struct stat null = {};
    if (stat("/dev/null", &null) < 0) {
        fail_with_errno("stat /dev/null");
    }
    std::array<struct stat, 3> files = {};
    std::array<bool, 3> open = {};
    std::string shown;
    for (int fd = 0; fd < 3; ++fd) {
        struct stat &file = files.at(static_cast<std::size_t>(fd));
        shown += std::to_string(fd) + " ";
        open.at(static_cast<std::size_t>(fd)) = fstat(fd, &file) == 0;
        if (!open.at(static_cast<std::size_t>(fd))) {
            shown += "closed\n";
            continue;
        }
        shown += kind_of(fd, file, null);
        const int flags = fcntl(fd, F_GETFL);
        if ((flags & O_APPEND) != 0) {
            shown += ", appends";
        }
        if ((flags & O_DIRECT) != 0) {
            shown += ", packets";
        }
        for (int before = 0; before < fd; ++before) {
            const struct stat &earlier = files.at(static_cast<std::size_t>(before));
            if (open.at(static_cast<std::size_t>(before)) && earlier.st_dev == file.st_dev &&
                earlier.st_ino == file.st_ino) {
                shown += ", as " + std::to_string(before);
                break;
            }
        }
        shown += "\n";
    }
    write_out(shown);
}

// The signals given, by number, or "none".
std::string numbers(const std::vector<int> &signals)
{
    std::string shown;
    for (const int signal : signals) {
        shown += (shown.empty() ? "" : " ") + std::to_string(signal);
    }
    return shown.empty() ? "none" : shown;
}

// Through the system calls themselves, which reach the signals that the C library keeps for
// itself.
void signals()
{
    constexpr std::size_t word = sizeof(unsigned long);
    std::array<unsigned long, (kernel_sigset_size + word - 1) / word> mask{};
    if (syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, mask.data(), kernel_sigset_size) < 0) {
        fail_with_errno("rt_sigprocmask");
    }
    constexpr std::size_t bits_in_a_word = 8 * word;
    std::vector<int> blocked;
    std::vector<int> ignored;
    for (int signal = 1; signal < NSIG; ++signal) {
        const auto bit = static_cast<std::size_t>(signal - 1);
        if (((mask.at(bit / bits_in_a_word) >> (bit % bits_in_a_word)) & 1U) != 0) {
            blocked.push_back(signal);
        }
        KernelSigaction action{};
        if (raw_sigaction(signal, nullptr, &action) < 0) {
            fail_with_errno("rt_sigaction");
        }
        // The handler comes first in the kernel's record.
        if (action[0] == reinterpret_cast<unsigned long>(SIG_IGN)) {
            ignored.push_back(signal);
        }
    }
    write_out("blocked: " + numbers(blocked) + "\nignored: " + numbers(ignored) + "\n");
}

void environment()
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    std::sort(entries.begin(), entries.end());
    std::string shown;
    for (const std::string &entry : entries) {
        shown += entry + "\n";
    }
    write_out(shown);
}

void file_size_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) < 0) {
        fail_with_errno("getrlimit");
    }
    write_out(limit.rlim_cur == RLIM_INFINITY ? "unlimited\n"
                                              : std::to_string(limit.rlim_cur) + "\n");
}

void read_line()
{
    std::string line;
    char byte = 0;
    while (byte != '\n') {
        const ssize_t count = read(STDIN_FILENO, &byte, 1);
        if (count < 0) {
            fail_with_errno("read");
        }
        if (count == 0) {
            break;
        }
        line += byte;
    }
    write_out(line);
}

void wait_for_input()
{
    pollfd readable = {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&readable, 1, 100);
    if (ready < 0) {
        fail_with_errno("poll");
    }
    write_out(ready == 0 ? "waits\n" : "ready\n");
}

void drain()
{
    std::array<char, 4096> buffer{};
    while (read(STDIN_FILENO, buffer.data(), buffer.size()) > 0) {
    }
}

// The descriptor that an operand names.
int descriptor(const std::string &fd)
{
    return static_cast<int>(number(fd, "a descriptor", 0, INT_MAX));
}

// Sets the file status flag named on descriptor fd, or clears it.
void change_flag(const std::string &fd, const std::string &flag, bool set)
{
    const int target = descriptor(fd);
    int changed = 0;
    if (flag == "nonblock") {
        changed = O_NONBLOCK;
    } else if (flag == "append") {
        changed = O_APPEND;
    } else {
        refuse("no flag " + flag);
    }
    const int flags = fcntl(target, F_GETFL);
    if (flags < 0 || fcntl(target, F_SETFL, set ? flags | changed : flags & ~changed) < 0) {
        fail_with_errno("fcntl on descriptor " + fd);
    }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a call's name, then a descriptor
void try_call(const std::string &call, const std::string &fd)
{
    const int target = descriptor(fd);
    int result = 0;
    if (call == "fcntl") {
        result = fcntl(target, F_GETFD);
    } else if (call == "close") {
        result = close(target);
    } else if (call == "write") {
        const std::string text = "written\n";
        result = static_cast<int>(write(target, text.data(), text.size()));
    } else {
        refuse("no call " + call);
    }
    const int error = errno;
    std::fprintf(stderr, "%s on %s: %s\n", call.c_str(), fd.c_str(),
                 result < 0 ? std::strerror(error) : "ok");
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor, then what to write
void write_line(const std::string &fd, const std::string &text)
{
    const std::string line = text + "\n";
    if (write(descriptor(fd), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        fail_with_errno("writing to descriptor " + fd);
    }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor, then a count
void write_bytes(const std::string &fd, const std::string &count)
{
    const int target = descriptor(fd);
    std::string block;
    while (block.size() < std::size_t{64} * 1024) {
        block += "y\n";
    }
    for (auto left = static_cast<std::size_t>(number(count, "a count", 0, LLONG_MAX)); left > 0;) {
        const ssize_t written = write(target, block.data(), std::min(left, block.size()));
        if (written < 0) {
            fail_with_errno("writing to descriptor " + fd);
        }
        left -= static_cast<std::size_t>(written);
    }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor, then what to write
void write_own(const std::string &fd, const std::string &text)
{
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor(fd));
    const int own = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string line = text + "\n";
    if (own < 0 || write(own, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        close(own) < 0) {
        fail_with_errno("writing through " + path);
    }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor, then an offset
void seek(const std::string &fd, const std::string &offset)
{
    const auto at = static_cast<off_t>(number(offset, "an offset", 0, LLONG_MAX));
    if (lseek(descriptor(fd), at, SEEK_SET) < 0) {
        fail_with_errno("lseek on descriptor " + fd);
    }
}

void file_of(const std::string &fd)
{
    const int target = descriptor(fd);
    const std::string link = "/proc/self/fd/" + std::to_string(target);
    std::array<char, 4096> path{};
    const ssize_t length = readlink(link.c_str(), path.data(), path.size() - 1);
    const int flags = fcntl(target, F_GETFD);
    if (length < 0 || flags < 0) {
        fail_with_errno("reading " + link);
    }
    write_out(std::string(path.data(), static_cast<std::size_t>(length)) +
              ((flags & FD_CLOEXEC) != 0 ? ", close-on-exec\n" : "\n"));
}

termios terminal_mode(int fd)
{
    termios mode{};
    if (tcgetattr(fd, &mode) < 0) {
        fail_with_errno("tcgetattr");
    }
    return mode;
}

void terminal(const std::string &fd)
{
    const termios mode = terminal_mode(descriptor(fd));
    winsize size{};
    if (ioctl(descriptor(fd), TIOCGWINSZ, &size) < 0) {
        fail_with_errno("ioctl TIOCGWINSZ");
    }
    std::string shown = (mode.c_lflag & ICANON) != 0 ? "canonical" : "raw";
    shown += (mode.c_lflag & ECHO) != 0 ? ", echo" : "";
    shown += (mode.c_oflag & (OPOST | ONLCR)) == (OPOST | ONLCR) ? ", CR LF" : "";
    write_out(shown + ", " + std::to_string(size.ws_row) + " rows of " +
              std::to_string(size.ws_col) + "\n");
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor, then a setting
void change_terminal(const std::string &fd, const std::string &what, bool set)
{
    // The modes' field and flag that what names; none for vmin, a special character.
    tcflag_t termios::*field = nullptr;
    tcflag_t flag = 0;
    if (what == "canonical") {
        field = &termios::c_lflag;
        flag = ICANON;
    } else if (what == "echo") {
        field = &termios::c_lflag;
        flag = ECHO;
    } else if (what == "imaxbel") {
        field = &termios::c_iflag;
        flag = IMAXBEL;
    } else if (what == "onlcr") {
        field = &termios::c_oflag;
        flag = ONLCR;
    } else if (what == "cstopb") {
        field = &termios::c_cflag;
        flag = CSTOPB;
    } else if (what != "vmin") {
        refuse("no terminal setting " + what);
    }
    const int target = descriptor(fd);
    termios mode = terminal_mode(target);
    if (field != nullptr) {
        mode.*field = set ? mode.*field | flag : mode.*field & ~flag;
    } else {
        mode.c_cc[VMIN] = set ? 5 : 0;
    }
    if (tcsetattr(target, TCSANOW, &mode) < 0) {
        fail_with_errno("tcsetattr");
    }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor, then a size
void resize_terminal(const std::string &fd, const std::string &rows, const std::string &columns)
{
    const auto side = [](const std::string &operand) {
        return static_cast<unsigned short>(number(operand, "a size", 0, USHRT_MAX));
    };
    const winsize size = {side(rows), side(columns), 0, 0};
    if (ioctl(descriptor(fd), TIOCSWINSZ, &size) < 0) {
        fail_with_errno("ioctl TIOCSWINSZ");
    }
}

void leave_holder()
{
    // As nohup leaves it: a controlling terminal sends SIGHUP to its foreground process group
    // when the session's leader ends. Ignored before the fork, so that the holder cannot get it
    // first.
    std::signal(SIGHUP, SIG_IGN);
    const pid_t holder = fork();
    if (holder < 0) {
        fail_with_errno("fork");
    }
    if (holder == 0) {
        // A pipe whose reader has gone reports an error to its writer; a socket or a terminal
        // whose other end has gone, a hang-up. A file reports neither.
        std::array<pollfd, 2> ends = {{{STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
        poll(ends.data(), ends.size(), 60000);
        _exit(0);
    }
}

void say(const std::string &text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
}

void working_directory()
{
    std::array<char, 4096> directory{};
    if (getcwd(directory.data(), directory.size()) == nullptr) {
        fail_with_errno("getcwd");
    }
    write_out(std::string(directory.data()) + "\n");
}

void controlling_terminal()
{
    const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno != ENXIO) {
        fail_with_errno("opening /dev/tty");
    }
    write_out(fd < 0 ? "none\n" : "some\n");
    if (fd >= 0) {
        close(fd);
    }
}

// Writes text over the start of the file at path, in one write.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a path, then what to write there
void write_into(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        close(fd) < 0) {
        fail_with_errno("writing " + path);
    }
}

void tell_terminal(const std::string &text)
{
    write_into("/dev/tty", text + "\n");
}

void pid_into(const std::string &file)
{
    write_into(file, std::to_string(getpid()) + " written");
}

[[noreturn]] void tick()
{
    for (;;) {
        write_out("tick\n");
        usleep(1000);
    }
}

[[noreturn]] void hang()
{
    KernelSigaction ignore{};
    ignore[0] = reinterpret_cast<unsigned long>(SIG_IGN);
    for (int signal = 1; signal < NSIG; ++signal) {
        raw_sigaction(signal, &ignore, nullptr); // SIGKILL and SIGSTOP refuse
    }
    for (;;) {
        pause();
    }
}

// An action, the number of operands that follow its name, and what carries it out.
using Operands = std::vector<std::string>;
struct Action {
    const char *name;
    std::size_t operands;
    void (*carry_out)(const Operands &operands);
};

// argv[0], as the action name shows it.
const char *started_as = "";

const std::array<Action, 32> actions = {{
    {"to-error", 0, [](const Operands & /*none*/) { reports = stderr; }},
    {"name", 0, [](const Operands & /*none*/) { write_out(std::string(started_as) + "\n"); }},
    {"descriptors", 0, [](const Operands & /*none*/) { descriptors(); }},
    {"kinds", 0, [](const Operands & /*none*/) { kinds(); }},
    {"signals", 0, [](const Operands & /*none*/) { signals(); }},
    {"environment", 0, [](const Operands & /*none*/) { environment(); }},
    {"file-size-limit", 0, [](const Operands & /*none*/) { file_size_limit(); }},
    {"read-line", 0, [](const Operands & /*none*/) { read_line(); }},
    {"wait-for-input", 0, [](const Operands & /*none*/) { wait_for_input(); }},
    {"drain", 0, [](const Operands & /*none*/) { drain(); }},
    {"working-directory", 0, [](const Operands & /*none*/) { working_directory(); }},
    {"controlling-terminal", 0, [](const Operands & /*none*/) { controlling_terminal(); }},
    {"set-flags", 2, [](const Operands &fd_flag) { change_flag(fd_flag[0], fd_flag[1], true); }},
    {"clear-flags", 2, [](const Operands &fd_flag) { change_flag(fd_flag[0], fd_flag[1], false); }},
    {"try", 2, [](const Operands &call_fd) { try_call(call_fd[0], call_fd[1]); }},
    {"write-line", 2, [](const Operands &fd_text) { write_line(fd_text[0], fd_text[1]); }},
    {"write-bytes", 2, [](const Operands &fd_count) { write_bytes(fd_count[0], fd_count[1]); }},
    {"write-own", 2, [](const Operands &fd_text) { write_own(fd_text[0], fd_text[1]); }},
    {"seek", 2, [](const Operands &fd_offset) { seek(fd_offset[0], fd_offset[1]); }},
    {"file-of", 1, [](const Operands &fd) { file_of(fd[0]); }},
    {"terminal", 1, [](const Operands &fd) { terminal(fd[0]); }},
    {"set-terminal", 2,
     [](const Operands &fd_what) { change_terminal(fd_what[0], fd_what[1], true); }},
    {"clear-terminal", 2,
     [](const Operands &fd_what) { change_terminal(fd_what[0], fd_what[1], false); }},
    {"resize-terminal", 3,
     [](const Operands &fd_size) { resize_terminal(fd_size[0], fd_size[1], fd_size[2]); }},
    {"leave-holder", 0, [](const Operands & /*none*/) { leave_holder(); }},
    {"say", 1, [](const Operands &text) { say(text[0]); }},
    {"tell-terminal", 1, [](const Operands &text) { tell_terminal(text[0]); }},
    {"pid-into", 1, [](const Operands &file) { pid_into(file[0]); }},
    {"tick", 0, [](const Operands & /*none*/) { tick(); }},
    {"hang", 0, [](const Operands & /*none*/) { hang(); }},
    {"exit", 1,
     [](const Operands &code) {
         std::exit(static_cast<int>(number(code[0], "an exit status", 0, 255)));
     }},
    {"killed", 0, [](const Operands & /*none*/) { std::raise(SIGKILL); }},
}};

} // namespace

int main(int argc, char *argv[])
{
    started_as = argv[0];
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (auto arg = args.begin(); arg != args.end(); ++arg) {
        const Action *action = nullptr;
        for (const Action &known : actions) {
            if (*arg == known.name) {
                action = &known;
            }
        }
        if (action == nullptr) {
            refuse("no action " + *arg);
        }
        if (static_cast<std::size_t>(std::distance(std::next(arg), args.end())) <
            action->operands) {
            refuse(*arg + " needs " + std::to_string(action->operands) + " operands");
        }
        const Operands operands(std::next(arg),
                                std::next(arg, 1 + static_cast<std::ptrdiff_t>(action->operands)));
        action->carry_out(operands);
        arg += static_cast<std::ptrdiff_t>(action->operands);
    }
    return 0;
}
