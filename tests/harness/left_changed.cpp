// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// What a run left changed of what its caller finds once it has ended, said one change a
// sentence.

#include "left_changed.hpp"

#include "descriptor.hpp"
#include "run.hpp"
#include "terminal.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file status flags of the descriptors given; none where there is none.
std::array<std::optional<int>, 3> status_flags(const GivenDescriptors &given)
{
    std::array<std::optional<int>, 3> flags;
    for (std::size_t fd = 0; fd < given.size(); ++fd) {
        if (*given.at(fd)) {
            flags.at(fd) = checked(fcntl(given.at(fd)->get(), F_GETFL), "fcntl F_GETFL");
        }
    }
    return flags;
}

// The file status flags that programs change, by name; the rest are said by their number.
constexpr std::array<std::pair<int, const char *>, 5> named_status_flags = {{
    {O_APPEND, "O_APPEND"},
    {O_NONBLOCK, "O_NONBLOCK"},
    {O_ASYNC, "O_ASYNC"},
    {O_DIRECT, "O_DIRECT"},
    {O_NOATIME, "O_NOATIME"},
}};

// The file status flags that differ between given and left on descriptor fd, each by name and
// said set or cleared.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor, then its flags
void add_flag_changes(std::size_t fd, int given, int left, std::vector<std::string> &changes)
{
    const std::string descriptor = "descriptor " + std::to_string(fd) + ": ";
    int unnamed = given ^ left;
    for (const auto &[flag, name] : named_status_flags) {
        if ((unnamed & flag) != 0) {
            unnamed &= ~flag;
            changes.push_back(descriptor + name + ((left & flag) != 0 ? " set" : " cleared"));
        }
    }
    for (const bool set : {true, false}) {
        const int these = unnamed & (set ? left : given);
        if (these != 0) {
            std::ostringstream flags;
            flags << descriptor << "file status flags 0" << std::oct << these
                  << (set ? " set" : " cleared");
            changes.push_back(flags.str());
        }
    }
}

// Where descriptor fd, given with the flags given, is a file without O_APPEND, whose offset it
// shares with its caller: a change if the offset is not at the file's end, where the caller's
// next write would overwrite what is there, or leave a hole.
void add_offset_change(std::size_t fd, const Descriptor &given, int flags_given,
                       std::vector<std::string> &changes)
{
    struct stat file = {};
    checked(fstat(given.get(), &file), "fstat");
    if (!S_ISREG(file.st_mode) || (flags_given & O_APPEND) != 0) {
        return;
    }
    const off_t offset = lseek(given.get(), 0, SEEK_CUR);
    if (offset != file.st_size) {
        changes.push_back(offset_left(fd, offset, file.st_size));
    }
}

} // namespace

std::string offset_left(std::size_t fd, long long offset, long long end)
{
    return "descriptor " + std::to_string(fd) + ": offset left at " + std::to_string(offset) +
           ", not at the end of the file, " + std::to_string(end) +
           ": what its caller writes next does not follow what was written";
}

std::string held_open(const char *stream)
{
    return std::string(stream) + ": still open in another process once the run had ended";
}

GivenState given_state(const GivenDescriptors &given, int terminal)
{
    GivenState state;
    state.flags = status_flags(given);
    if (terminal >= 0) {
        state.terminal = terminal_state(terminal);
    }
    return state;
}

void add_changes_left(const GivenState &before, const GivenDescriptors &given, int terminal,
                      Outcome &result)
{
    const std::array<std::optional<int>, 3> flags_left = status_flags(given);
    for (std::size_t fd = 0; fd < flags_left.size(); ++fd) {
        const std::optional<int> &flags_given = before.flags.at(fd);
        const std::optional<int> &left = flags_left.at(fd);
        if (flags_given && left) {
            result.flags_changed.at(fd) = *flags_given ^ *left;
            add_flag_changes(fd, *flags_given, *left, result.changes);
        }
    }
    for (const std::size_t fd : {std::size_t{STDOUT_FILENO}, std::size_t{STDERR_FILENO}}) {
        if (*given.at(fd)) {
            add_offset_change(fd, *given.at(fd), before.flags.at(fd).value_or(0), result.changes);
        }
    }
    if (before.terminal) {
        const std::vector<std::string> changed =
            terminal_changes(*before.terminal, terminal_state(terminal));
        result.changes.insert(result.changes.end(), changed.begin(), changed.end());
    }
}

void add_held_change(const Descriptor &read_end, const char *stream,
                     std::vector<std::string> &changes)
{
    if (read_end &&
        (events_on(read_end.get(), POLLIN, std::chrono::milliseconds(0)) & POLLHUP) == 0) {
        changes.push_back(held_open(stream));
    }
}
