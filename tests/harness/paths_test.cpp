// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// What the tests stand on: which program they run (program_path.hpp), and the directories
// where they make their files (temporary_directory.hpp).

#include "case_table.hpp"
#include "descriptor.hpp"
#include "program_path.hpp"
#include "temporary_directory.hpp"
#include "variable_restored.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Sets the environment variable named to the value given; nullptr unsets it.
void set_variable(const char *name, const char *value)
{
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

struct ChosenCase {
    const char *name;
    const char *chosen; // the value of VECTEUR_PROGRAM; nullptr leaves it unset
    const char *gives;  // the program it names; nullptr for the one built with the tests
};

// PATH is the directory of the file that cannot run, which is executable: it is found there.
class ProgramChosenBy : public ::testing::TestWithParam<ChosenCase> {
  protected:
    void SetUp() override
    {
        setenv("PATH", std::filesystem::path(VECTEUR_NOT_RUNNABLE).parent_path().c_str(), 1);
    }

  private:
    VariableRestored path_{"PATH"};
};

TEST_P(ProgramChosenBy, VecteurProgram)
{
    const ChosenCase &chosen = GetParam();
    const std::string program = program_chosen_by(chosen.chosen);
    if (chosen.gives != nullptr) {
        EXPECT_EQ(program, chosen.gives);
    } else {
        EXPECT_EQ(std::filesystem::path(program).filename(), "vecteur");
        EXPECT_TRUE(std::filesystem::path(program).is_absolute()) << program;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Harness, ProgramChosenBy,
    ::testing::Values(ChosenCase{"Unset", nullptr, nullptr}, ChosenCase{"Empty", "", nullptr},
                      ChosenCase{"AbsolutePath", "/bin/true", "/bin/true"},
                      ChosenCase{"NameInPath", "not-runnable", VECTEUR_NOT_RUNNABLE}),
    CaseName());

struct FoundCase {
    const char *name;
    const char *program; // the name looked up
    const char *path;    // the value of PATH; nullptr leaves it unset
    const char *gives;   // the file found; nullptr for the file that cannot run, by its real path
};

// The working directory is that of the file that cannot run, which is executable, and which no
// entry of PATH but an empty one names.
class ExecutableFile : public ::testing::TestWithParam<FoundCase> {
  protected:
    void SetUp() override
    {
        std::filesystem::current_path(std::filesystem::path(VECTEUR_NOT_RUNNABLE).parent_path());
    }
    void TearDown() override { std::filesystem::current_path(working_directory_); }

  private:
    VariableRestored path_{"PATH"};
    std::filesystem::path working_directory_ = std::filesystem::current_path();
};

// An empty entry of PATH, wherever it is, is the working directory, as a shell has it, and the
// file found there is given by its absolute path in plain form; with no PATH, the system's
// default one is searched.
TEST_P(ExecutableFile, FoundAsAShellFindsIt)
{
    const FoundCase &found = GetParam();
    set_variable("PATH", found.path);
    EXPECT_EQ(executable_file(found.program),
              found.gives != nullptr ? std::string(found.gives)
                                     : std::filesystem::canonical(VECTEUR_NOT_RUNNABLE).string());
}

INSTANTIATE_TEST_SUITE_P(
    Harness, ExecutableFile,
    ::testing::Values(
        FoundCase{"EmptyEntryFirst", "not-runnable", ":/nonexistent/vecteur-test", nullptr},
        FoundCase{"EmptyEntryLast", "not-runnable", "/nonexistent/vecteur-test:", nullptr},
        FoundCase{"EmptyEntryBetween", "not-runnable",
                  "/nonexistent/vecteur-test::/nonexistent/vecteur-test-too", nullptr},
        FoundCase{"EmptyPath", "not-runnable", "", nullptr},
        // glibc's default PATH, confstr(_CS_PATH), is /bin:/usr/bin.
        FoundCase{"NoPath", "sh", nullptr, "/bin/sh"}),
    CaseName());

struct RefusedCase {
    const char *name;
    const char *chosen;
    const char *because; // what the message says after "VECTEUR_PROGRAM=<chosen>: "
};

class ProgramRefused : public ::testing::TestWithParam<RefusedCase> {};

// A relative path would be taken from the test's working directory, not from where it was
// typed.
TEST_P(ProgramRefused, SayingWhy)
{
    const RefusedCase &refused = GetParam();
    std::string because = refused.because;
    if (because.empty()) {
        because = "give an absolute path, or a bare name to look up in PATH; a relative path "
                  "would be taken from the test's working directory, " +
                  std::filesystem::current_path().string();
    }
    try {
        const std::string program = program_chosen_by(refused.chosen);
        ADD_FAILURE() << "chose " << program;
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(error.what(), "VECTEUR_PROGRAM=" + std::string(refused.chosen) + ": " + because);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Harness, ProgramRefused,
    ::testing::Values(RefusedCase{"RelativePath", "build/vecteur", ""},
                      RefusedCase{"RelativeToTheWorkingDirectory", "./vecteur", ""},
                      RefusedCase{"NameNotInPath", "vecteur-test-no-such-program",
                                  "no such program in PATH"}),
    CaseName());

// Sets TEST_TMPDIR and TMPDIR for a test, and puts both back after it.
class TemporaryRootVariables : public ::testing::Test {
  private:
    VariableRestored test_tmpdir_{"TEST_TMPDIR"};
    VariableRestored tmpdir_{"TMPDIR"};
};

struct RootCase {
    const char *name;
    // nullptr leaves the variable unset; any other value but "" is below the case's own
    // directory, which holds the two directories first/ and second/.
    const char *test_tmpdir;
    const char *tmpdir;
    const char *chosen; // below the case's own directory, or nullptr for /tmp
};

class TemporaryDirectoryIn : public TemporaryRootVariables,
                             public ::testing::WithParamInterface<RootCase> {
  protected:
    void SetUp() override
    {
        std::filesystem::create_directory(own_.path() + "/first");
        std::filesystem::create_directory(own_.path() + "/second");
    }

    // The name given, below the case's own directory; "" stays "".
    [[nodiscard]] std::string below(const std::string &name) const
    {
        return name.empty() ? name : own_.path() + "/" + name;
    }

    // Sets the variable named to the directory given below the case's own, or unsets it.
    void set_below(const char *variable_name, const char *directory) const
    {
        set_variable(variable_name, directory == nullptr ? nullptr : below(directory).c_str());
    }

    const TemporaryDirectory own_;
};

// The directory is made inside the one chosen, joined to it by one slash, and nothing is made
// beside it, whatever GoogleTest's release would choose. Where the choice is /tmp, nothing is
// made there: a build's sandbox may keep it read-only, and give the tests a directory of their
// own in TMPDIR.
TEST_P(TemporaryDirectoryIn, TheDirectoryTheVariablesChoose)
{
    const RootCase &root = GetParam();
    set_below("TEST_TMPDIR", root.test_tmpdir);
    set_below("TMPDIR", root.tmpdir);
    const std::string chosen = root.chosen == nullptr ? "/tmp" : below(root.chosen);
    EXPECT_EQ(temporary_root(), chosen);
    if (root.chosen == nullptr) {
        return;
    }
    const TemporaryDirectory directory;
    const std::string &path = directory.path();
    EXPECT_EQ(path.substr(0, path.rfind('/')), chosen);
    EXPECT_EQ(path.substr(path.rfind('/') + 1, 13), "vecteur-test-");
    EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
    std::vector<std::string> held = own_.held();
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::string>{"first", "second"}));
}

INSTANTIATE_TEST_SUITE_P(
    Harness, TemporaryDirectoryIn,
    ::testing::Values(RootCase{"TestTmpdirFirst", "first", "second", "first"},
                      RootCase{"TestTmpdirEndingInSlashes", "first//", nullptr, "first"},
                      RootCase{"TmpdirWithoutTestTmpdir", nullptr, "second", "second"},
                      RootCase{"EmptyTestTmpdirIsUnset", "", "second", "second"},
                      RootCase{"EmptyTmpdirIsTmp", nullptr, "", nullptr},
                      RootCase{"NeitherIsTmp", nullptr, nullptr, nullptr}),
    CaseName());

using TemporaryDirectoryFailure = TemporaryRootVariables;

TEST_F(TemporaryDirectoryFailure, NamesATmpdirThatDoesNotExist)
{
    set_variable("TEST_TMPDIR", nullptr);
    set_variable("TMPDIR", "/nonexistent/vecteur-test/");
    try {
        const TemporaryDirectory directory;
        ADD_FAILURE() << "made " << directory.path();
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "cannot make a directory in the tests' temporary directory "
                                   "/nonexistent/vecteur-test: No such file or directory");
    }
}

struct HeldCase {
    const char *name;
    const char *entry; // nullptr for none
    // Makes the entry in the directory, or throws saying why (on a full disk, say).
    void (*make)(const TemporaryDirectory &directory, const std::string &entry);
};

class TemporaryDirectoryHeld : public ::testing::TestWithParam<HeldCase> {};

// A program's working directory is looked at with held(): whatever the program left there
// shows, a name that begins with a dot, a file, a link to nothing, as well as a directory.
TEST_P(TemporaryDirectoryHeld, ShowsWhateverItHolds)
{
    const HeldCase &held = GetParam();
    const TemporaryDirectory directory;
    std::vector<std::string> expected;
    if (held.entry != nullptr) {
        held.make(directory, held.entry);
        expected.emplace_back(held.entry);
    }
    EXPECT_EQ(directory.held(), expected);
}

void make_file(const TemporaryDirectory &directory, const std::string &entry)
{
    static_cast<void>(directory.file(entry, "text"));
}

void make_directory(const TemporaryDirectory &directory, const std::string &entry)
{
    std::filesystem::create_directory(directory.path() + "/" + entry);
}

void make_link_to_nothing(const TemporaryDirectory &directory, const std::string &entry)
{
    std::filesystem::create_symlink("/nonexistent/vecteur-test", directory.path() + "/" + entry);
}

void make_fifo(const TemporaryDirectory &directory, const std::string &entry)
{
    checked(mkfifo((directory.path() + "/" + entry).c_str(), 0600), "mkfifo");
}

const std::array held_cases = {HeldCase{"Nothing", nullptr, nullptr},
                               HeldCase{"File", "vecteur.log", make_file},
                               HeldCase{"HiddenFile", ".vecteur.lock", make_file},
                               HeldCase{"Directory", "directory", make_directory},
                               HeldCase{"HiddenDirectory", ".cache", make_directory},
                               HeldCase{"LinkToNothing", "vecteur.sock", make_link_to_nothing},
                               HeldCase{"Fifo", "vecteur.fifo", make_fifo}};

INSTANTIATE_TEST_SUITE_P(Harness, TemporaryDirectoryHeld, ::testing::ValuesIn(held_cases),
                         CaseName());

// A directory is removed with all it holds when its owner goes, so that a run leaves none of
// them behind.
TEST(TemporaryDirectoryGone, WithAllItHolds)
{
    std::string path;
    {
        const TemporaryDirectory directory;
        path = directory.path();
        static_cast<void>(directory.file("file", "text"));
        std::filesystem::create_directory(path + "/directory");
        std::ofstream(path + "/directory/file") << "text";
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

} // namespace
