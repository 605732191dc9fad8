// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// A library to preload into a program started with descriptor 1 closed: before the program
// runs, it opens a file with close-on-exec, as some libraries do, and so takes descriptor 1,
// which is then not the standard output that the program was given.

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

[[gnu::constructor]] void open_a_file_with_close_on_exec()
{
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd != STDOUT_FILENO) {
        // The test expects descriptor 1 to be taken: say so on standard error, where it looks.
        const char *message = "cloexec_preload: the file did not open as descriptor 1\n";
        const ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
        static_cast<void>(ignored);
    }
}

} // namespace
