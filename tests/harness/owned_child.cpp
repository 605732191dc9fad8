// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How the owner of a child process finds out that it has ended, and ends and reaps it.

#include "owned_child.hpp"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <sys/types.h>
#include <sys/wait.h>

bool OwnedChild::has_ended()
{
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        return info.si_pid == pid_;
    }
    if (errno != EINTR) {
        wait_error_ = errno;
        reaped_ = true;
    }
    return reaped_;
}

int OwnedChild::end()
{
    stop();
    if (wait_error_ != 0) {
        throw std::system_error(wait_error_, std::generic_category(),
                                "waitpid, which was to say how the child ended");
    }
    return status_;
}

void OwnedChild::stop() noexcept
{
    if (reaped_) {
        return;
    }
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0) {
        if (errno != EINTR) {
            wait_error_ = errno;
            break;
        }
    }
    reaped_ = true;
}
