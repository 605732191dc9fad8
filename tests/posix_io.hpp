#ifndef VECTEUR_TESTS_POSIX_IO_HPP
#define VECTEUR_TESTS_POSIX_IO_HPP

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

// The result of a system call, or an exception naming the call that failed.
inline int checked(int result, const char *what)
{
    if (result < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return result;
}

// A descriptor of a new, nameless file, open for reading and writing.
inline int temporary_file()
{
    return checked(open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR),
                   "open " P_tmpdir);
}

// Everything that can be read from fd until end of file (or, on a terminal, until it hangs up).
inline std::string read_all(int fd)
{
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t count = read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return text;
        }
    }
}

// Everything in the file open on fd, from its start.
inline std::string read_file(int fd)
{
    checked(static_cast<int>(lseek(fd, 0, SEEK_SET)), "lseek");
    return read_all(fd);
}

#endif
