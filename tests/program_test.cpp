// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// Runs the program as a user would: its exact output, standard error and exit status.

#include "harness/case_table.hpp"
#include "harness/cloexec_preload.hpp"
#include "harness/expected.hpp"
#include "harness/program_path.hpp"
#include "harness/run.hpp"
#include "harness/seccomp_filter.hpp"
#include "harness/temporary_directory.hpp"
#include "harness/terminal.hpp"
#include "harness/verdict.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/syscall.h>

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

// What every good run gives: the four lines on standard output, as out shows them there (after
// what a file held before, say), nothing on standard error but what it held before, exit
// status 0, and what it was given as it was.
::testing::AssertionResult wrote_the_report(const Outcome &result, const std::string &out = report,
                                            const std::string &err = "")
{
    return ran_well(result, out, err);
}

// Conditions that differ from the usual ones in one way, as the cases' tables give them.
Conditions ignoring(int signal)
{
    Conditions conditions;
    conditions.ignored_signals = {signal};
    return conditions;
}

Conditions blocking(int signal)
{
    Conditions conditions;
    conditions.blocked_signals = {signal};
    return conditions;
}

// Room for the message on standard error, which the limit holds to as well, but not for the
// 118 bytes.
Conditions with_file_size_limit(Conditions conditions)
{
    conditions.file_size_limit = 100;
    return conditions;
}

Conditions with_input(Input input)
{
    Conditions conditions;
    conditions.input = input;
    return conditions;
}

Conditions with_standard_error(ErrorOutput error)
{
    Conditions conditions;
    conditions.error = error;
    return conditions;
}

Conditions by_its_name()
{
    Conditions conditions;
    conditions.by_name = true;
    return conditions;
}

Conditions with_empty_environment()
{
    Conditions conditions;
    conditions.empty_environment = true;
    return conditions;
}

Conditions denying_on_stdout(long number, int error)
{
    Conditions conditions;
    conditions.denied_on_stdout = DeniedCall{number, error};
    return conditions;
}

struct ArgumentsCase {
    const char *name;
    std::vector<std::string> args;
};

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, AreIgnored)
{
    EXPECT_TRUE(wrote_the_report(run_vecteur(GetParam().args, Output::Pipe)));
}

const std::array argument_cases = {
    ArgumentsCase{"None", {}},
    ArgumentsCase{"VersionAlone", {"--version"}},
    ArgumentsCase{"HelpAlone", {"--help"}},
    ArgumentsCase{"ShortVersionAlone", {"-V"}},
    ArgumentsCase{"ShortHelpAlone", {"-h"}},
    ArgumentsCase{"Options", {"--help", "--version", "-x", "--"}},
    ArgumentsCase{"EmptyAndOdd", {"", " ", "a b", "\t\n", "%s%n", "-", "\xc3\xa9"}},
    ArgumentsCase{"Files", {"/dev/null", "/nonexistent", "-o", "out.txt"}},
    ArgumentsCase{"Thousands", std::vector<std::string>(5000, "-v")}};

INSTANTIATE_TEST_SUITE_P(Program, Arguments, ::testing::ValuesIn(argument_cases), CaseName());

struct OutputCase {
    const char *name;
    Output where;
    std::string out = report; // what standard output holds after the run
};

class Destination : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Destination, GetsTheSameFourLines)
{
    EXPECT_TRUE(wrote_the_report(run_vecteur({}, GetParam().where), GetParam().out));
}

// A file, opened for writing only as a shell opens it, may hold what an earlier command wrote,
// as `{ echo; vecteur; } > file` and `vecteur >> file` give it: the four lines come after that,
// which stays, and what the caller writes next follows them. What goes to /dev/null is not
// seen: the run must still succeed there, and say nothing.
const std::array output_cases = {
    OutputCase{"Pipe", Output::Pipe},
    OutputCase{"File", Output::File},
    OutputCase{"FileWithText", Output::FileWithText, earlier_output + report},
    OutputCase{"AppendedFile", Output::AppendedFile, earlier_output + report},
    OutputCase{"DevNull", Output::Null, ""},
    OutputCase{"Socket", Output::Socket},
    OutputCase{"Terminal", Output::Terminal}};

INSTANTIATE_TEST_SUITE_P(Program, Destination, ::testing::ValuesIn(output_cases), CaseName());

struct StartCase {
    const char *name;
    Conditions conditions;
    Output where = Output::Pipe;
    std::string out = report; // what standard output holds after the run
    const char *err = "";     // likewise standard error
};

// Each case runs in an empty directory of its own, as the user's working directory.
class StartingState : public ::testing::TestWithParam<StartCase> {
  protected:
    const TemporaryDirectory working_directory_;
};

// The program reads nothing, writes nothing but its standard output, and needs nothing but
// that, however it is started.
TEST_P(StartingState, ChangesNothing)
{
    Conditions conditions = GetParam().conditions;
    if (lacks_seccomp_for(conditions.denied_on_stdout)) {
        GTEST_SKIP() << no_seccomp_filter;
    }
    conditions.working_directory = working_directory_.path();
    const Outcome result = run_vecteur({}, GetParam().where, conditions);
    EXPECT_TRUE(wrote_the_report(result, GetParam().out, GetParam().err));
    EXPECT_EQ(working_directory_.held(), std::vector<std::string>{})
        << "left in its working directory";
    const bool input_waiting = conditions.input == Input::Waiting ||
                               conditions.input == Input::File ||
                               conditions.input == Input::Terminal;
    EXPECT_EQ(result.in_left, input_waiting ? waiting_input : "");
}

// A read of a standard input held open would wait, and what is waiting there is the caller's: the
// rest of a file that the caller reads on, or what the user typed ahead on a terminal. A
// sandbox may refuse the look that the program takes at descriptor 1 at start: then the
// descriptor is still used, not taken for closed. An interactive shell's terminal is set as a
// terminal emulator sets it, and shows each line ending as a carriage return and a line feed.
const std::array start_cases = {
    StartCase{"StandardInputOpenWithNothingWritten", with_input(Input::OpenPipe)},
    StartCase{"StandardInputWithInputWaiting", with_input(Input::Waiting)},
    StartCase{"StandardInputAFile", with_input(Input::File)},
    StartCase{"StandardInputATerminal", with_input(Input::Terminal)},
    StartCase{"AllOnOneTerminal", interactive_shell(), Output::Terminal,
              as_an_emulator_shows(report)},
    StartCase{"InteractiveShellOutputInAFile", interactive_shell(), Output::File},
    StartCase{"ByItsName", by_its_name()},
    StartCase{"StandardErrorAPipe", with_standard_error(ErrorOutput::Pipe)},
    StartCase{"StandardErrorIntoOutputsPipe", with_standard_error(ErrorOutput::SameAsOutput)},
    StartCase{"StandardErrorALogWithText", with_standard_error(ErrorOutput::FileWithText),
              Output::Pipe, report, earlier_output},
    StartCase{"StandardErrorAnAppendedLog", with_standard_error(ErrorOutput::AppendedFile),
              Output::Pipe, report, earlier_output},
    StartCase{"StandardInputClosed", with_input(Input::Closed)},
    StartCase{"StandardErrorClosed", with_standard_error(ErrorOutput::Closed)},
    StartCase{"EmptyEnvironment", with_empty_environment()},
    StartCase{"FcntlRefusedWithEperm", denying_on_stdout(SYS_fcntl, EPERM)},
    StartCase{"FcntlRefusedWithEnosys", denying_on_stdout(SYS_fcntl, ENOSYS)}};

INSTANTIATE_TEST_SUITE_P(Program, StartingState, ::testing::ValuesIn(start_cases), CaseName());

struct FailureCase {
    const char *name;
    Output where;
    Conditions conditions;
    int error;
};

class WriteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailure, IsReportedOnStandardError)
{
    const FailureCase &failure = GetParam();
    if (lacks_seccomp_for(failure.conditions.denied_on_stdout)) {
        GTEST_SKIP() << no_seccomp_filter;
    }
    const Outcome result = run_vecteur({}, failure.where, failure.conditions);
    EXPECT_EQ(result.err, error_before(failure.conditions.error) + write_error(failure.error));
    EXPECT_TRUE(exited_with(result.status, EXIT_FAILURE));
    EXPECT_EQ(changes_left(result), "none");
}

// A terminal gets its output a line at a time, so on one that has hung up every line fails
// as it is written and nothing is left for the final flush: only the stream's error flag knows.
// A reader that has gone away ends the program by SIGPIPE, and a file size limit by SIGXFSZ,
// unless the signal is ignored (or, for SIGPIPE, blocked): then the write fails like any other.
// A write that would block, or is interrupted, has failed too: the output was not written.
// Into a pipe, such a write fails only at the final flush; on a terminal, at the first line.
const std::array failure_cases = {
    FailureCase{"Full", Output::Full, {}, ENOSPC},
    FailureCase{"FullStandardErrorAPipe", Output::Full, with_standard_error(ErrorOutput::Pipe),
                ENOSPC},
    FailureCase{"FullStandardErrorALogWithText", Output::Full,
                with_standard_error(ErrorOutput::FileWithText), ENOSPC},
    FailureCase{"FullNonBlockingPipe", Output::FullPipe, {}, EAGAIN},
    FailureCase{"StoppedNonBlockingTerminal", Output::StoppedTerminal, {}, EAGAIN},
    FailureCase{"Interrupted", Output::Pipe, denying_on_stdout(SYS_write, EINTR), EINTR},
    FailureCase{"ReadOnly", Output::ReadOnly, {}, EBADF},
    FailureCase{"Closed", Output::Closed, {}, EBADF},
    FailureCase{"HungUpTerminal", Output::HungUpTerminal, {}, EIO},
    FailureCase{"BrokenPipeSigpipeIgnored", Output::BrokenPipe, ignoring(SIGPIPE), EPIPE},
    FailureCase{"BrokenPipeSigpipeBlocked", Output::BrokenPipe, blocking(SIGPIPE), EPIPE},
    FailureCase{"FileSizeLimitSigxfszIgnored", Output::File,
                with_file_size_limit(ignoring(SIGXFSZ)), EFBIG}};

INSTANTIATE_TEST_SUITE_P(Program, WriteFailure, ::testing::ValuesIn(failure_cases), CaseName());

struct SignalCase {
    const char *name;
    Output where;
    Conditions conditions;
    int signal;
};

class EndedBySignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndedBySignal, SaysNothing)
{
    const SignalCase &ending = GetParam();
    const Outcome result = run_vecteur({}, ending.where, ending.conditions);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(killed_by(result.status, ending.signal));
    EXPECT_EQ(changes_left(result), "none");
}

INSTANTIATE_TEST_SUITE_P(
    Program, EndedBySignal,
    ::testing::Values(SignalCase{"BrokenPipe", Output::BrokenPipe, {}, SIGPIPE},
                      SignalCase{"FileSizeLimit", Output::File, with_file_size_limit({}), SIGXFSZ}),
    CaseName());

// Runs that share a pipe or a standard error do not interleave their lines: the report comes in
// one write, and so does the error message.
TEST(OneWrite, HoldsTheReport)
{
    const Outcome result = run_vecteur({}, Output::PacketPipe);
    EXPECT_TRUE(wrote_the_report(result));
    EXPECT_EQ(result.out_writes, std::vector<std::string>{report});
}

TEST(OneWrite, HoldsTheErrorMessage)
{
    const Outcome result =
        run_vecteur({}, Output::Full, with_standard_error(ErrorOutput::PacketPipe));
    EXPECT_EQ(result.err_writes, std::vector<std::string>{write_error(ENOSPC)});
    EXPECT_TRUE(exited_with(result.status, EXIT_FAILURE));
    EXPECT_EQ(changes_left(result), "none");
}

// Some file systems (NFS, some FUSE ones) report a failed write only when the file is closed.
TEST(CloseFailure, IsReportedAfterTheFourLines)
{
    if (!seccomp_available()) {
        GTEST_SKIP() << no_seccomp_filter;
    }
    const Outcome result = run_vecteur({}, Output::Pipe, denying_on_stdout(SYS_close, EIO));
    EXPECT_EQ(result.out, report);
    EXPECT_EQ(result.err, write_error(EIO));
    EXPECT_TRUE(exited_with(result.status, EXIT_FAILURE));
    EXPECT_EQ(changes_left(result), "none");
}

// The shared libraries that program needs, as its dynamic section lists them.
std::vector<std::string> needed_libraries(const std::string &program)
{
    const Outcome result = run("readelf", {"--dynamic", "--wide", program}, Output::Pipe);
    if (!exited_with(result.status, 0)) {
        throw std::runtime_error("readelf failed: " + result.err);
    }
    std::vector<std::string> needed;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // " 0x... (NEEDED)  Shared library: [libc.so.6]"
        if (line.find("(NEEDED)") == std::string::npos) {
            continue;
        }
        const auto open = line.find('[');
        const auto close = line.find(']', open);
        if (close == std::string::npos) {
            throw std::runtime_error("readelf gave an unexpected line: " + line);
        }
        needed.push_back(line.substr(open + 1, close - open - 1));
    }
    return needed;
}

// Takes the libraries that a sanitizer build links by design out of libraries, and gives them.
std::vector<std::string> take_sanitizer_runtimes(std::vector<std::string> &libraries)
{
    const std::array<const char *, 6> runtimes = {"libasan.", "libubsan.",  "libtsan.",
                                                  "liblsan.", "libhwasan.", "libclang_rt."};
    const auto is_runtime = [&](const std::string &library) {
        return std::any_of(runtimes.begin(), runtimes.end(),
                           [&](const char *runtime) { return library.rfind(runtime, 0) == 0; });
    };
    std::vector<std::string> taken;
    std::vector<std::string> kept;
    std::partition_copy(libraries.begin(), libraries.end(), std::back_inserter(taken),
                        std::back_inserter(kept), is_runtime);
    libraries = std::move(kept);
    return taken;
}

// A descriptor 1 that a library opened, with close-on-exec, while the program was started
// with it closed is not the standard output the program was given: nothing of the program's
// reaches it.
TEST(StartUpCheck, TakesADescriptor1OpenedInsideTheProgramForClosed)
{
    std::vector<std::string> libraries = needed_libraries(program_under_test());
    const std::vector<std::string> sanitizers = take_sanitizer_runtimes(libraries);
    if (!sanitizers.empty()) {
        GTEST_SKIP() << "a sanitizer build, whose runtime " << ::testing::PrintToString(sanitizers)
                     << " refuses a library preloaded before it";
    }
    const TemporaryDirectory directory;
    const std::string opened = directory.file("opened-by-the-library", "");
    Conditions conditions;
    conditions.environment = cloexec_preload_environment(opened);
    const Outcome result = run_vecteur({}, Output::Closed, conditions);
    EXPECT_EQ(result.err, write_error(EBADF));
    EXPECT_TRUE(exited_with(result.status, EXIT_FAILURE));
    EXPECT_EQ(changes_left(result), "none");
    // The library's mark alone: it ran and took descriptor 1, and nothing followed.
    std::ifstream written(opened);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), cloexec_preload_mark);
}

struct LocaleCase {
    const char *name;
    const char *variable; // the one that chooses the French locale; the others are unset
    const char *shown;    // what `locale -k decimal_point yesstr` then shows
};

// The source of a French locale: a comma as decimal separator, French answers, and the rest as
// in the C locale, copied from POSIX where that has the category and written out where it has
// not. Its name (below) finds the C library's French messages. localedef makes it in a few
// milliseconds, where the whole of fr_FR takes it over a third of a second.
const char *const french_locale_source = R"(LC_CTYPE
copy "POSIX"
END LC_CTYPE
LC_COLLATE
copy "POSIX"
END LC_COLLATE
LC_MONETARY
copy "POSIX"
END LC_MONETARY
LC_NUMERIC
decimal_point ","
thousands_sep ""
grouping -1
END LC_NUMERIC
LC_TIME
copy "POSIX"
END LC_TIME
LC_MESSAGES
yesexpr "^[oOyY]"
noexpr "^[nN]"
yesstr "oui"
nostr "non"
END LC_MESSAGES
LC_PAPER
height 297
width 210
END LC_PAPER
LC_NAME
name_fmt "%p%t%g%t%m%t%f"
END LC_NAME
LC_ADDRESS
postal_fmt "%a%N%f%N%d%N%b%N%s %h %e %r%N%C-%z %T%N%c%N"
END LC_ADDRESS
LC_TELEPHONE
tel_int_fmt "+%c %a %l"
END LC_TELEPHONE
LC_MEASUREMENT
measurement 1
END LC_MEASUREMENT
LC_IDENTIFICATION
END LC_IDENTIFICATION
)";

// A French locale made by the test itself, so that no locale need be installed on the machine,
// and chosen as the case says.
class FrenchLocale : public ::testing::TestWithParam<LocaleCase> {
  protected:
    void SetUp() override
    {
        const std::string source = directory_.file("fr_FR.source", french_locale_source);
        const std::string locale = directory_.path() + "/" + name;
        const Outcome made =
            run("localedef", {"-i", source, "-f", "ISO-8859-1", locale}, Output::Pipe);
        if (!exited_with(made.status, 0)) {
            GTEST_SKIP() << "cannot make the " << name
                         << " locale (its sources are in Debian's package locales): " << made.err;
        }
        conditions_.environment = {"LOCPATH=" + directory_.path(),
                                   "LC_ALL",
                                   "LANG",
                                   "LANGUAGE",
                                   "LC_NUMERIC",
                                   "LC_MESSAGES",
                                   std::string(GetParam().variable) + "=" + name};
        // Without this, a locale that failed to load would leave the C locale's "." and empty
        // yesstr, and the test would prove nothing. localedef may say why it failed (a full
        // disk, say) and still exit 0.
        const Outcome check =
            run("locale", {"-k", "decimal_point", "yesstr"}, Output::Pipe, conditions_);
        ASSERT_EQ(check.out, GetParam().shown)
            << "the locale made in " << directory_.path() << " does not load as "
            << GetParam().variable << " chooses it; localedef said "
            << ::testing::PrintToString(made.err) << ", locale said "
            << ::testing::PrintToString(check.err);
    }

    static constexpr const char *name = "fr_FR.ISO-8859-1";
    TemporaryDirectory directory_;
    Conditions conditions_;
};

const char *const french_numbers_and_messages = "decimal_point=\",\"\nyesstr=\"oui\"\n";

class FrenchNumbers : public FrenchLocale {};

TEST_P(FrenchNumbers, GetTheSameFourLines)
{
    EXPECT_TRUE(wrote_the_report(run_vecteur({}, Output::Pipe, conditions_)));
}

INSTANTIATE_TEST_SUITE_P(
    Program, FrenchNumbers,
    ::testing::Values(LocaleCase{"LcAll", "LC_ALL", french_numbers_and_messages},
                      LocaleCase{"Lang", "LANG", french_numbers_and_messages},
                      LocaleCase{"LcNumeric", "LC_NUMERIC", "decimal_point=\",\"\nyesstr=\"\"\n"}),
    CaseName());

class FrenchMessages : public FrenchLocale {};

TEST_P(FrenchMessages, SayTheWriteErrorInEnglish)
{
    // cat follows the locale, and says why it cannot open a file in the C library's words: in
    // English still, the messages are not translated here, and the test would prove nothing.
    const Outcome translated = run("cat", {"/nonexistent"}, Output::Pipe, conditions_);
    if (translated.err.find(std::strerror(ENOENT)) != std::string::npos) {
        GTEST_SKIP() << "the C library's messages have no French translation here (Debian's "
                        "package libc-l10n has it): cat said "
                     << ::testing::PrintToString(translated.err);
    }
    const Outcome result = run_vecteur({}, Output::Full, conditions_);
    EXPECT_EQ(result.err, write_error(ENOSPC));
    EXPECT_TRUE(exited_with(result.status, EXIT_FAILURE));
    EXPECT_EQ(changes_left(result), "none");
}

INSTANTIATE_TEST_SUITE_P(Program, FrenchMessages,
                         ::testing::Values(LocaleCase{"LcAll", "LC_ALL",
                                                      french_numbers_and_messages},
                                           LocaleCase{"Lang", "LANG", french_numbers_and_messages},
                                           LocaleCase{"LcMessages", "LC_MESSAGES",
                                                      "decimal_point=\".\"\nyesstr=\"oui\"\n"}),
                         CaseName());

TEST(Linkage, NeedsNoSharedLibraryButTheCLibrary)
{
    std::vector<std::string> needed = needed_libraries(program_under_test());
    const std::vector<std::string> sanitizers = take_sanitizer_runtimes(needed);
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
    if (!sanitizers.empty()) {
        GTEST_SKIP() << "a sanitizer build, which needs " << ::testing::PrintToString(sanitizers)
                     << " by design; only the rest was checked";
    }
}

} // namespace
