// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// A library to preload into a program started with descriptor 1 closed: before the program
// runs, it opens the file that VECTEUR_CLOEXEC_PRELOAD_FILE names with close-on-exec, as some
// libraries open theirs, and so takes descriptor 1, which is then not the standard output
// that the program was given. It writes preload_mark into the file, so that the test, which
// reads the file afterwards, knows that it ran; nothing of the program's may follow.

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

[[gnu::constructor]] void open_a_file_with_close_on_exec()
{
    const char *file = std::getenv("VECTEUR_CLOEXEC_PRELOAD_FILE");
    if (file == nullptr) {
        say("cloexec_preload: VECTEUR_CLOEXEC_PRELOAD_FILE is not set\n");
        return;
    }
    if (open(file, O_WRONLY | O_APPEND | O_CLOEXEC) != STDOUT_FILENO) {
        say("cloexec_preload: the file did not open as descriptor 1\n");
        return;
    }
    const char *const mark = VECTEUR_PRELOAD_MARK;
    if (write(STDOUT_FILENO, mark, std::strlen(mark)) != static_cast<ssize_t>(std::strlen(mark))) {
        say("cloexec_preload: cannot write into the file\n");
    }
}

} // namespace
