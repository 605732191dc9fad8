// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Runs the program as a user would: its exact output, standard error and exit status.

#include "case_name.hpp"
#include "child_process.hpp"
#include "posix_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string report = "(1.000000;2.000000;3.000000)\n"
                           "(1.000000;0.000000;3.000000)\n"
                           "(2.000000;2.000000;6.000000)\n"
                           "(-10.000000;2.000000;6.000000)\n";

std::string write_error(int error)
{
    return std::string("vecteur: write error: ") + std::strerror(error) + "\n";
}

Outcome run_vecteur(std::vector<std::string> args, Output where,
                    const Conditions &conditions = Conditions{})
{
    return run(program_under_test(), std::move(args), where, conditions);
}

::testing::AssertionResult exited_with(int status, int code)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    if (WIFSIGNALED(status)) {
        return failure << "killed by signal " << WTERMSIG(status);
    }
    return failure << "exit status " << WEXITSTATUS(status) << ", expected " << code;
}

struct ArgumentsCase {
    const char *name;
    std::vector<std::string> args;
};

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, AreIgnored)
{
    const Outcome result = run_vecteur(GetParam().args, Output::Pipe);
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exited_with(result.status, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Program, Arguments,
    ::testing::Values(ArgumentsCase{"none", {}},
                      ArgumentsCase{"options", {"--help", "--version", "-x", "--"}},
                      ArgumentsCase{"empty_and_odd",
                                    {"", " ", "a b", "\t\n", "%s%n", "-", "\xc3\xa9"}},
                      ArgumentsCase{"files", {"/dev/null", "/nonexistent", "-o", "out.txt"}},
                      ArgumentsCase{"thousands", std::vector<std::string>(5000, "-v")}),
    CaseName());

// A case that differs from the others only in where the child's standard output goes.
struct OutputCase {
    const char *name;
    Output where;
};

class Destination : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Destination, GetsTheSameFourLines)
{
    const Outcome result = run_vecteur({}, GetParam().where);
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.out.size(), 118U);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exited_with(result.status, 0));
}

INSTANTIATE_TEST_SUITE_P(Program, Destination,
                         ::testing::Values(OutputCase{"Pipe", Output::Pipe},
                                           OutputCase{"File", Output::File},
                                           OutputCase{"Terminal", Output::Terminal}),
                         CaseName());

// A standard input where a read would wait changes nothing: the program reads none of it.
TEST(StandardInput, IsNotRead)
{
    Conditions conditions;
    conditions.input = Input::OpenPipe;
    const Outcome result = run_vecteur({}, Output::Pipe, conditions);
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exited_with(result.status, 0));
}

struct FailureCase {
    const char *name;
    Output where;
    Sigpipe sigpipe;
    int error;
};

class WriteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailure, IsReportedOnStandardError)
{
    const FailureCase &failure = GetParam();
    Conditions conditions;
    conditions.sigpipe = failure.sigpipe;
    const Outcome result = run_vecteur({}, failure.where, conditions);
    EXPECT_EQ(result.err, write_error(failure.error));
    EXPECT_TRUE(exited_with(result.status, EXIT_FAILURE));
}

// A terminal gets its output a line at a time, so on one that has hung up every line fails
// as it is written and nothing is left for the final flush: only the stream's error flag knows.
// A reader that has gone away ends the program by SIGPIPE, unless the signal is ignored or
// blocked: then the write fails with EPIPE like any other.
INSTANTIATE_TEST_SUITE_P(
    Program, WriteFailure,
    ::testing::Values(
        FailureCase{"Full", Output::Full, Sigpipe::Default, ENOSPC},
        FailureCase{"ReadOnly", Output::ReadOnly, Sigpipe::Default, EBADF},
        FailureCase{"Closed", Output::Closed, Sigpipe::Default, EBADF},
        FailureCase{"HungUpTerminal", Output::HungUpTerminal, Sigpipe::Default, EIO},
        FailureCase{"BrokenPipeSigpipeIgnored", Output::BrokenPipe, Sigpipe::Ignored, EPIPE},
        FailureCase{"BrokenPipeSigpipeBlocked", Output::BrokenPipe, Sigpipe::Blocked, EPIPE}),
    CaseName());

TEST(BrokenPipe, EndsTheProgramBySigpipe)
{
    const Outcome result = run_vecteur({}, Output::BrokenPipe);
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), SIGPIPE);
}

// Some file systems (NFS, some FUSE ones) report a failed write only when the file is closed.
TEST(CloseFailure, IsReportedAfterTheFourLines)
{
    if (!stdout_close_can_fail()) {
        GTEST_SKIP() << "no seccomp filter that makes close fail on this architecture";
    }
    Conditions conditions;
    conditions.stdout_close_fails = true;
    const Outcome result = run_vecteur({}, Output::Pipe, conditions);
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.err, write_error(EIO));
    EXPECT_TRUE(exited_with(result.status, EXIT_FAILURE));
}

// A locale whose decimal separator is a comma, made by the test itself, so that no locale
// need be installed on the machine.
class CommaDecimalLocale : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // TMPDIR as mktemp(1) takes it: unset or empty, it is /tmp.
        const char *tmpdir = std::getenv("TMPDIR");
        const bool tmpdir_set = tmpdir != nullptr && *tmpdir != '\0';
        std::string pattern = std::string(tmpdir_set ? tmpdir : "/tmp") + "/vecteur-locale-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            const int error = errno;
            FAIL() << "cannot make a directory in "
                   << (tmpdir_set ? "TMPDIR=" + std::string(tmpdir) : "/tmp (TMPDIR is not set)")
                   << ": " << std::strerror(error);
        }
        directory_ = pattern;
        const Outcome made =
            run("localedef", {"-i", "fr_FR", "-f", "UTF-8", directory_ + "/" + name}, Output::Pipe);
        if (!exited_with(made.status, 0)) {
            GTEST_SKIP() << "cannot make the " << name
                         << " locale (its sources are in Debian's package locales): " << made.err;
        }
        conditions_.environment = {"LOCPATH=" + directory_, std::string("LC_ALL=") + name};
    }

    void TearDown() override
    {
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
    }

    static constexpr const char *name = "fr_FR.UTF-8";
    std::string directory_;
    Conditions conditions_;
};

TEST_F(CommaDecimalLocale, GetsTheSameFourLines)
{
    // Without this, a locale that failed to load would leave "." and the test would prove nothing.
    const Outcome check = run("locale", {"-k", "decimal_point"}, Output::Pipe, conditions_);
    ASSERT_EQ(check.out, "decimal_point=\",\"\n") << check.err;

    const Outcome result = run_vecteur({}, Output::Pipe, conditions_);
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exited_with(result.status, 0));
}

// The libraries that a sanitizer build links by design.
bool is_sanitizer_runtime(const std::string &library)
{
    const std::array<const char *, 6> runtimes = {"libasan.", "libubsan.",  "libtsan.",
                                                  "liblsan.", "libhwasan.", "libclang_rt."};
    return std::any_of(runtimes.begin(), runtimes.end(),
                       [&](const char *runtime) { return library.rfind(runtime, 0) == 0; });
}

TEST(Linkage, NeedsNoSharedLibraryButTheCLibrary)
{
    const Outcome result =
        run("readelf", {"--dynamic", "--wide", program_under_test()}, Output::Pipe);
    ASSERT_TRUE(exited_with(result.status, 0)) << result.err;

    std::vector<std::string> needed;
    std::vector<std::string> sanitizers;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // " 0x... (NEEDED)  Shared library: [libc.so.6]"
        if (line.find("(NEEDED)") == std::string::npos) {
            continue;
        }
        const auto open = line.find('[');
        const auto close = line.find(']', open);
        ASSERT_NE(close, std::string::npos) << line;
        std::string library = line.substr(open + 1, close - open - 1);
        (is_sanitizer_runtime(library) ? sanitizers : needed).push_back(std::move(library));
    }
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
    if (!sanitizers.empty()) {
        GTEST_SKIP() << "a sanitizer build, which needs " << ::testing::PrintToString(sanitizers)
                     << " by design; only the rest was checked";
    }
}

// The child gets descriptors 0-2 alone, even those that the test program holds open without
// close-on-exec, as it may have been given them by whatever started it.
TEST(Harness, GivesTheChildOnlyDescriptors0To2)
{
    // A descriptor far above the usual ones, but below the limit, which may be as low as 64.
    rlimit limit{};
    checked(getrlimit(RLIMIT_NOFILE, &limit), "getrlimit");
    const int high = static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 1, 200));
    const Descriptor stray(
        fcntl(Descriptor(open("/dev/null", O_RDONLY | O_CLOEXEC), "open").get(), F_DUPFD, high),
        "fcntl F_DUPFD");
    // A preloaded library, such as libfaketime, may open files of its own in the child.
    Conditions conditions;
    conditions.environment = {"LD_PRELOAD"};
    // The glob's own descriptor is closed again by the time each one is tested.
    const Outcome result = run(
        "sh",
        {"-c", R"(for fd in /proc/$$/fd/*; do if [ -e "$fd" ]; then echo "${fd##*/}"; fi; done)"},
        Output::Pipe, conditions);
    EXPECT_EQ(result.out, "0\n1\n2\n") << result.err;
    EXPECT_TRUE(exited_with(result.status, 0));
}

class HarnessTimeLimit : public ::testing::TestWithParam<OutputCase> {};

// A child that hangs is killed at its time limit, whether the harness is still reading its
// output or waiting for it to end, and the test fails saying so.
TEST_P(HarnessTimeLimit, KillsAChildThatHangs)
{
    Conditions conditions;
    conditions.time_limit = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    try {
        run("sleep", {"60"}, GetParam().where, conditions);
        ADD_FAILURE() << "sleep 60 ran to its end";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "sleep did not finish within 0.2 s, so the test killed it");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessTimeLimit,
                         ::testing::Values(OutputCase{"WhileReading", Output::Pipe},
                                           OutputCase{"WhileWaiting", Output::File}),
                         CaseName());

} // namespace
