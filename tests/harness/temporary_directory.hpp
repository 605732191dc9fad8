// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// The directory where the tests make theirs, and one such directory, removed with all it holds.

#ifndef VECTEUR_TESTS_HARNESS_TEMPORARY_DIRECTORY_HPP
#define VECTEUR_TESTS_HARNESS_TEMPORARY_DIRECTORY_HPP

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// The directory where the tests make theirs: TEST_TMPDIR, else TMPDIR, else /tmp, one set but
// empty counting as unset, without the slashes it may end in. Chosen here rather than by
// GoogleTest, whose older releases ignore TMPDIR and give TEST_TMPDIR as it is set.
inline std::string temporary_root()
{
    for (const char *name : {"TEST_TMPDIR", "TMPDIR"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            std::string root = value;
            root.erase(root.find_last_not_of('/') + 1);
            return root;
        }
    }
    return "/tmp";
}

// A new directory in temporary_root(), removed with all it holds when its owner goes.
class TemporaryDirectory {
  public:
    TemporaryDirectory()
    {
        const std::string root = temporary_root();
        std::string pattern = root + "/vecteur-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            const int error = errno;
            throw std::runtime_error("cannot make a directory in the tests' temporary directory " +
                                     (root.empty() ? "/" : root) + ": " + std::strerror(error));
        }
        path_ = pattern;
    }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::string &path() const { return path_; }

    // The names of what the directory holds, in the order the system lists them.
    [[nodiscard]] std::vector<std::string> held() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Makes the file name in the directory with text in it and gives its path; throws,
    // saying why, if it cannot be written whole (on a full disk, say).
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a name, then what the file holds
    [[nodiscard]] std::string file(const std::string &name, const std::string &text) const
    {
        const std::string path = path_ + "/" + name;
        std::ofstream stream(path);
        stream << text << std::flush;
        const int error = errno;
        if (!stream) {
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
        }
        return path;
    }

  private:
    std::string path_;
};

#endif
