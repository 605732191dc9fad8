// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Looking a program up in PATH, and choosing the program under test.

#include "program_path.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace {

// Tries the entries of PATH from left to right and returns the first match, which is relative if
// its entry is.
std::string found_in_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string directories;
    if (path != nullptr) {
        directories = path;
    } else {
        // With no buffer, confstr returns the size needed, its terminating null included; the
        // resize after the second call drops that null.
        directories.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, directories.data(), directories.size());
        directories.resize(std::strlen(directories.c_str()));
    }
    std::string_view rest = directories;
    for (;;) {
        const std::size_t colon = rest.find(':');
        // Without a colon the count is npos, which takes all that remains, so the last entry needs
        // no special case.
        const std::string_view directory = rest.substr(0, colon);
        // An empty entry is the working directory, where the name alone is found.
        std::string candidate = directory.empty() ? name : std::string(directory) + "/" + name;
        // With an error code, a directory that is missing or can't be searched counts as no match
        // instead of throwing.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(candidate, ignored) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        // Checked only after the last entry was tried, and before the colon is skipped: npos + 1
        // would wrap to 0 and the loop would never end.
        if (colon == std::string_view::npos) {
            throw std::runtime_error(name + ": no such program in PATH");
        }
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

std::string executable_file(const std::string &program)
{
    return std::filesystem::absolute(
               program.find('/') != std::string::npos ? program : found_in_path(program))
        .string();
}

std::string program_chosen_by(const char *chosen)
{
    if (chosen == nullptr || *chosen == '\0') {
        return VECTEUR_BUILT_PROGRAM;
    }
    const std::string name = chosen;
    // The name isn't empty here, so front() is valid: "bin/tool" is refused, "/bin/tool" and
    // "tool" pass.
    if (name.find('/') != std::string::npos && name.front() != '/') {
        throw std::runtime_error("VECTEUR_PROGRAM=" + name +
                                 ": give an absolute path, or a bare name to look up in PATH; a "
                                 "relative path would be taken from the test's working "
                                 "directory, " +
                                 std::filesystem::current_path().string());
    }
    try {
        return executable_file(name);
    } catch (const std::runtime_error &error) {
        // The message caught starts with the name, so this reads "VECTEUR_PROGRAM=tool: no such
        // program in PATH".
        throw std::runtime_error(std::string("VECTEUR_PROGRAM=") + error.what());
    }
}

const std::string &program_under_test()
{
    // If the choice throws, the static stays uninitialised and the next call tries again.
    static const std::string program = program_chosen_by(std::getenv("VECTEUR_PROGRAM"));
    return program;
}
