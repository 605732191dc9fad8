// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// What run() gives a child and how a run ends: the streams and the starting state it gets, whatever
// state the test program is in, what it is started as and where, and the limits that end a run
// that goes wrong.

#include "case_table.hpp"
#include "cloexec_preload.hpp"
#include "descriptor.hpp"
#include "expected.hpp"
#include "left_changed.hpp"
#include "observer.hpp"
#include "owned_child.hpp"
#include "process_environment.hpp"
#include "raw_signals.hpp"
#include "run.hpp"
#include "temporary_directory.hpp"
#include "variable_restored.hpp"
#include "verdict.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

// The cases of first, then those of second.
template <typename Case, std::size_t first_size, std::size_t second_size>
std::vector<Case> joined(const std::array<Case, first_size> &first,
                         const std::array<Case, second_size> &second)
{
    std::vector<Case> cases(first.begin(), first.end());
    cases.insert(cases.end(), second.begin(), second.end());
    return cases;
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

// The test program's descriptors fd closed, as a service or a CI runner may start it: the
// descriptors that the harness opens for a child may then take their numbers.
template <int... fd> void closed(Undo &undo)
{
    for (const int standard : {fd...}) {
        const int saved = fcntl(standard, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(standard);
        undo.emplace_back([standard, saved] {
            if (saved >= 0) {
                dup2(saved, standard);
                close(saved);
            }
        });
    }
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
    const Outcome result = run(observer, {"descriptors", "signals"}, Output::File, conditions);
    EXPECT_EQ(result.out, "0\n1\n2\nblocked: none\nignored: none\n") << result.err;
    EXPECT_TRUE(exited_with(result.status, 0));
}

// The states that a shell, a service manager, make or a packager's build may start the test
// program in, those with a standard descriptor closed first.
const std::array closed_states = {
    StateCase{"StandardInputClosed", closed<STDIN_FILENO>},
    StateCase{"StandardErrorClosed", closed<STDERR_FILENO>},
    StateCase{"StandardInputAndErrorClosed", closed<STDIN_FILENO, STDERR_FILENO>}};

const std::vector<StateCase> starting_states = joined(
    closed_states,
    std::array{StateCase{"AsUsual", [](Undo & /*undo*/) {}},
               StateCase{"SigchldIgnored", [](Undo &undo) { ignore_signals({SIGCHLD}, undo); }},
               StateCase{"SignalsIgnored",
                         [](Undo &undo) {
                             ignore_signals({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ,
                                             SIGUSR2, SIGRTMIN, SIGRTMAX},
                                            undo);
                         }},
               StateCase{"CLibrarySignalsIgnored", c_library_signals_ignored},
               StateCase{"SignalsBlocked",
                         [](Undo &undo) {
                             block_signals({SIGINT, SIGPIPE, SIGUSR1, SIGCHLD, SIGRTMIN, SIGRTMAX},
                                           undo);
                         }},
               StateCase{"StrayDescriptorsOpen", stray_descriptors_open},
               StateCase{"DescriptorLimitOf64", descriptor_limit_of_64}});

INSTANTIATE_TEST_SUITE_P(Harness, HarnessStartingState, ::testing::ValuesIn(starting_states),
                         CaseName());
// Gives the test program, for the life of this, an environment of the entries given alone, and
// then puts its own back.
class EnvironmentReplaced {
  public:
    explicit EnvironmentReplaced(std::initializer_list<const char *> entries)
    {
        for (char **entry = environ; *entry != nullptr; ++entry) {
            saved_.emplace_back(*entry);
        }
        replace_with(entries.begin(), entries.end());
    }
    EnvironmentReplaced(const EnvironmentReplaced &) = delete;
    EnvironmentReplaced &operator=(const EnvironmentReplaced &) = delete;
    ~EnvironmentReplaced() { replace_with(saved_.begin(), saved_.end()); }

  private:
    template <typename Iterator> static void replace_with(Iterator first, Iterator last)
    {
        clearenv();
        for (; first != last; ++first) {
            const std::string_view entry = *first;
            const std::size_t equals = entry.find('=');
            if (equals != std::string_view::npos) {
                setenv(std::string(entry.substr(0, equals)).c_str(),
                       std::string(entry.substr(equals + 1)).c_str(), 1);
            }
        }
    }

    std::vector<std::string> saved_;
};

struct GivenCase {
    const char *name;
    Output where;
    void (*ask)(Conditions &conditions); // what the case asks for
    const char *actions;                 // the observer's, which show what the child was given
    const char *shown;                   // what they must show on standard output
    const char *said = "";               // what must reach standard error
    const char *before = "";             // what standard output holds before what they show
};

// The child shows that it got what the case asked for, and nothing in its place.
void expect_given(const GivenCase &given)
{
    Conditions conditions;
    given.ask(conditions);
    const Outcome result = run(observer, words(given.actions), given.where, conditions);
    EXPECT_EQ(result.out, std::string(given.before) + given.shown);
    EXPECT_EQ(result.err, error_before(conditions.error) + given.said);
    EXPECT_TRUE(exited_with(result.status, 0));
}

void nothing_asked(Conditions & /*asked*/) {}

void sigpipe_ignored(Conditions &asked)
{
    asked.ignored_signals = {SIGPIPE};
}

template <Input input> void standard_input(Conditions &asked)
{
    asked.input = input;
}

template <ErrorOutput error> void standard_error(Conditions &asked)
{
    asked.error = error;
}

template <long call, int error> void refused_on_stdout(Conditions &asked)
{
    asked.denied_on_stdout = DeniedCall{call, error};
}

// Each kind of standard input, output and error that the harness gives, one at a time, but
// where one needs another (a terminal's), and what shows where each is: the observer's reports
// go to standard error where standard output cannot take them. On a terminal in raw mode, a
// line ends in a line feed alone; on an interactive shell's, set as a terminal emulator sets it,
// in a carriage return and a line feed.
const std::array stream_cases = {
    GivenCase{"InputEmpty", Output::Pipe, standard_input<Input::Empty>, "kinds wait-for-input",
              "0 /dev/null\n1 pipe\n2 file, write-only\nready\n"},
    GivenCase{"InputOpenPipe", Output::Pipe, standard_input<Input::OpenPipe>,
              "kinds wait-for-input", "0 pipe\n1 pipe\n2 file, write-only\nwaits\n"},
    GivenCase{"InputWaiting", Output::Pipe, standard_input<Input::Waiting>,
              "read-line read-line wait-for-input",
              "first line waiting\nsecond line waiting\nwaits\n"},
    GivenCase{"InputFile", Output::Pipe, standard_input<Input::File>, "kinds read-line",
              "0 file, read-only\n1 pipe\n2 file, write-only\nfirst line waiting\n"},
    GivenCase{"InputTerminal", Output::Pipe, standard_input<Input::Terminal>, "kinds read-line",
              "0 terminal\n1 pipe\n2 file, write-only\nfirst line waiting\n"},
    GivenCase{"InputClosed", Output::Pipe, standard_input<Input::Closed>, "descriptors kinds",
              "1\n2\n0 closed\n1 pipe\n2 file, write-only\n"},
    GivenCase{"StandardErrorClosed", Output::Pipe, standard_error<ErrorOutput::Closed>,
              "descriptors kinds", "0\n1\n0 /dev/null\n1 pipe\n2 closed\n"},
    GivenCase{"AllOnOneTerminal", Output::Terminal,
              [](Conditions &asked) { asked = interactive_shell(); }, "kinds read-line",
              "0 controlling terminal\r\n1 controlling terminal, as 0\r\n"
              "2 controlling terminal, as 0\r\nfirst line waiting\r\n"},
    GivenCase{"InteractiveShellOutputInAFile", Output::File,
              [](Conditions &asked) { asked = interactive_shell(); }, "kinds",
              "0 controlling terminal\n1 file, write-only\n2 controlling terminal, as 0\n"},
    // What the child writes to standard error and to its controlling terminal arrives where
    // its standard error is: collected, or on the terminal of standard output or input.
    GivenCase{"StandardErrorCollected", Output::Pipe, nothing_asked, "say said", "", "said\n"},
    GivenCase{"StandardErrorOnOutputsTerminal", Output::Terminal,
              standard_error<ErrorOutput::Terminal>, "say said tell-terminal told", "said\ntold\n"},
    GivenCase{"StandardErrorOnInputsTerminal", Output::File,
              [](Conditions &asked) { asked = interactive_shell(); }, "say said tell-terminal told",
              "", "said\r\ntold\r\n"},
    GivenCase{"OutputPipe", Output::Pipe, nothing_asked, "kinds",
              "0 /dev/null\n1 pipe\n2 file, write-only\n"},
    GivenCase{"OutputPacketPipe", Output::PacketPipe, nothing_asked, "kinds",
              "0 /dev/null\n1 pipe, packets\n2 file, write-only\n"},
    GivenCase{"OutputFile", Output::File, nothing_asked, "kinds",
              "0 /dev/null\n1 file, write-only\n2 file, write-only\n"},
    GivenCase{"OutputFileWithText", Output::FileWithText, nothing_asked, "kinds",
              "0 /dev/null\n1 file, write-only\n2 file, write-only\n", "", earlier_output},
    GivenCase{"OutputAppendedFile", Output::AppendedFile, nothing_asked, "kinds",
              "0 /dev/null\n1 file, write-only, appends\n2 file, write-only\n", "", earlier_output},
    GivenCase{"OutputTerminal", Output::Terminal, nothing_asked, "kinds",
              "0 /dev/null\n1 terminal\n2 file, write-only\n"},
    GivenCase{"OutputNull", Output::Null, nothing_asked, "to-error kinds try write 1", "",
              "0 /dev/null\n1 /dev/null, as 0\n2 file, write-only\nwrite on 1: ok\n"},
    GivenCase{"OutputSocket", Output::Socket, nothing_asked, "kinds try write 1",
              "0 /dev/null\n1 socket\n2 file, write-only\nwritten\n", "write on 1: ok\n"},
    GivenCase{"OutputClosed", Output::Closed, nothing_asked, "to-error kinds", "",
              "0 /dev/null\n1 closed\n2 file, write-only\n"},
    // Where a write cannot succeed, it fails as it does there, and not otherwise.
    GivenCase{"OutputFull", Output::Full, nothing_asked, "to-error kinds try write 1", "",
              "0 /dev/null\n1 other\n2 file, write-only\nwrite on 1: No space left on device\n"},
    GivenCase{"OutputFullPipe", Output::FullPipe, nothing_asked, "to-error kinds try write 1", "",
              "0 /dev/null\n1 pipe\n2 file, write-only\n"
              "write on 1: Resource temporarily unavailable\n"},
    GivenCase{"OutputStoppedTerminal", Output::StoppedTerminal, nothing_asked,
              "to-error kinds try write 1", "",
              "0 /dev/null\n1 terminal\n2 file, write-only\n"
              "write on 1: Resource temporarily unavailable\n"},
    GivenCase{"OutputHungUpTerminal", Output::HungUpTerminal, nothing_asked,
              "to-error kinds try write 1", "",
              "0 /dev/null\n1 other\n2 file, write-only\nwrite on 1: Input/output error\n"},
    GivenCase{"OutputReadOnly", Output::ReadOnly, nothing_asked, "to-error kinds try write 1", "",
              "0 /dev/null\n1 /dev/null, as 0\n2 file, write-only\n"
              "write on 1: Bad file descriptor\n"},
    GivenCase{"OutputBrokenPipe", Output::BrokenPipe, sigpipe_ignored, "to-error kinds try write 1",
              "", "0 /dev/null\n1 pipe\n2 file, write-only\nwrite on 1: Broken pipe\n"},
    GivenCase{"StandardErrorAPipe", Output::Pipe, standard_error<ErrorOutput::Pipe>,
              "kinds say said", "0 /dev/null\n1 pipe\n2 pipe\n", "said\n"},
    GivenCase{"StandardErrorAPacketPipe", Output::Pipe, standard_error<ErrorOutput::PacketPipe>,
              "kinds say said", "0 /dev/null\n1 pipe\n2 pipe, packets\n", "said\n"},
    GivenCase{"StandardErrorIntoOutputsPipe", Output::Pipe,
              standard_error<ErrorOutput::SameAsOutput>, "kinds say said",
              "0 /dev/null\n1 pipe\n2 pipe, as 1\nsaid\n"},
    GivenCase{"StandardErrorIntoOutputsFile", Output::File,
              standard_error<ErrorOutput::SameAsOutput>, "kinds say said",
              "0 /dev/null\n1 file, write-only\n2 file, write-only, as 1\nsaid\n"},
    // After what the file held before.
    GivenCase{"StandardErrorALogWithText", Output::Pipe, standard_error<ErrorOutput::FileWithText>,
              "kinds say said", "0 /dev/null\n1 pipe\n2 file, write-only\n", "said\n"},
    GivenCase{"StandardErrorAnAppendedLog", Output::Pipe, standard_error<ErrorOutput::AppendedFile>,
              "kinds say said", "0 /dev/null\n1 pipe\n2 file, write-only, appends\n", "said\n"}};

// With the GNU C library, SIGRTMIN is 34 and SIGRTMAX 64.
const std::array other_given_cases = {
    // Whether the test program has a controlling terminal or not.
    GivenCase{"NoControllingTerminal", Output::Pipe, nothing_asked, "controlling-terminal",
              "none\n"},
    GivenCase{"EnvironmentInherited", Output::Pipe, nothing_asked, "environment",
              "VECTEUR_TEST_FIRST=first\nVECTEUR_TEST_SHOWN=inherited\n"
              "VECTEUR_TEST_SHOWN_TOO=inherited too\n"},
    GivenCase{"EnvironmentSet", Output::Pipe,
              [](Conditions &asked) { asked.environment = {"VECTEUR_TEST_SHOWN=set"}; },
              "environment",
              "VECTEUR_TEST_FIRST=first\nVECTEUR_TEST_SHOWN=set\n"
              "VECTEUR_TEST_SHOWN_TOO=inherited too\n"},
    GivenCase{"EnvironmentUnset", Output::Pipe,
              [](Conditions &asked) { asked.environment = {"VECTEUR_TEST_SHOWN"}; }, "environment",
              "VECTEUR_TEST_FIRST=first\nVECTEUR_TEST_SHOWN_TOO=inherited too\n"},
    GivenCase{"EnvironmentAdded", Output::Pipe,
              [](Conditions &asked) { asked.environment = {"VECTEUR_TEST_ADDED=added"}; },
              "environment",
              "VECTEUR_TEST_ADDED=added\nVECTEUR_TEST_FIRST=first\n"
              "VECTEUR_TEST_SHOWN=inherited\nVECTEUR_TEST_SHOWN_TOO=inherited too\n"},
    GivenCase{"EnvironmentEmpty", Output::Pipe,
              [](Conditions &asked) {
                  asked.empty_environment = true;
                  asked.environment = {"VECTEUR_TEST_SHOWN=alone"};
              },
              "environment", "VECTEUR_TEST_SHOWN=alone\n"},
    GivenCase{"SignalsIgnored", Output::Pipe,
              [](Conditions &asked) { asked.ignored_signals = {SIGPIPE, SIGRTMIN}; }, "signals",
              "blocked: none\nignored: 13 34\n"},
    GivenCase{"SignalsBlocked", Output::Pipe,
              [](Conditions &asked) { asked.blocked_signals = {SIGUSR2, SIGRTMAX}; }, "signals",
              "blocked: 12 64\nignored: none\n"},
    GivenCase{"FileSizeLimitByDefault", Output::Pipe, nothing_asked, "file-size-limit",
              "16777216\n"},
    GivenCase{"FileSizeLimit", Output::Pipe,
              [](Conditions &asked) { asked.file_size_limit = 1024 * 1024; }, "file-size-limit",
              "1048576\n"},
    GivenCase{"WorkingDirectory", Output::Pipe,
              [](Conditions &asked) { asked.working_directory = "/"; }, "working-directory", "/\n"},
    GivenCase{"ByItsPath", Output::Pipe, nothing_asked, "name", VECTEUR_OBSERVER "\n"},
    GivenCase{"ByItsName", Output::Pipe, [](Conditions &asked) { asked.by_name = true; }, "name",
              "vecteur_test_observer\n"},
    GivenCase{"RawTerminal", Output::Terminal, nothing_asked, "terminal 1", "raw, 0 rows of 0\n"},
    GivenCase{"InteractiveShellsTerminal", Output::File,
              [](Conditions &asked) { asked = interactive_shell(); }, "terminal 0",
              "canonical, echo, CR LF, 24 rows of 80\n"},
    // A refused call fails on descriptor 1 with the error asked for, and on no other.
    GivenCase{"FcntlRefused", Output::Pipe, refused_on_stdout<SYS_fcntl, EPERM>,
              "try fcntl 1 try fcntl 2", "",
              "fcntl on 1: Operation not permitted\nfcntl on 2: ok\n"},
    GivenCase{"CloseRefused", Output::Pipe, refused_on_stdout<SYS_close, EIO>,
              "try close 1 try close 0", "", "close on 1: Input/output error\nclose on 0: ok\n"},
    GivenCase{"WriteRefused", Output::Pipe, refused_on_stdout<SYS_write, EINTR>,
              "try write 1 try write 2", "",
              "write on 1: Interrupted system call\nwritten\nwrite on 2: ok\n"}};

// The test program's environment is these three entries alone for each case: the first one,
// one that a case changes, and one whose name begins with that one's.
class HarnessGives : public ::testing::TestWithParam<GivenCase> {
  private:
    EnvironmentReplaced environment_{"VECTEUR_TEST_FIRST=first", "VECTEUR_TEST_SHOWN=inherited",
                                     "VECTEUR_TEST_SHOWN_TOO=inherited too"};
};

TEST_P(HarnessGives, TheChildWhatItsCaseAsksFor)
{
    if (!proc_is_mounted()) {
        GTEST_SKIP() << no_proc;
    }
    Conditions conditions;
    GetParam().ask(conditions);
    if (lacks_seccomp_for(conditions.denied_on_stdout)) {
        GTEST_SKIP() << no_seccomp_filter;
    }
    expect_given(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessGives,
                         ::testing::ValuesIn(joined(stream_cases, other_given_cases)), CaseName());

// A preloaded library, such as libfaketime, may open files of its own in the child, which then
// take the numbers of those left closed there: the child gets none.
class HarnessClosedStart : public HarnessStartingState {
  protected:
    void SetUp() override
    {
        unsetenv("LD_PRELOAD");
        HarnessStartingState::SetUp();
    }

  private:
    VariableRestored preload_{"LD_PRELOAD"};
};

// Where the test program was started with a standard descriptor closed, a descriptor that the
// harness opens for the child may take its number: each kind of stream still reaches the child
// as the descriptor asked for, and puts none of the others out of place.
TEST_P(HarnessClosedStart, GivesEachStreamAsAsked)
{
    if (!proc_is_mounted()) {
        GTEST_SKIP() << no_proc;
    }
    for (const GivenCase &given : stream_cases) {
        SCOPED_TRACE(given.name);
        expect_given(given);
    }
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessClosedStart, ::testing::ValuesIn(closed_states),
                         CaseName());
struct WritesCase {
    const char *name;
    Output where;
    ErrorOutput error;
    const char *actions; // the observer's, one a word
    std::vector<std::string> out_writes;
    std::vector<std::string> err_writes;
};

class HarnessWrites : public ::testing::TestWithParam<WritesCase> {};

// Where standard output or error is a pipe in packet mode, each write that reached it is seen
// apart, as the child made it; on a plain pipe, where they run together, none is.
TEST_P(HarnessWrites, AsTheChildMadeThem)
{
    const WritesCase &writes = GetParam();
    Conditions conditions;
    conditions.error = writes.error;
    const Outcome result = run(observer, words(writes.actions), writes.where, conditions);
    EXPECT_EQ(result.out_writes, writes.out_writes);
    EXPECT_EQ(result.err_writes, writes.err_writes);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessWrites,
    ::testing::Values(
        WritesCase{"OutputInOne",
                   Output::PacketPipe,
                   ErrorOutput::Collected,
                   "write-line 1 one",
                   {"one\n"},
                   {}},
        WritesCase{"OutputInTwo",
                   Output::PacketPipe,
                   ErrorOutput::Collected,
                   "write-line 1 first write-line 1 second",
                   {"first\n", "second\n"},
                   {}},
        WritesCase{"StandardErrorInOne",
                   Output::Pipe,
                   ErrorOutput::PacketPipe,
                   "write-line 2 one",
                   {},
                   {"one\n"}},
        WritesCase{"StandardErrorInTwo",
                   Output::Pipe,
                   ErrorOutput::PacketPipe,
                   "write-line 2 first write-line 2 second",
                   {},
                   {"first\n", "second\n"}},
        WritesCase{"BothInTwo",
                   Output::PacketPipe,
                   ErrorOutput::PacketPipe,
                   "write-line 1 first write-line 2 one write-line 1 second write-line 2 two",
                   {"first\n", "second\n"},
                   {"one\n", "two\n"}},
        WritesCase{"NoneOnPlainPipes",
                   Output::Pipe,
                   ErrorOutput::Pipe,
                   "write-line 1 first write-line 1 second write-line 2 one write-line 2 two",
                   {},
                   {}}),
    CaseName());

struct TimeLimitCase {
    const char *name;
    Output where;
    const char *actions; // the observer's, one a word
};

class HarnessTimeLimit : public ::testing::TestWithParam<TimeLimitCase> {};

// A child that runs on is killed at its time limit, whether the harness is waiting for it to
// end, waiting for its output, or reading output that keeps coming, and the test fails saying so.
TEST_P(HarnessTimeLimit, KillsAChildThatRunsOn)
{
    const TimeLimitCase &case_ = GetParam();
    Conditions conditions;
    conditions.time_limit = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(what_run_throws(observer, words(case_.actions), case_.where, conditions),
              observer + " did not finish within 0.2 s, so the test killed it");
    EXPECT_LT(seconds_since(start), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessTimeLimit,
                         ::testing::Values(TimeLimitCase{"WhileWaiting", Output::File, "hang"},
                                           TimeLimitCase{"WhileReading", Output::Pipe, "hang"},
                                           TimeLimitCase{"WhileOutputComes", Output::Pipe, "tick"}),
                         CaseName());

// A run that fails keeps what the child said, which may tell why. The child says it at once, far
// within the limit, on a machine however loaded.
TEST(HarnessFailure, EndsWithWhatTheChildWroteToStandardError)
{
    Conditions conditions;
    conditions.time_limit = std::chrono::seconds(1);
    EXPECT_EQ(what_run_throws(observer, {"say", "cannot go on", "hang"}, Output::Pipe, conditions),
              observer + " did not finish within 1 s, so the test killed it; its standard error "
                         "was: \"cannot go on\n\"");
}

// The child is waited for, not the end of its output: a process that it started, which holds
// the output open, is neither waited for nor ended.
TEST(HarnessWaits, ForTheChildAloneNotWhatItStarted)
{
    Conditions conditions;
    conditions.time_limit = std::chrono::seconds(20);
    const Outcome result = run("sh", {"-c", "sleep 60 & echo $!"}, Output::Pipe, conditions);
    const pid_t started = std::atoi(result.out.c_str());
    ASSERT_GT(started, 0) << result.out;
    EXPECT_EQ(kill(started, 0), 0) << "the process that the child started has gone";
    kill(started, SIGKILL);
    EXPECT_EQ(changes_left(result), held_open("standard output"));
    EXPECT_TRUE(exited_with(result.status, 0));
}

struct ReapedCase {
    const char *name;
    bool looked_at_first; // whether has_ended() comes before end()
};

class HarnessChildReapedElsewhere : public ::testing::TestWithParam<ReapedCase> {};

// A child that something else reaped leaves no status to give, on either of the ways that the
// harness waits for it: it counts as ended, and its end is an error, not an exit status 0.
TEST_P(HarnessChildReapedElsewhere, GivesNoStatus)
{
    // With SIGCHLD ignored, the system would reap it.
    std::signal(SIGCHLD, SIG_DFL);
    const pid_t pid = checked(fork(), "fork");
    if (pid == 0) {
        _exit(3);
    }
    OwnedChild child(pid);
    checked(waitpid(pid, nullptr, 0), "waitpid");
    if (GetParam().looked_at_first) {
        EXPECT_TRUE(child.has_ended());
    }
    try {
        const int status = child.end();
        ADD_FAILURE() << "gave status " << status;
    } catch (const std::system_error &error) {
        EXPECT_STREQ(error.what(), "waitpid, which was to say how the child ended: No child "
                                   "processes");
    }
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessChildReapedElsewhere,
                         ::testing::Values(ReapedCase{"BeforeItsEndIsAsked", false},
                                           ReapedCase{"BeforeItIsLookedAt", true}),
                         CaseName());

struct FloodCase {
    const char *name;
    Output where;
    std::vector<std::string> script; // arguments of sh
    const char *stream;
    Input input = Input::Empty;
    ErrorOutput error = ErrorOutput::Collected;
    std::optional<std::size_t> file_size_limit = std::nullopt;
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

// A child that writes the output limit, "y" lines as yes writes them, to descriptor fd, then
// waits: where a file collects it, only a look at the file while the child runs can stop it
// before its time limit, and the limit on the size of its files, no smaller, never ends it.
std::vector<std::string> fills_then_waits(int fd)
{
    return {"-c",
            "exec \"$0\" write-bytes " + std::to_string(fd) + " " + std::to_string(output_limit) +
                " hang",
            observer};
}

class HarnessOutputLimit : public ::testing::TestWithParam<FloodCase> {};

// A child that writes without end is stopped once it has written the most a run may, into a
// pipe, a file or a terminal, and the test fails saying which limit it reached, and how what it
// wrote to standard error began: 2000 bytes of it. A file is stopped at that limit while the
// child runs, within its time limit, even where the child may write larger files.
TEST_P(HarnessOutputLimit, StopsAChildThatWritesWithoutEnd)
{
    const FloodCase &flood = GetParam();
    std::string began;
    if (flood.stream == std::string("standard error")) {
        for (int line = 0; line < 1000; ++line) {
            began += "y\n";
        }
        began = "; its standard error began: \"" + began + "\"";
    }
    Conditions conditions;
    conditions.input = flood.input;
    conditions.error = flood.error;
    conditions.file_size_limit = flood.file_size_limit;
    conditions.time_limit = flood.time_limit;
    EXPECT_EQ(what_run_throws("sh", flood.script, flood.where, conditions),
              "sh reached the limit of " + std::to_string(output_limit) +
                  " bytes on what a run may write to " + flood.stream + ", so the test stopped it" +
                  began);
}

INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessOutputLimit,
    ::testing::Values(FloodCase{"IntoAPipe", Output::Pipe, {"-c", "exec yes"}, "standard output"},
                      FloodCase{"IntoAFile", Output::File, fills_then_waits(1), "standard output",
                                Input::Empty, ErrorOutput::Collected, std::nullopt,
                                std::chrono::seconds(3)},
                      FloodCase{"IntoAFileThatMayGrowLarger", Output::File, fills_then_waits(1),
                                "standard output", Input::Empty, ErrorOutput::Collected,
                                4 * output_limit, std::chrono::seconds(3)},
                      FloodCase{"IntoStandardError", Output::Pipe, fills_then_waits(2),
                                "standard error", Input::Empty, ErrorOutput::Collected,
                                std::nullopt, std::chrono::seconds(3)},
                      FloodCase{"IntoStandardInputsTerminal",
                                Output::File,
                                {"-c", "exec yes >&2"},
                                "standard error",
                                Input::Terminal,
                                ErrorOutput::Terminal}),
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

// A test program that a signal ends while it follows a run that hangs takes the run's program
// with it, whatever the signal, SIGKILL included.
TEST_P(HarnessEndsWithTheTestProgram, WhateverSignalEndsIt)
{
    const int signal = GetParam().signal;
    const TemporaryDirectory directory;
    // Made by the test, so that a disk too full to hold it fails the test saying so; the child
    // writes its process id over the spaces in place, which needs no more room, then ignores
    // every signal that it can, so that only SIGKILL ends it.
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
            run(observer, {"pid-into", pid_file, "hang"}, Output::Pipe);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            _exit(1);
        }
        _exit(0);
    }
    // The process id that the observer wrote into the file, once it is there whole, else 0.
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
    ASSERT_GT(child, 0) << "the observer wrote no process id into " << pid_file;
    EXPECT_TRUE(killed_by(status, signal)) << "how the test program ended";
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
    EXPECT_TRUE(exited_with(result.status, 127));
}

// The directory asked for, not one near it: the child sees it as its own, by its real path.
TEST(HarnessWorkingDirectory, IsTheOneAsked)
{
    const TemporaryDirectory directory;
    const std::string asked = std::filesystem::canonical(directory.path()).string() + "/asked";
    std::filesystem::create_directory(asked);
    Conditions conditions;
    conditions.working_directory = asked;
    const Outcome result = run(observer, {"working-directory"}, Output::Pipe, conditions);
    EXPECT_EQ(result.out, asked + "\n");
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
}

TEST(HarnessExec, ReportsAWorkingDirectoryThatCannotBeEntered)
{
    Conditions conditions;
    conditions.working_directory = "/nonexistent/vecteur-test";
    const Outcome result = run(observer, {"working-directory"}, Output::Pipe, conditions);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "run: cannot enter /nonexistent/vecteur-test: No such file or directory\n");
    EXPECT_TRUE(exited_with(result.status, 127));
}

TEST(HarnessExec, ReportsANameNotInPath)
{
    EXPECT_EQ(what_run_throws("vecteur-test-no-such-program", {}, Output::Pipe),
              "vecteur-test-no-such-program: no such program in PATH");
}

// The library that the start-up check's test preloads leaves descriptor 1 open to the file that
// it opened, with close-on-exec set, so that what a program writes there follows its mark. In a
// build with AddressSanitizer, the observer is told that its runtime need not come first.
TEST(HarnessPreload, LeavesDescriptor1OpenToItsFileWithCloseOnExec)
{
    const TemporaryDirectory directory;
    const std::string opened = directory.file("opened-by-the-library", "");
    Conditions conditions;
    conditions.environment = cloexec_preload_environment(opened);
    conditions.environment.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const Outcome result = run(observer, {"to-error", "file-of", "1", "try", "write", "1"},
                               Output::Closed, conditions);
    EXPECT_EQ(result.err,
              std::filesystem::canonical(opened).string() + ", close-on-exec\nwrite on 1: ok\n");
    EXPECT_TRUE(exited_with(result.status, 0));
    std::ifstream written(opened);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}),
              std::string(cloexec_preload_mark) + "written\n");
}

} // namespace
