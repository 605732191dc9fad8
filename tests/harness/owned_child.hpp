// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// A child process of the test program that its owner kills and reaps, once.

#ifndef VECTEUR_TESTS_HARNESS_OWNED_CHILD_HPP
#define VECTEUR_TESTS_HARNESS_OWNED_CHILD_HPP

#include <sys/types.h>

// A child process of the test program, which is killed and reaped when its owner goes, or when
// end() or stop() is called. It is reaped only after that kill, so its id cannot have been
// taken by another process.
class OwnedChild {
  public:
    explicit OwnedChild(pid_t pid) : pid_(pid) {}
    OwnedChild(const OwnedChild &) = delete;
    OwnedChild &operator=(const OwnedChild &) = delete;
    ~OwnedChild() { stop(); }

    // Whether the child has ended; it is not reaped yet. One that cannot be waited for counts
    // as ended, so that end() says why, and is not killed: its id may be another's by now.
    [[nodiscard]] bool has_ended();

    // Ends the child if it has not ended and gives its status, as waitpid gives it. Throws
    // std::system_error if the child cannot be waited for, as when something else reaped it.
    int end();

    // Ends the child if it has not ended, and reaps it, once.
    void stop() noexcept;

  private:
    pid_t pid_;
    bool reaped_ = false;
    int status_ = 0;
    int wait_error_ = 0;
};

#endif
