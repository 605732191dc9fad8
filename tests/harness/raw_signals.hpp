// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// sigaction as the system call makes it, for the signals that the C library keeps for itself.

#ifndef VECTEUR_TESTS_HARNESS_RAW_SIGNALS_HPP
#define VECTEUR_TESTS_HARNESS_RAW_SIGNALS_HPP

#include <array>
#include <climits>
#include <csignal>
#include <cstddef>

#include <sys/syscall.h>
#include <unistd.h>

// The kernel's record of what a signal does, in the layout of the architecture, which is
// larger on none than this; a record of zeros is the default action, with no flags and an
// empty mask.
using KernelSigaction = std::array<unsigned long, 8>;

// The size of the kernel's signal set, which the raw system calls take.
constexpr std::size_t kernel_sigset_size = (NSIG - 1) / CHAR_BIT;

// sigaction as the system call makes it: unlike the C library's, it reaches the signals that
// the C library keeps for itself.
inline int raw_sigaction(int signal, const KernelSigaction *action, KernelSigaction *old)
{
    return static_cast<int>(syscall(SYS_rt_sigaction, signal, action, old, kernel_sigset_size));
}

#endif
