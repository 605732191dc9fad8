// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

#include "vecteur.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Says on standard error why the output could not be written; gives the exit status for it.
int write_error(int error)
{
    std::fprintf(stderr, "vecteur: write error: %s\n", std::strerror(error));
    return EXIT_FAILURE;
}

} // namespace

// Adds two constant vectors, writes both and their sum, then the sum with a new x.
// Arguments are accepted and ignored; the exit status reports whether the output was written.
int main([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
    // A descriptor handed down across exec never has close-on-exec set: one that has it was
    // opened in this process while descriptor 1 was closed, by a preloaded library say, and
    // is not the caller's standard output.
    const int stdout_flags = fcntl(STDOUT_FILENO, F_GETFD);
    if (stdout_flags >= 0 && (stdout_flags & FD_CLOEXEC) != 0) {
        return write_error(EBADF);
    }

    const Vecteur A = {1.0F, 2.0F, 3.0F};
    const Vecteur B = {1.0F, 0.0F, 3.0F};
    Vecteur C = addition_vecteur(A, B);

    print_vecteur(A);
    print_nl();
    print_vecteur(B);
    print_nl();
    print_vecteur(C);
    print_nl();

    C.x = -10.0F;
    print_vecteur(C);
    print_nl();

    // The output is written once it is closed without error: fclose flushes it, and some file
    // systems report a failed write only when the file is closed.
    if (std::ferror(stdout) != 0 || std::fclose(stdout) != 0) {
        return write_error(errno);
    }
    return 0;
}
