// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// File descriptors that close themselves, and the reads, writes and looks that the harness makes
// on them; memory_file() is Linux's.

#ifndef VECTEUR_TESTS_HARNESS_DESCRIPTOR_HPP
#define VECTEUR_TESTS_HARNESS_DESCRIPTOR_HPP

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

// The result of a system call, or an exception naming the call that failed.
inline int checked(int result, const char *what)
{
    if (result < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return result;
}

// What one look at fd for events finds, waiting at most wait (0: not at all): the events that
// poll reports, 0 if none came. A look that a signal interrupts is taken again.
inline short events_on(int fd, short events, std::chrono::milliseconds wait)
{
    pollfd look = {fd, events, 0};
    int ready = 0;
    do {
        ready = poll(&look, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    checked(ready, "poll");
    return look.revents;
}

// A file descriptor that is closed when its owner goes.
class Descriptor {
  public:
    Descriptor() = default;
    // Takes fd, which a system call gave for what, or throws if that call failed.
    Descriptor(int fd, const char *what) : fd_(checked(fd, what)) {}
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Closes the descriptor now.
    void reset()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

// A new, nameless file in memory, open for reading and writing; it needs no file system.
inline Descriptor memory_file()
{
    return {memfd_create("vecteur-test", MFD_CLOEXEC), "memfd_create"};
}

// Writes all of text to fd in one write, or throws, saying what was being written.
inline void write_whole(const Descriptor &fd, std::string_view text, const char *what)
{
    if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

// Appends what one read of fd gives to text; false once there is no more: at end of file,
// or at an error such as a hung-up terminal's. On a pipe in packet mode, a read takes one
// packet, whole, as one write put it there: a packet holds PIPE_BUF bytes at most.
inline bool read_some(int fd, std::string &text)
{
    std::array<char, PIPE_BUF> buffer{};
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return count > 0 || (count < 0 && errno == EINTR);
}

// Everything in the file open on fd, from its start.
inline std::string read_file(int fd)
{
    checked(static_cast<int>(lseek(fd, 0, SEEK_SET)), "lseek");
    std::string text;
    while (read_some(fd, text)) {
    }
    return text;
}

#endif
