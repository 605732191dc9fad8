// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// The harness that runs programs for the tests: it starts them the same way whatever state
// the test program is in, and contains whatever they do.

#include "case_name.hpp"
#include "child_process.hpp"
#include "posix_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Where the descriptors and signals of a process can be read.
bool proc_is_mounted()
{
    std::error_code ignored;
    return std::filesystem::exists("/proc/self/status", ignored);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What run() throws, or "" if it returns, and then what it gave.
std::string what_run_throws(const std::string &program, const std::vector<std::string> &args,
                            Output where, const Conditions &conditions = Conditions{},
                            Outcome *outcome = nullptr)
{
    try {
        const Outcome result = run(program, args, where, conditions);
        if (outcome != nullptr) {
            *outcome = result;
        }
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "";
}

const char *const no_proc = "/proc is not mounted, so a child's descriptors and signals "
                            "cannot be read";

// The child gets descriptors 0-2 alone, even those that the test program holds open without
// close-on-exec, as it may have been given them by whatever started it.
TEST(Harness, GivesTheChildOnlyDescriptors0To2)
{
    if (!proc_is_mounted()) {
        GTEST_SKIP() << no_proc;
    }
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
    EXPECT_EQ(result.status, 0);
}

struct SignalsCase {
    const char *name;
    std::vector<int> ignored;
    std::vector<int> blocked;
    const char *expected; // the child's lines SigBlk and SigIgn in /proc/self/status
};

// The test program started with signals ignored and blocked, as a shell's background job or
// a service manager can start it.
class HarnessSignals : public ::testing::TestWithParam<SignalsCase> {
  protected:
    void SetUp() override
    {
        for (const int signal : inherited_ignored) {
            saved_.emplace_back(std::signal(signal, SIG_IGN));
        }
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigprocmask(SIG_BLOCK, &blocked, &saved_mask_);
    }

    void TearDown() override
    {
        for (std::size_t index = 0; index < saved_.size(); ++index) {
            std::signal(inherited_ignored.at(index), saved_.at(index));
        }
        sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    }

  private:
    static constexpr std::array<int, 6> inherited_ignored = {SIGHUP,  SIGINT,  SIGQUIT,
                                                             SIGTERM, SIGXFSZ, SIGUSR2};
    std::vector<void (*)(int)> saved_;
    sigset_t saved_mask_{};
};

TEST_P(HarnessSignals, StartsTheChildWithEverySignalAtItsDefaultButThoseAskedFor)
{
    if (!proc_is_mounted()) {
        GTEST_SKIP() << no_proc;
    }
    Conditions conditions;
    conditions.ignored_signals = GetParam().ignored;
    conditions.blocked_signals = GetParam().blocked;
    const Outcome result =
        run("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, Output::Pipe, conditions);
    EXPECT_EQ(result.out, GetParam().expected) << result.err;
}

// A signal's bit in those lines is 1 << (signal - 1): SIGUSR2 (12) 0x800, SIGPIPE (13) 0x1000.
INSTANTIATE_TEST_SUITE_P(Harness, HarnessSignals,
                         ::testing::Values(SignalsCase{"None",
                                                       {},
                                                       {},
                                                       "SigBlk:\t0000000000000000\n"
                                                       "SigIgn:\t0000000000000000\n"},
                                           SignalsCase{"AskedFor",
                                                       {SIGPIPE},
                                                       {SIGUSR2},
                                                       "SigBlk:\t0000000000000800\n"
                                                       "SigIgn:\t0000000000001000\n"}),
                         CaseName());

// A case that differs from the others only in where the child's standard output goes.
struct OutputCase {
    const char *name;
    Output where;
};

class HarnessTimeLimit : public ::testing::TestWithParam<OutputCase> {};

// A child that hangs is killed at its time limit, whether the harness is still reading its
// output or waiting for it to end, and the test fails saying so.
TEST_P(HarnessTimeLimit, KillsAChildThatHangs)
{
    Conditions conditions;
    conditions.time_limit = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(what_run_throws("sleep", {"60"}, GetParam().where, conditions),
              "sleep did not finish within 0.2 s, so the test killed it");
    EXPECT_LT(seconds_since(start), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessTimeLimit,
                         ::testing::Values(OutputCase{"WhileReading", Output::Pipe},
                                           OutputCase{"WhileWaiting", Output::File}),
                         CaseName());

struct FloodCase {
    const char *name;
    Output where;
    std::vector<std::string> script; // arguments of sh
    const char *stream;
};

class HarnessOutputLimit : public ::testing::TestWithParam<FloodCase> {};

// A child that writes without end is stopped once it has written the most a run may, into a
// pipe or into a file, and the test fails saying which limit it reached.
TEST_P(HarnessOutputLimit, StopsAChildThatWritesWithoutEnd)
{
    const FloodCase &flood = GetParam();
    EXPECT_EQ(what_run_throws("sh", flood.script, flood.where),
              "sh reached the limit of " + std::to_string(output_limit) +
                  " bytes on what a run may write to " + flood.stream + ", so the test stopped it");
}

INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessOutputLimit,
    ::testing::Values(
        FloodCase{"IntoAPipe", Output::Pipe, {"-c", "exec yes"}, "standard output"},
        FloodCase{"IntoAFile", Output::File, {"-c", "exec yes"}, "standard output"},
        FloodCase{"IntoStandardError", Output::Pipe, {"-c", "exec yes >&2"}, "standard error"}),
    CaseName());

struct LeftBehindCase {
    const char *name;
    Output where;
    const char *script; // sh's: $1 is the file for the pid of the process it leaves
    std::chrono::milliseconds time_limit;
    const char *error; // what run() throws, or "" if it returns
};

class HarnessProcessGroup : public ::testing::TestWithParam<LeftBehindCase> {};

// What the child starts is ended with it, however run() ends: nothing of it outlives the run,
// and a run does not wait for it.
TEST_P(HarnessProcessGroup, EndsWhatTheChildLeavesBehind)
{
    const LeftBehindCase &left = GetParam();
    const TemporaryDirectory directory;
    const std::string pid_file = directory.path() + "/pid";
    Conditions conditions;
    conditions.time_limit = left.time_limit;
    const auto start = std::chrono::steady_clock::now();
    Outcome result;
    EXPECT_EQ(
        what_run_throws("sh", {"-c", left.script, "sh", pid_file}, left.where, conditions, &result),
        left.error);
    // The status is the child's own, not that of the kill that ended the rest of its group.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_LT(seconds_since(start), 10.0);

    pid_t left_behind = 0;
    ASSERT_TRUE(std::ifstream(pid_file) >> left_behind) << "sh wrote no pid into " << pid_file;
    const int found = kill(left_behind, 0);
    const int error = errno;
    EXPECT_TRUE(found == -1 && error == ESRCH) << "process " << left_behind << " is still there";
}

INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessProcessGroup,
    ::testing::Values(
        LeftBehindCase{"ChildEnds", Output::File, R"(sleep 60 & echo "$!" >"$1")",
                       std::chrono::seconds(30), ""},
        LeftBehindCase{"ChildEndsWhileItsOutputIsHeld", Output::Pipe,
                       R"(sleep 60 & echo "$!" >"$1")", std::chrono::seconds(30),
                       "sh ended, but a process it started still held its standard output open, "
                       "so the test killed that process"},
        LeftBehindCase{"ChildHangs", Output::File, R"(sleep 60 & echo "$!" >"$1"; wait)",
                       std::chrono::milliseconds(200),
                       "sh did not finish within 0.2 s, so the test killed it"}),
    CaseName());

// A file that the system cannot run is not handed to a shell: the child says why it failed.
TEST(HarnessExec, ReportsAFileThatCannotRun)
{
    const TemporaryDirectory directory;
    const std::string script = directory.path() + "/no-interpreter";
    std::ofstream(script) << "echo run by a shell\n";
    checked(chmod(script.c_str(), 0755), "chmod");
    const Outcome result = run(script, {}, Output::Pipe);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "run: cannot run " + script + ": Exec format error\n");
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 127) << result.status;
}

TEST(HarnessExec, ReportsANameNotInPath)
{
    EXPECT_EQ(what_run_throws("vecteur-test-no-such-program", {}, Output::Pipe),
              "vecteur-test-no-such-program: no such program in PATH");
}

} // namespace
