// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// The harness that runs programs for the tests: it starts them the same way whatever state
// the test program is in, gives each what its case asks for, and ends a run that goes wrong.

#include "case_name.hpp"
#include "child_process.hpp"
#include "posix_io.hpp"
#include "temporary_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

const char *const no_proc = "/proc is not mounted, so a child's descriptors and signals "
                            "cannot be read";

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What run() throws, or "" if it returns.
std::string what_run_throws(const std::string &program, const std::vector<std::string> &args,
                            Output where, const Conditions &conditions = Conditions{})
{
    try {
        run(program, args, where, conditions);
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "";
}

// What puts the test program back as it was, step by step.
using Undo = std::vector<std::function<void()>>;

void ignore_signals(std::initializer_list<int> signals, Undo &undo)
{
    for (const int signal : signals) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction old = {};
        checked(sigaction(signal, &ignore, &old), "sigaction");
        undo.emplace_back([signal, old] { sigaction(signal, &old, nullptr); });
    }
}

// The signals that the C library keeps for itself, which its sigaction refuses even to tell
// about, ignored, as GNU make and ninja leave them in the commands that they start through
// posix_spawn. Only the raw system call reaches them.
void c_library_signals_ignored(Undo &undo)
{
    const auto set_raw = [](int signal, const KernelSigaction *action, KernelSigaction *old) {
        checked(raw_sigaction(signal, action, old), "rt_sigaction");
    };
    // The kernel's record of an ignored signal, in this architecture's layout, read off
    // SIGUSR1 while it is ignored for a moment.
    KernelSigaction ignored{};
    {
        Undo usr1;
        ignore_signals({SIGUSR1}, usr1);
        set_raw(SIGUSR1, nullptr, &ignored);
        usr1.front()();
    }
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0) {
            continue;
        }
        KernelSigaction old{};
        set_raw(signal, &ignored, &old);
        undo.emplace_back([set_raw, signal, old] { set_raw(signal, &old, nullptr); });
    }
}

void block_signals(std::initializer_list<int> signals, Undo &undo)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : signals) {
        sigaddset(&blocked, signal);
    }
    sigset_t old;
    checked(sigprocmask(SIG_BLOCK, &blocked, &old), "sigprocmask");
    undo.emplace_back([old] { sigprocmask(SIG_SETMASK, &old, nullptr); });
}

void standard_input_closed(Undo &undo)
{
    const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(STDIN_FILENO);
    undo.emplace_back([saved] {
        if (saved >= 0) {
            dup2(saved, STDIN_FILENO);
            close(saved);
        }
    });
}

// Descriptors open without close-on-exec, one of them far above the usual ones but below the
// limit, which may be as low as 64.
void stray_descriptors_open(Undo &undo)
{
    rlimit limit{};
    checked(getrlimit(RLIMIT_NOFILE, &limit), "getrlimit");
    const Descriptor null(open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null");
    for (const rlim_t at : {rlim_t{7}, rlim_t{9}, std::min<rlim_t>(limit.rlim_cur - 1, 200)}) {
        const int stray = checked(fcntl(null.get(), F_DUPFD, static_cast<int>(at)), "fcntl");
        undo.emplace_back([stray] { close(stray); });
    }
}

void descriptor_limit_of_64(Undo &undo)
{
    rlimit old{};
    checked(getrlimit(RLIMIT_NOFILE, &old), "getrlimit");
    rlimit lower = old;
    lower.rlim_cur = std::min<rlim_t>(old.rlim_cur, 64);
    checked(setrlimit(RLIMIT_NOFILE, &lower), "setrlimit");
    undo.emplace_back([old] { setrlimit(RLIMIT_NOFILE, &old); });
}

struct StateCase {
    const char *name;
    void (*enter)(Undo &undo); // puts the test program in the state, adding to undo
};

// Puts the test program in the case's state for the test, and back as it was after it.
class HarnessStartingState : public ::testing::TestWithParam<StateCase> {
  protected:
    void SetUp() override { GetParam().enter(undo_); }

    void TearDown() override
    {
        for (auto step = undo_.rbegin(); step != undo_.rend(); ++step) {
            (*step)();
        }
    }

  private:
    Undo undo_;
};

// The child's descriptors, then its lines SigBlk and SigIgn of /proc/self/status. The glob's
// own descriptor is closed again by the time each one is tested.
const std::vector<std::string> start_report = {
    "-c", R"(for fd in /proc/$$/fd/*; do if [ -e "$fd" ]; then echo "${fd##*/}"; fi; done
exec grep -E '^Sig(Blk|Ign):' /proc/self/status)"};

// Whatever state the test program is in, the child gets descriptors 0-2 alone, every signal
// at its default and unblocked, and its output reaches the test.
TEST_P(HarnessStartingState, StartsTheChildTheSameWay)
{
    if (!proc_is_mounted()) {
        GTEST_SKIP() << no_proc;
    }
    // A preloaded library, such as libfaketime, may open files of its own in the child.
    Conditions conditions;
    conditions.environment = {"LD_PRELOAD"};
    const Outcome result = run("sh", start_report, Output::File, conditions);
    EXPECT_EQ(result.out, "0\n1\n2\n"
                          "SigBlk:\t0000000000000000\n"
                          "SigIgn:\t0000000000000000\n")
        << result.err;
    EXPECT_EQ(result.status, 0);
}

// The states that a shell, a service manager, make or a packager's build may start the test
// program in.
INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessStartingState,
    ::testing::Values(
        StateCase{"AsUsual", [](Undo & /*undo*/) {}},
        StateCase{"StandardInputClosed", standard_input_closed},
        StateCase{"SigchldIgnored", [](Undo &undo) { ignore_signals({SIGCHLD}, undo); }},
        StateCase{"SignalsIgnored",
                  [](Undo &undo) {
                      ignore_signals({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGUSR2,
                                      SIGRTMIN, SIGRTMAX},
                                     undo);
                  }},
        StateCase{"CLibrarySignalsIgnored", c_library_signals_ignored},
        StateCase{"SignalsBlocked",
                  [](Undo &undo) {
                      block_signals({SIGINT, SIGPIPE, SIGUSR1, SIGCHLD, SIGRTMIN, SIGRTMAX}, undo);
                  }},
        StateCase{"StrayDescriptorsOpen", stray_descriptors_open},
        StateCase{"DescriptorLimitOf64", descriptor_limit_of_64}),
    CaseName());

// Puts an environment variable of the test program back as it was when this was made.
class VariableRestored {
  public:
    explicit VariableRestored(const char *name) : name_(name)
    {
        const char *value = std::getenv(name);
        if (value != nullptr) {
            value_ = value;
        }
    }
    VariableRestored(const VariableRestored &) = delete;
    VariableRestored &operator=(const VariableRestored &) = delete;
    ~VariableRestored()
    {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char *name_;
    std::optional<std::string> value_;
};

struct GivenCase {
    const char *name;
    Output where;
    void (*ask)(Conditions &conditions); // what the case asks for
    const char *script;                  // sh's, which shows what the child was given
    const char *shown;                   // what it must show
};

// The test program has VECTEUR_TEST_SHOWN=inherited in its environment for each case.
class HarnessGives : public ::testing::TestWithParam<GivenCase> {
  protected:
    void SetUp() override { setenv("VECTEUR_TEST_SHOWN", "inherited", 1); }

  private:
    VariableRestored shown_{"VECTEUR_TEST_SHOWN"};
};

// The child shows that it got what the case asked for, and nothing in its place.
TEST_P(HarnessGives, TheChildWhatItsCaseAsksFor)
{
    if (!proc_is_mounted()) {
        GTEST_SKIP() << no_proc;
    }
    const GivenCase &given = GetParam();
    Conditions conditions;
    given.ask(conditions);
    // A preloaded library, such as libfaketime, may open files of its own in the child.
    conditions.environment.emplace_back("LD_PRELOAD");
    const Outcome result = run("sh", {"-c", given.script}, given.where, conditions);
    EXPECT_EQ(result.out, given.shown) << result.err;
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.status;
}

const char *const descriptors = "ls /proc/$$/fd";
// Every entry of the name, in the order the child got them: sh would take the last one alone,
// and the C library's getenv the first.
const char *const variable =
    R"(tr '\0' '\n' </proc/$$/environ | grep '^VECTEUR_TEST_SHOWN=' || echo unset)";
const char *const signals = "exec grep -E '^Sig(Blk|Ign):' /proc/self/status";
const char *const output = "if [ -t 1 ]; then echo terminal; elif [ -p /dev/stdout ]; then echo "
                           "pipe; elif [ -f /dev/stdout ]; then echo file; fi";

// A signal's bit in the lines SigBlk and SigIgn is 1 << (signal - 1): SIGUSR2 (12) 0x800,
// SIGPIPE (13) 0x1000, and with the GNU C library SIGRTMIN (34) 0x200000000 and SIGRTMAX (64)
// 0x8000000000000000. A read of a pipe held open waits until timeout ends it, with status 124.
// dash's ulimit counts blocks of 512 bytes. On a terminal in raw mode, a line ends in a line
// feed alone.
INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessGives,
    ::testing::Values(
        GivenCase{"InputEmpty", Output::Pipe, [](Conditions &asked) { asked.input = Input::Empty; },
                  "readlink /proc/$$/fd/0", "/dev/null\n"},
        GivenCase{"InputOpenPipe", Output::Pipe,
                  [](Conditions &asked) { asked.input = Input::OpenPipe; },
                  "[ -p /dev/stdin ] && timeout 0.1 cat; echo $?", "124\n"},
        GivenCase{
            "InputWaiting", Output::Pipe, [](Conditions &asked) { asked.input = Input::Waiting; },
            "[ -p /dev/stdin ] && IFS= read -r line && echo \"$line\"", "first line waiting\n"},
        GivenCase{"InputClosed", Output::Pipe,
                  [](Conditions &asked) { asked.input = Input::Closed; }, descriptors, "1\n2\n"},
        GivenCase{"StandardErrorClosed", Output::Pipe,
                  [](Conditions &asked) { asked.error_closed = true; }, descriptors, "0\n1\n"},
        GivenCase{"EnvironmentInherited", Output::Pipe, [](Conditions & /*asked*/) {}, variable,
                  "VECTEUR_TEST_SHOWN=inherited\n"},
        GivenCase{"EnvironmentSet", Output::Pipe,
                  [](Conditions &asked) { asked.environment = {"VECTEUR_TEST_SHOWN=set"}; },
                  variable, "VECTEUR_TEST_SHOWN=set\n"},
        GivenCase{"EnvironmentUnset", Output::Pipe,
                  [](Conditions &asked) { asked.environment = {"VECTEUR_TEST_SHOWN"}; }, variable,
                  "unset\n"},
        GivenCase{"EnvironmentEmpty", Output::Pipe,
                  [](Conditions &asked) {
                      asked.empty_environment = true;
                      asked.environment = {"VECTEUR_TEST_SHOWN=alone"};
                  },
                  R"(tr '\0' '\n' </proc/$$/environ)", "VECTEUR_TEST_SHOWN=alone\n"},
        GivenCase{"SignalsIgnored", Output::Pipe,
                  [](Conditions &asked) { asked.ignored_signals = {SIGPIPE, SIGRTMIN}; }, signals,
                  "SigBlk:\t0000000000000000\nSigIgn:\t0000000200001000\n"},
        GivenCase{"SignalsBlocked", Output::Pipe,
                  [](Conditions &asked) { asked.blocked_signals = {SIGUSR2, SIGRTMAX}; }, signals,
                  "SigBlk:\t8000000000000800\nSigIgn:\t0000000000000000\n"},
        GivenCase{"FileSizeLimit", Output::Pipe,
                  [](Conditions &asked) { asked.file_size_limit = 1024 * 1024; }, "ulimit -f",
                  "2048\n"},
        GivenCase{"OutputPipe", Output::Pipe, [](Conditions & /*asked*/) {}, output, "pipe\n"},
        GivenCase{"OutputFile", Output::File, [](Conditions & /*asked*/) {}, output, "file\n"},
        GivenCase{"OutputTerminal", Output::Terminal, [](Conditions & /*asked*/) {}, output,
                  "terminal\n"}),
    CaseName());

struct LeftCase {
    const char *name;
    Output where;
    Input input;
    const char *script; // sh's
    const char *in_left;
    std::array<int, 3> flags_changed;
};

class HarnessSees : public ::testing::TestWithParam<LeftCase> {};

// What the child left of its standard input, and the file status flags that it changed in the
// descriptors it was given, are what it did to them.
TEST_P(HarnessSees, WhatTheChildLeftOfWhatItWasGiven)
{
    const LeftCase &left = GetParam();
    Conditions conditions;
    conditions.input = left.input;
    const Outcome result = run("sh", {"-c", left.script}, left.where, conditions);
    EXPECT_EQ(result.in_left, left.in_left);
    EXPECT_EQ(result.flags_changed, left.flags_changed);
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << result.status << ": " << result.err;
}

// sh reads its input a byte at a time, so its read takes one line and no more. dd with
// iflag=nonblock reads until a read would wait, and leaves descriptor 0 non-blocking; with
// oflag, it sets the flags on descriptor 1, which >&2 makes standard error's.
INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessSees,
    ::testing::Values(
        LeftCase{"InputUnread", Output::Pipe, Input::Waiting, "true", waiting_input, {}},
        LeftCase{"InputPartlyRead",
                 Output::Pipe,
                 Input::Waiting,
                 "read -r line",
                 "second line waiting\n",
                 {}},
        LeftCase{"InputDrainedWithoutBlocking",
                 Output::Pipe,
                 Input::Waiting,
                 "dd iflag=nonblock of=/dev/null status=none; true",
                 "",
                 {O_NONBLOCK, 0, 0}},
        LeftCase{"InputEmpty",
                 Output::Pipe,
                 Input::Empty,
                 "dd iflag=nonblock of=/dev/null status=none",
                 "",
                 {O_NONBLOCK, 0, 0}},
        LeftCase{"OutputFile",
                 Output::File,
                 Input::Empty,
                 "dd if=/dev/null oflag=nonblock,append status=none",
                 "",
                 {0, O_NONBLOCK | O_APPEND, 0}},
        LeftCase{"OutputTerminal",
                 Output::Terminal,
                 Input::Empty,
                 "dd if=/dev/null oflag=nonblock status=none",
                 "",
                 {}},
        LeftCase{"StandardError",
                 Output::Pipe,
                 Input::Empty,
                 "dd if=/dev/null oflag=append status=none >&2",
                 "",
                 {0, 0, O_APPEND}}),
    CaseName());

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

// A run that fails keeps what the child said, which may tell why.
TEST(HarnessFailure, EndsWithWhatTheChildWroteToStandardError)
{
    Conditions conditions;
    conditions.time_limit = std::chrono::milliseconds(200);
    EXPECT_EQ(what_run_throws("sh", {"-c", "echo cannot go on >&2; exec sleep 60"}, Output::Pipe,
                              conditions),
              "sh did not finish within 0.2 s, so the test killed it; its standard error was: "
              "\"cannot go on\n\"");
}

// A child that something else reaped leaves no status to give: the run fails, saying so, and
// does not take the child for one that exited 0. Here another thread of the test program
// reaps it. That thread is woken as the child ends, and almost always reaps it first; should
// run() reap it first, the run is made again, a few times at most.
TEST(HarnessFailure, WhenTheChildCannotBeWaitedFor)
{
    std::string thrown;
    for (int attempt = 0; attempt < 5 && thrown.empty(); ++attempt) {
        std::atomic<bool> done{false};
        std::thread reaper([&done] {
            while (!done && waitpid(-1, nullptr, 0) < 0) {
                std::this_thread::yield();
            }
        });
        thrown = what_run_throws("sh", {"-c", "exit 3"}, Output::File);
        done = true;
        reaper.join();
    }
    EXPECT_EQ(thrown, "waitpid, which was to say how the child ended: No child processes");
}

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

// Whether the process has gone by the deadline, once reaped if it has been handed to the test
// program; one handed to init is reaped there.
bool gone_by(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        waitpid(pid, nullptr, WNOHANG);
        if (kill(pid, 0) < 0 && errno == ESRCH) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct EndingCase {
    const char *name;
    int signal;
};

class HarnessEndsWithTheTestProgram : public ::testing::TestWithParam<EndingCase> {};

// A run that hangs with every signal ignored that can be, so that only SIGKILL ends it. It
// writes its process id into the file its first argument names.
const char *const hung_child = R"(i=1
while [ $i -lt 65 ]; do trap '' $i 2>/dev/null; i=$((i + 1)); done
echo "$$ written" 1<>"$1"
exec sleep 60)";

// A test program that a signal ends while it follows a run that hangs takes the run's program
// with it, whatever the signal, SIGKILL included.
TEST_P(HarnessEndsWithTheTestProgram, WhateverSignalEndsIt)
{
    const int signal = GetParam().signal;
    const TemporaryDirectory directory;
    // Made by the test, so that a disk too full to hold it fails the test saying so; the child
    // writes its process id over the spaces in place (1<>), which needs no more room.
    const std::string pid_file = directory.file("pid", std::string(32, ' ') + "\n");
    // The run's program is handed to this process when the test program below ends, and reaped
    // here, whatever init does; and waitpid must find the test program.
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::signal(SIGCHLD, SIG_DFL);
    const pid_t test_program = checked(fork(), "fork");
    if (test_program == 0) {
        // The signal at its default, whatever this process was started with.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(signal, SIG_DFL);
        try {
            run("sh", {"-c", hung_child, "sh", pid_file}, Output::Pipe);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            _exit(1);
        }
        _exit(0);
    }
    // The process id that sh wrote into the file, once it is there whole, else 0.
    const auto written_pid = [&pid_file] {
        std::ifstream file(pid_file);
        pid_t pid = 0;
        std::string end;
        return file >> pid >> end && end == "written" ? pid : 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t child = 0;
    while ((child = written_pid()) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(test_program, signal);
    int status = 0;
    checked(waitpid(test_program, &status, 0), "waitpid");
    ASSERT_GT(child, 0) << "sh wrote no process id into " << pid_file;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "the test program's status: " << status;
    const bool gone = gone_by(child, deadline);
    EXPECT_TRUE(gone) << "the child, process " << child << ", is still there";
    if (!gone) {
        kill(child, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessEndsWithTheTestProgram,
                         ::testing::Values(EndingCase{"Sigint", SIGINT},
                                           EndingCase{"Sigterm", SIGTERM},
                                           EndingCase{"Sighup", SIGHUP},
                                           EndingCase{"Sigkill", SIGKILL}),
                         CaseName());

// A file that the system cannot run is not handed to a shell: the child says why it failed.
// The file is in the build tree, where programs can run, not in a TMPDIR that may not allow it.
TEST(HarnessExec, ReportsAFileThatCannotRun)
{
    const std::string script = VECTEUR_NOT_RUNNABLE;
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
  protected:
    // nullptr unsets the variable.
    static void set(const char *name, const char *value)
    {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }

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
        set(variable_name, directory == nullptr ? nullptr : below(directory).c_str());
    }

    // What the case's own directory holds, by name.
    [[nodiscard]] std::vector<std::string> held() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(own_.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    const TemporaryDirectory own_;
};

// The directory is made inside the one chosen, joined to it by one slash, and nothing is made
// beside it, whatever GoogleTest's release would choose.
TEST_P(TemporaryDirectoryIn, TheDirectoryTheVariablesChoose)
{
    const RootCase &root = GetParam();
    set_below("TEST_TMPDIR", root.test_tmpdir);
    set_below("TMPDIR", root.tmpdir);
    const std::string chosen = root.chosen == nullptr ? "/tmp" : below(root.chosen);
    const TemporaryDirectory directory;
    const std::string &path = directory.path();
    EXPECT_EQ(path.substr(0, path.rfind('/')), chosen);
    EXPECT_EQ(path.substr(path.rfind('/') + 1, 13), "vecteur-test-");
    EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
    EXPECT_EQ(held(), (std::vector<std::string>{"first", "second"}));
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
    set("TEST_TMPDIR", nullptr);
    set("TMPDIR", "/nonexistent/vecteur-test/");
    try {
        const TemporaryDirectory directory;
        ADD_FAILURE() << "made " << directory.path();
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "cannot make a directory in the tests' temporary directory "
                                   "/nonexistent/vecteur-test: No such file or directory");
    }
}

} // namespace
