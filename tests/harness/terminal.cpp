// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Opening a pseudo-terminal, typing on it, reading what was typed ahead, and saying what
// changed of its settings and size.

#include "terminal.hpp"

#include "descriptor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Waits at most wait for fd to have something to read; false if nothing came.
bool readable_within(int fd, std::chrono::milliseconds wait)
{
    // The result is not masked with POLLIN, so whatever event events_on() reports counts as
    // something to read.
    return events_on(fd, POLLIN, wait) != 0;
}

} // namespace

// Mirrors what ONLCR does to echoed text: "ab\n", 3 bytes, becomes "ab\r\n", 4 bytes. Only
// newlines are translated, so for type_on() to match the echo of an emulated terminal, the text
// must hold no control characters that ECHOCTL would show as ^X.
std::string as_an_emulator_shows(const std::string &text)
{
    std::string shown;
    for (const char byte : text) {
        shown += byte == '\n' ? "\r\n" : std::string(1, byte);
    }
    return shown;
}

Terminal open_terminal(bool emulated)
{
    Terminal terminal;
    terminal.emulated = emulated;
    // O_NOCTTY, here and for the slave, keeps the terminal from becoming the controlling terminal
    // of the test's own process.
    terminal.master = Descriptor(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
    const int master = terminal.master.get();
    // Both steps must come before the slave is opened: Linux refuses to open a slave that is still
    // locked.
    checked(grantpt(master), "grantpt");
    checked(unlockpt(master), "unlockpt");
    terminal.slave = Descriptor(open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC), "open pty");
    // The settings are read first and then altered, so that what neither branch touches, such as
    // the special characters of an emulated terminal, stays as the system set it.
    termios mode{};
    checked(tcgetattr(terminal.slave.get(), &mode), "tcgetattr");
    if (emulated) {
        mode.c_iflag |= ICRNL | IXON;
        mode.c_oflag |= OPOST | ONLCR;
        mode.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
        const winsize size = {24, 80, 0, 0};
        checked(ioctl(terminal.slave.get(), TIOCSWINSZ, &size), "ioctl TIOCSWINSZ");
    } else {
        // Raw mode turns off echo, line editing and output translation: bytes pass unchanged both
        // ways, and type_on() has no echo to wait for.
        cfmakeraw(&mode);
    }
    checked(tcsetattr(terminal.slave.get(), TCSANOW, &mode), "tcsetattr");
    return terminal;
}

void type_on(const Terminal &terminal, const std::string &text)
{
    write_whole(terminal.master, text, "typing on a terminal");
    // The terminal hands typed bytes on to the slave's side, and echoes them, a moment later.
    constexpr auto most = std::chrono::seconds(10);
    // One deadline covers all the waits below, so an echo that comes in many pieces cannot stretch
    // the total past 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + most;
    // Clamped at zero because poll takes a negative timeout as a wait without end.
    const auto time_left = [&deadline] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    // The echo comes out at the master, where a child's output is read too; it is taken off here
    // so that it does not end up in front of that output.
    if (terminal.emulated) {
        const std::string expected = as_an_emulator_shows(text);
        std::string echoed;
        while (echoed.size() < expected.size() &&
               readable_within(terminal.master.get(), time_left())) {
            read_some(terminal.master.get(), echoed);
        }
        // Also true when time ran out, as echoed is then shorter than expected.
        if (echoed != expected) {
            throw std::runtime_error("a terminal echoed \"" + echoed +
                                     "\" of what was typed on "
                                     "it, not \"" +
                                     expected + "\"");
        }
    }
    // An emulated terminal is in canonical mode, where the slave has nothing to read until a line
    // is complete: text without a final newline, or empty text, waits out the deadline and throws.
    // In raw mode one byte is enough.
    if (!readable_within(terminal.slave.get(), time_left())) {
        throw std::runtime_error("what was typed on a terminal did not reach its slave");
    }
}

std::string typed_ahead(int slave)
{
    // In canonical mode, a read waits for a whole line, whatever VMIN and VTIME say: only a look
    // first never waits.
    std::string text;
    // What is read here is consumed: a later read of the slave does not see it again.
    while (readable_within(slave, std::chrono::milliseconds(0)) && read_some(slave, text)) {
    }
    return text;
}

TerminalState terminal_state(int fd)
{
    TerminalState state{};
    checked(tcgetattr(fd, &state.mode), "tcgetattr");
    checked(ioctl(fd, TIOCGWINSZ, &state.size), "ioctl TIOCGWINSZ");
    return state;
}

namespace {

// The pointer to member says which of the four flag words of termios the flag belongs to, as the
// bit alone does not.
struct NamedFlag {
    tcflag_t termios::*field;
    tcflag_t flag;
    const char *name;
};

// The flags that programs set or clear, by name; the rest are said by their field.
const std::array<NamedFlag, 22> named_flags = {{
    {&termios::c_lflag, ICANON, "ICANON"}, {&termios::c_lflag, ECHO, "ECHO"},
    {&termios::c_lflag, ECHOE, "ECHOE"},   {&termios::c_lflag, ECHOK, "ECHOK"},
    {&termios::c_lflag, ECHONL, "ECHONL"}, {&termios::c_lflag, ECHOCTL, "ECHOCTL"},
    {&termios::c_lflag, ECHOKE, "ECHOKE"}, {&termios::c_lflag, ISIG, "ISIG"},
    {&termios::c_lflag, IEXTEN, "IEXTEN"}, {&termios::c_lflag, TOSTOP, "TOSTOP"},
    {&termios::c_lflag, NOFLSH, "NOFLSH"}, {&termios::c_oflag, OPOST, "OPOST"},
    {&termios::c_oflag, ONLCR, "ONLCR"},   {&termios::c_oflag, OCRNL, "OCRNL"},
    {&termios::c_iflag, ICRNL, "ICRNL"},   {&termios::c_iflag, INLCR, "INLCR"},
    {&termios::c_iflag, IGNCR, "IGNCR"},   {&termios::c_iflag, IXON, "IXON"},
    {&termios::c_iflag, IXOFF, "IXOFF"},   {&termios::c_iflag, ISTRIP, "ISTRIP"},
    {&termios::c_iflag, IUTF8, "IUTF8"},   {&termios::c_iflag, BRKINT, "BRKINT"},
}};

struct Field {
    tcflag_t termios::*field;
    const char *name;
};

// The order here is the order in which terminal_changes() reports the words.
const std::array<Field, 4> fields = {{{&termios::c_iflag, "input"},
                                      {&termios::c_oflag, "output"},
                                      {&termios::c_cflag, "control"},
                                      {&termios::c_lflag, "local"}}};

// value in octal, with a leading 0, as C writes it: 0 itself is "0".
std::string octal(tcflag_t value)
{
    std::string digits = "0";
    for (; value != 0; value >>= 3U) {
        // Digits come lowest first, and each goes in just after the leading 0: 10 gives "02", then
        // "012".
        digits.insert(1, 1, static_cast<char>('0' + (value & 7U)));
    }
    return digits;
}

// Rows by columns.
std::string size_of(const winsize &size)
{
    return std::to_string(size.ws_row) + "x" + std::to_string(size.ws_col);
}

} // namespace

// Gives one line for each difference, and an empty vector where nothing that it compares has
// changed.
std::vector<std::string> terminal_changes(const TerminalState &before, const TerminalState &after)
{
    std::vector<std::string> changes;
    for (const Field &field : fields) {
        // Exclusive or leaves just the bits that differ; each one that has a name is struck out
        // below, and what remains is reported by its word.
        tcflag_t unnamed = (before.mode.*field.field) ^ (after.mode.*field.field);
        for (const NamedFlag &named : named_flags) {
            // The word must match as well as the bit: on Linux, ISIG in c_lflag and OPOST in
            // c_oflag have the same value.
            if (named.field == field.field && (unnamed & named.flag) != 0) {
                unnamed &= ~named.flag;
                const bool set = (after.mode.*field.field & named.flag) != 0;
                changes.push_back(std::string("terminal: ") + named.name +
                                  (set ? " set" : " cleared"));
            }
        }
        // No control flag has a name in the table, so a change to c_cflag is always reported here.
        // The two octal values are the whole words, including bits already reported by name.
        if (unnamed != 0) {
            changes.push_back(std::string("terminal: ") + field.name + " flags " +
                              octal(before.mode.*field.field) + " changed to " +
                              octal(after.mode.*field.field));
        }
    }
    if (!std::equal(std::begin(before.mode.c_cc), std::end(before.mode.c_cc),
                    std::begin(after.mode.c_cc))) {
        changes.emplace_back("terminal: special characters changed (VMIN, VTIME, VINTR, ...)");
    }
    // Only rows and columns count; a change of the size in pixels alone is not reported.
    if (before.size.ws_row != after.size.ws_row || before.size.ws_col != after.size.ws_col) {
        changes.push_back("terminal: size " + size_of(before.size) + " changed to " +
                          size_of(after.size) + " (rows x columns)");
    }
    return changes;
}
