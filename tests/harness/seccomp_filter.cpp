// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// The seccomp filter that refuses a call on descriptor 1, in classic BPF.

#include "seccomp_filter.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t audit_arch = 0; // no filter for this architecture
#endif

constexpr sock_filter statement(std::uint16_t code, std::uint32_t value)
{
    return {code, 0, 0, value};
}

constexpr sock_filter jump_if_equal(std::uint32_t value, std::uint8_t if_true,
                                    std::uint8_t if_false)
{
    return {BPF_JMP | BPF_JEQ | BPF_K, if_true, if_false, value};
}

} // namespace

bool seccomp_available()
{
    return audit_arch != 0;
}

bool lacks_seccomp_for(const std::optional<DeniedCall> &denied)
{
    return denied && !seccomp_available();
}

bool deny_on_stdout(const DeniedCall &denied)
{
    constexpr auto load = [](std::size_t offset) {
        return statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offset));
    };
    // The low half of the first argument: its first 4 bytes on a little-endian machine, its
    // last 4 on a big-endian one.
    constexpr std::size_t first_argument =
        offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
    constexpr std::uint16_t give = BPF_RET | BPF_K;
    std::array<sock_filter, 9> program = {
        load(offsetof(seccomp_data, arch)),
        jump_if_equal(audit_arch, 1, 0),    // calls numbered for another architecture:
        statement(give, SECCOMP_RET_ALLOW), // let them through
        load(offsetof(seccomp_data, nr)),
        jump_if_equal(static_cast<std::uint32_t>(denied.number), 0, 3), // another call: allow
        load(first_argument),
        jump_if_equal(STDOUT_FILENO, 0, 1), // another descriptor: on to the last line
        statement(give, SECCOMP_RET_ERRNO |
                            (static_cast<std::uint32_t>(denied.error) & SECCOMP_RET_DATA)),
        statement(give, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
