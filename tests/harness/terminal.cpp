// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Opening a pseudo-terminal, typing on it, and reading what was typed ahead.

#include "terminal.hpp"

#include "descriptor.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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

void type_on(const Terminal &terminal, const std::string &text)
{
    write_whole(terminal.master, text, "typing on a terminal");
    // The terminal hands typed bytes on to the slave's side a moment later; a poll there waits
    // for that.
    pollfd readable = {terminal.slave.get(), POLLIN, 0};
    constexpr int most_milliseconds = 10000;
    int ready = 0;
    do {
        ready = poll(&readable, 1, most_milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (checked(ready, "poll") == 0) {
        throw std::runtime_error("what was typed on a terminal did not reach its slave");
    }
}

std::string typed_ahead(int slave)
{
    termios mode{};
    checked(tcgetattr(slave, &mode), "tcgetattr");
    // A read that gives at once what is there, nothing if nothing is.
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    checked(tcsetattr(slave, TCSANOW, &mode), "tcsetattr");
    std::string text;
    while (read_some(slave, text)) {
    }
    return text;
}
