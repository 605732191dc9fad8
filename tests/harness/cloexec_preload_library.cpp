// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// The library that the tests preload, which cloexec_preload.hpp describes.

#include "cloexec_preload.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Says what went wrong on standard error, where the test looks.
void say(const char *message)
{
    const ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
    static_cast<void>(ignored);
}

// Says what failed, and the reason that errno gives.
void say_why(const char *what)
{
    const char *reason = std::strerror(errno);
    say("cloexec_preload: ");
    say(what);
    say(": ");
    say(reason);
    say("\n");
}

[[gnu::constructor]] void open_a_file_with_close_on_exec()
{
    const char *file = std::getenv("VECTEUR_CLOEXEC_PRELOAD_FILE");
    if (file == nullptr) {
        say("cloexec_preload: VECTEUR_CLOEXEC_PRELOAD_FILE is not set\n");
        return;
    }
    const int fd = open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        say_why("cannot open the file");
        return;
    }
    if (fd != STDOUT_FILENO) {
        say("cloexec_preload: the file did not open as descriptor 1\n");
        return;
    }
    const char *const mark = cloexec_preload_mark;
    const std::size_t length = std::strlen(mark);
    const ssize_t written = write(STDOUT_FILENO, mark, length);
    if (written < 0) {
        say_why("cannot write into the file");
    } else if (static_cast<std::size_t>(written) != length) {
        say("cloexec_preload: the file took only part of the mark\n");
    }
}

} // namespace
