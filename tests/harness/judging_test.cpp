// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How the harness judges a run: what the child left changed of what it was given, as run()
// reports it, and the verdicts that tests give of a run (verdict.hpp), each shown by a table
// whose rows have the observer do what the judgement must see and what it must not take for it.

#include "case_table.hpp"
#include "left_changed.hpp"
#include "observer.hpp"
#include "run.hpp"
#include "verdict.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>

namespace {

struct LeftCase {
    const char *name;
    Output where;
    Input input;
    const char *actions; // the observer's, one a word
    const char *in_left;
    std::array<std::optional<int>, 3> flags_changed;
    const char *changes; // as changes_left() shows them
    ErrorOutput error = ErrorOutput::Collected;
};

class HarnessSees : public ::testing::TestWithParam<LeftCase> {};

// What the child left of its standard input, the file status flags that it set or cleared in the
// descriptors it was given, and what else it left changed of them (a shared offset, a terminal's
// settings or size, output held open by a process of its own), are what it did to them,
// whatever they are. Each judgement has a table of its own, named by its prefix.
TEST_P(HarnessSees, WhatTheChildLeftOfWhatItWasGiven)
{
    const LeftCase &left = GetParam();
    Conditions conditions;
    conditions.input = left.input;
    conditions.error = left.error;
    const Outcome result = run(observer, words(left.actions), left.where, conditions);
    EXPECT_EQ(result.in_left, left.in_left);
    EXPECT_EQ(result.flags_changed, left.flags_changed);
    EXPECT_EQ(changes_left(result), left.changes);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
}

// The observer reads its input a byte at a time, so a line read takes that line and no more.
const std::array input_left_cases = {
    LeftCase{"PipeUnread", Output::Pipe, Input::Waiting, "", waiting_input, {0, 0, 0}, "none"},
    LeftCase{"PipePartlyRead",
             Output::Pipe,
             Input::Waiting,
             "read-line",
             "second line waiting\n",
             {0, 0, 0},
             "none"},
    LeftCase{"PipeDrainedWithoutBlocking",
             Output::Pipe,
             Input::Waiting,
             "set-flags 0 nonblock drain",
             "",
             {O_NONBLOCK, 0, 0},
             "descriptor 0: O_NONBLOCK set"},
    LeftCase{"FileUnread", Output::Pipe, Input::File, "", waiting_input, {0, 0, 0}, "none"},
    LeftCase{"FilePartlyRead",
             Output::Pipe,
             Input::File,
             "read-line",
             "second line waiting\n",
             {0, 0, 0},
             "none"},
    LeftCase{"FileRead", Output::Pipe, Input::File, "drain", "", {0, 0, 0}, "none"},
    LeftCase{"TerminalUnread", Output::Pipe, Input::Terminal, "", waiting_input, {0, 0, 0}, "none"},
    LeftCase{"TerminalPartlyRead",
             Output::Pipe,
             Input::Terminal,
             "read-line",
             "second line waiting\n",
             {0, 0, 0},
             "none"},
    LeftCase{"NothingGiven",
             Output::Closed,
             Input::Closed,
             "",
             "",
             {std::nullopt, std::nullopt, std::nullopt},
             "none",
             ErrorOutput::Closed}};

INSTANTIATE_TEST_SUITE_P(HarnessInputLeft, HarnessSees, ::testing::ValuesIn(input_left_cases),
                         CaseName());

// A flag set or cleared on each descriptor that has one to set or clear, and a flag set and
// cleared again, which changes nothing. The descriptors of one terminal share one open file
// description, and so its flags.
const std::array flag_cases = {
    LeftCase{"SetOnInput",
             Output::Pipe,
             Input::Empty,
             "set-flags 0 nonblock",
             "",
             {O_NONBLOCK, 0, 0},
             "descriptor 0: O_NONBLOCK set"},
    LeftCase{"SetOnOutput",
             Output::Pipe,
             Input::Empty,
             "set-flags 1 nonblock",
             "",
             {0, O_NONBLOCK, 0},
             "descriptor 1: O_NONBLOCK set"},
    LeftCase{"SetOnStandardError",
             Output::Pipe,
             Input::Empty,
             "set-flags 2 append",
             "",
             {0, 0, O_APPEND},
             "descriptor 2: O_APPEND set"},
    LeftCase{"ClearedOnOutput",
             Output::AppendedFile,
             Input::Empty,
             "clear-flags 1 append",
             "",
             {0, O_APPEND, 0},
             "descriptor 1: O_APPEND cleared"},
    LeftCase{"ClearedOnStandardError",
             Output::Pipe,
             Input::Empty,
             "clear-flags 2 append",
             "",
             {0, 0, O_APPEND},
             "descriptor 2: O_APPEND cleared",
             ErrorOutput::AppendedFile},
    LeftCase{"TwoSetOnAFile",
             Output::File,
             Input::Empty,
             "set-flags 1 nonblock set-flags 1 append",
             "",
             {0, O_NONBLOCK | O_APPEND, 0},
             "descriptor 1: O_APPEND set; descriptor 1: O_NONBLOCK set"},
    LeftCase{"SetOnATerminal",
             Output::Terminal,
             Input::Empty,
             "set-flags 1 nonblock",
             "",
             {0, O_NONBLOCK, 0},
             "descriptor 1: O_NONBLOCK set"},
    LeftCase{"SetOnOneTerminalForAll",
             Output::Terminal,
             Input::Terminal,
             "read-line set-flags 2 nonblock",
             "second line waiting\n",
             {O_NONBLOCK, O_NONBLOCK, O_NONBLOCK},
             "descriptor 0: O_NONBLOCK set; descriptor 1: O_NONBLOCK set; "
             "descriptor 2: O_NONBLOCK set",
             ErrorOutput::Terminal},
    LeftCase{"SetAndClearedAgain",
             Output::Pipe,
             Input::Empty,
             "set-flags 1 nonblock clear-flags 1 nonblock",
             "",
             {0, 0, 0},
             "none"}};

INSTANTIATE_TEST_SUITE_P(HarnessFlags, HarnessSees, ::testing::ValuesIn(flag_cases), CaseName());

// What the judging says of the offsets that the rows below leave: the first row spells the
// sentence out whole, descriptor, offset and end each in its place, so that a slip in how
// offset_left() says it fails there; the others build it with offset_left().
const auto earlier_end = static_cast<long long>(std::strlen(earlier_output));
const char *const output_at_1_spelled =
    "descriptor 1: offset left at 1, not at the end of the file, 31: what its caller writes next "
    "does not follow what was written";
const std::string output_at_1 = offset_left(1, 1, earlier_end);
const std::string output_at_40 = offset_left(1, 40, earlier_end);
// The observer's own write, "after\n", moves the end on; what it says, "said\n", is all that
// standard error holds.
const std::string output_behind_its_own_write = offset_left(1, earlier_end, earlier_end + 6);
const std::string error_at_1 = offset_left(2, 1, earlier_end);
const std::string error_at_40 = offset_left(2, 40, earlier_end);
const std::string error_at_1_after_it_said = offset_left(2, 1, 5);

// The offset that standard output or error shares with its caller, left short of the end of
// its file or past it, is seen whether or not the other one appends; where a descriptor
// appends, its offset does not matter, and is not judged. Written through a description of its
// own, a file's end moves on, and the shared offset stays behind.
const std::array offset_cases = {
    LeftCase{"OutputShortOfTheEnd",
             Output::FileWithText,
             Input::Empty,
             "seek 1 1",
             "",
             {0, 0, 0},
             output_at_1_spelled,
             ErrorOutput::FileWithText},
    LeftCase{"OutputShortOfTheEndWhereStandardErrorAppends",
             Output::FileWithText,
             Input::Empty,
             "seek 1 1",
             "",
             {0, 0, 0},
             output_at_1.c_str(),
             ErrorOutput::AppendedFile},
    LeftCase{"OutputPastTheEnd",
             Output::FileWithText,
             Input::Empty,
             "seek 1 40",
             "",
             {0, 0, 0},
             output_at_40.c_str(),
             ErrorOutput::FileWithText},
    LeftCase{"OutputPastTheEndWhereStandardErrorAppends",
             Output::FileWithText,
             Input::Empty,
             "seek 1 40",
             "",
             {0, 0, 0},
             output_at_40.c_str(),
             ErrorOutput::AppendedFile},
    LeftCase{"OutputWrittenPastTheSharedOffset",
             Output::FileWithText,
             Input::Empty,
             "write-own 1 after",
             "",
             {0, 0, 0},
             output_behind_its_own_write.c_str()},
    LeftCase{"OutputAppendingMovedBack",
             Output::AppendedFile,
             Input::Empty,
             "seek 1 1",
             "",
             {0, 0, 0},
             "none",
             ErrorOutput::FileWithText},
    LeftCase{"OutputAppendingWrittenPastTheSharedOffset",
             Output::AppendedFile,
             Input::Empty,
             "write-own 1 after",
             "",
             {0, 0, 0},
             "none"},
    LeftCase{"StandardErrorShortOfTheEnd",
             Output::FileWithText,
             Input::Empty,
             "seek 2 1",
             "",
             {0, 0, 0},
             error_at_1.c_str(),
             ErrorOutput::FileWithText},
    LeftCase{"StandardErrorShortOfTheEndWhereOutputAppends",
             Output::AppendedFile,
             Input::Empty,
             "seek 2 1",
             "",
             {0, 0, 0},
             error_at_1.c_str(),
             ErrorOutput::FileWithText},
    LeftCase{"StandardErrorPastTheEnd",
             Output::FileWithText,
             Input::Empty,
             "seek 2 40",
             "",
             {0, 0, 0},
             error_at_40.c_str(),
             ErrorOutput::FileWithText},
    LeftCase{"StandardErrorPastTheEndWhereOutputAppends",
             Output::AppendedFile,
             Input::Empty,
             "seek 2 40",
             "",
             {0, 0, 0},
             error_at_40.c_str(),
             ErrorOutput::FileWithText},
    LeftCase{"StandardErrorWrittenThenMovedBack",
             Output::Pipe,
             Input::Empty,
             "say said seek 2 1",
             "",
             {0, 0, 0},
             error_at_1_after_it_said.c_str()},
    LeftCase{"StandardErrorAppendingMovedBack",
             Output::FileWithText,
             Input::Empty,
             "seek 2 1",
             "",
             {0, 0, 0},
             "none",
             ErrorOutput::AppendedFile},
};

INSTANTIATE_TEST_SUITE_P(HarnessOffsets, HarnessSees, ::testing::ValuesIn(offset_cases),
                         CaseName());

// A flag of each of the terminal's modes (local, input, output, control), named or not, a special
// character, and its size, rows and columns together or alone. A raw terminal has a size of 0
// rows of 0 columns, and its control flags are 0277. A terminal left in canonical mode still
// gives what was typed ahead, at once.
const std::array terminal_cases = {
    LeftCase{"LeftCanonical",
             Output::Pipe,
             Input::Terminal,
             "set-terminal 0 canonical",
             waiting_input,
             {0, 0, 0},
             "terminal: ICANON set"},
    LeftCase{"Echoing",
             Output::Terminal,
             Input::Terminal,
             "set-terminal 0 echo",
             waiting_input,
             {0, 0, 0},
             "terminal: ECHO set"},
    LeftCase{"InputFlagWithoutAName",
             Output::Terminal,
             Input::Empty,
             "set-terminal 1 imaxbel",
             "",
             {0, 0, 0},
             "terminal: input flags 0 changed to 020000"},
    LeftCase{"OutputFlagCleared",
             Output::Terminal,
             Input::Empty,
             "clear-terminal 1 onlcr",
             "",
             {0, 0, 0},
             "terminal: ONLCR cleared"},
    LeftCase{"ControlFlag",
             Output::Terminal,
             Input::Empty,
             "set-terminal 1 cstopb",
             "",
             {0, 0, 0},
             "terminal: control flags 0277 changed to 0377"},
    LeftCase{"ControlFlagSetAndClearedAgain",
             Output::Terminal,
             Input::Empty,
             "set-terminal 1 cstopb clear-terminal 1 cstopb",
             "",
             {0, 0, 0},
             "none"},
    LeftCase{"SpecialCharacter",
             Output::Terminal,
             Input::Empty,
             "set-terminal 1 vmin",
             "",
             {0, 0, 0},
             "terminal: special characters changed (VMIN, VTIME, VINTR, ...)"},
    LeftCase{"Resized",
             Output::Terminal,
             Input::Empty,
             "resize-terminal 1 25 81",
             "",
             {0, 0, 0},
             "terminal: size 0x0 changed to 25x81 (rows x columns)"},
    LeftCase{"RowsAlone",
             Output::Terminal,
             Input::Empty,
             "resize-terminal 1 25 0",
             "",
             {0, 0, 0},
             "terminal: size 0x0 changed to 25x0 (rows x columns)"},
    LeftCase{"ColumnsAlone",
             Output::Terminal,
             Input::Empty,
             "resize-terminal 1 0 81",
             "",
             {0, 0, 0},
             "terminal: size 0x0 changed to 0x81 (rows x columns)"}};

INSTANTIATE_TEST_SUITE_P(HarnessTerminal, HarnessSees, ::testing::ValuesIn(terminal_cases),
                         CaseName());

// What the judging says of standard output or error held open: spelled out whole for standard
// error's pipe, so that a slip in how held_open() says it fails there, and built elsewhere.
const char *const error_held_spelled =
    "standard error: still open in another process once the run had ended";
const std::string output_held = held_open("standard output");
const std::string error_held = held_open("standard error");

// Standard output or error held open by a process that the child left, on each stream where a
// reader waits for its end: a pipe, a socket or a terminal, named as the stream it is.
const std::array output_held_cases = {LeftCase{"OutputPipe",
                                               Output::Pipe,
                                               Input::Empty,
                                               "leave-holder",
                                               "",
                                               {0, 0, 0},
                                               output_held.c_str()},
                                      LeftCase{"OutputSocket",
                                               Output::Socket,
                                               Input::Empty,
                                               "leave-holder",
                                               "",
                                               {0, 0, 0},
                                               output_held.c_str()},
                                      LeftCase{"OutputTerminal",
                                               Output::Terminal,
                                               Input::Empty,
                                               "leave-holder",
                                               "",
                                               {0, 0, 0},
                                               output_held.c_str()},
                                      LeftCase{"StandardErrorPipe",
                                               Output::File,
                                               Input::Empty,
                                               "leave-holder",
                                               "",
                                               {0, 0, 0},
                                               error_held_spelled,
                                               ErrorOutput::Pipe},
                                      LeftCase{"StandardErrorOnInputsTerminal",
                                               Output::File,
                                               Input::Terminal,
                                               "leave-holder",
                                               waiting_input,
                                               {0, 0, 0},
                                               error_held.c_str(),
                                               ErrorOutput::Terminal}};

INSTANTIATE_TEST_SUITE_P(HarnessOutputHeld, HarnessSees, ::testing::ValuesIn(output_held_cases),
                         CaseName());

struct EndCase {
    const char *name;
    const char *actions; // the observer's, which end it
    // The verdict on how a run ended, and the exit status or signal that it is asked about.
    ::testing::AssertionResult (*judge)(int status, int expected);
    int expected;
    const char *verdict; // what the verdict says, "" where the run ended as expected
};

class HarnessJudgesTheEnd : public ::testing::TestWithParam<EndCase> {};

// How a run ended is judged by the verdict of each table, named by its prefix. The observer says
// nothing where it ends as asked: a row that it cannot read, which it refuses with a status of
// its own, fails whatever status the row expects.
TEST_P(HarnessJudgesTheEnd, AsTheRunEnded)
{
    const EndCase &end = GetParam();
    const Outcome result = run(observer, words(end.actions), Output::Pipe);
    EXPECT_EQ(result.err, "");
    const ::testing::AssertionResult verdict = end.judge(result.status, end.expected);
    EXPECT_EQ(bool(verdict), *end.verdict == '\0') << verdict.message();
    EXPECT_STREQ(verdict.message(), end.verdict);
}

// exited_with(): a run passes where it exited with the status expected, and with no other;
// ended by a signal, whose status holds no exit status, it fails whatever status was expected.
const std::array end_cases = {
    EndCase{"ExitZeroAsExpected", "exit 0", exited_with, 0, ""},
    EndCase{"ExitOneAsExpected", "exit 1", exited_with, 1, ""},
    EndCase{"ExitThreeAsExpected", "exit 3", exited_with, 3, ""},
    EndCase{"ExitOneForZero", "exit 1", exited_with, 0, "exit status 1, expected exit status 0"},
    EndCase{"ExitZeroForOne", "exit 0", exited_with, 1, "exit status 0, expected exit status 1"},
    EndCase{"ExitThreeForOne", "exit 3", exited_with, 1, "exit status 3, expected exit status 1"},
    EndCase{"KilledForZero", "killed", exited_with, 0,
            "killed by signal 9 (Killed), expected exit status 0"},
    EndCase{"KilledForOne", "killed", exited_with, 1,
            "killed by signal 9 (Killed), expected exit status 1"}};

INSTANTIATE_TEST_SUITE_P(Harness, HarnessJudgesTheEnd, ::testing::ValuesIn(end_cases), CaseName());

// killed_by(): a run passes where a signal ended it, that one and no other; one that exited
// fails, whatever its exit status.
const std::array signal_cases = {
    EndCase{"KilledAsExpected", "killed", killed_by, SIGKILL, ""},
    EndCase{"KilledForAnother", "killed", killed_by, SIGTERM,
            "killed by signal 9 (Killed), expected signal 15 (Terminated)"},
    EndCase{"ExitZeroForKilled", "exit 0", killed_by, SIGKILL,
            "exit status 0, expected signal 9 (Killed)"},
    EndCase{"ExitNineForKilled", "exit 9", killed_by, SIGKILL,
            "exit status 9, expected signal 9 (Killed)"}};

INSTANTIATE_TEST_SUITE_P(HarnessKilledBy, HarnessJudgesTheEnd, ::testing::ValuesIn(signal_cases),
                         CaseName());

struct GoodRunCase {
    const char *name;
    Output where;
    const char *actions;     // the observer's, one a word, which write "out\n" in a good run
    const char *verdict;     // what ran_well() says, "" where the run did what a good one does
    const char *before = ""; // what standard output holds before "out\n"
};

// What the verdict says of a run that did all that a good one does but leave the change given.
std::string good_but_left(const std::string &out, const std::string &change)
{
    return "standard output " + ::testing::PrintToString(out) +
           ", standard error \"\", exit status 0, changes left: " + change;
}
const std::string left_an_offset =
    good_but_left(earlier_output + std::string("out\n"), offset_left(1, 1, earlier_end + 4));
const std::string left_output_held = good_but_left("out\n", output_held);

class HarnessJudgesAGoodRun : public ::testing::TestWithParam<GoodRunCase> {};

// A run is good where its standard output, standard error and exit status are those expected,
// and it left nothing changed: each part alone fails it, and the verdict says what it was.
TEST_P(HarnessJudgesAGoodRun, ByEachPartAlone)
{
    const GoodRunCase &good = GetParam();
    const Outcome result = run(observer, words(good.actions), good.where);
    const ::testing::AssertionResult verdict =
        ran_well(result, std::string(good.before) + "out\n", "");
    EXPECT_EQ(bool(verdict), *good.verdict == '\0') << verdict.message();
    EXPECT_STREQ(verdict.message(), good.verdict);
}

const std::array good_run_cases = {
    GoodRunCase{"AsExpected", Output::Pipe, "write-line 1 out", ""},
    GoodRunCase{"AsExpectedAfterTheFilesText", Output::FileWithText, "write-line 1 out", "",
                earlier_output},
    GoodRunCase{"OtherOutput", Output::Pipe, "write-line 1 other",
                "standard output \"other\\n\", standard error \"\", exit status 0, "
                "changes left: none"},
    GoodRunCase{"NoOutput", Output::Pipe, "",
                R"(standard output "", standard error "", exit status 0, changes left: none)"},
    GoodRunCase{"SaidSomething", Output::Pipe, "write-line 1 out say said",
                "standard output \"out\\n\", standard error \"said\\n\", exit status 0, "
                "changes left: none"},
    GoodRunCase{
        "ExitedWithOne", Output::Pipe, "write-line 1 out exit 1",
        "standard output \"out\\n\", standard error \"\", exit status 1, expected exit status 0, "
        "changes left: none"},
    GoodRunCase{"Killed", Output::Pipe, "write-line 1 out killed",
                "standard output \"out\\n\", standard error \"\", killed by signal 9 (Killed), "
                "expected exit status 0, changes left: none"},
    GoodRunCase{"LeftAFlag", Output::Pipe, "write-line 1 out set-flags 1 nonblock",
                "standard output \"out\\n\", standard error \"\", exit status 0, "
                "changes left: descriptor 1: O_NONBLOCK set"},
    GoodRunCase{"LeftAnOffset", Output::FileWithText, "write-line 1 out seek 1 1",
                left_an_offset.c_str(), earlier_output},
    GoodRunCase{"LeftTheTerminalChanged", Output::Terminal,
                "write-line 1 out set-terminal 1 cstopb",
                "standard output \"out\\n\", standard error \"\", exit status 0, "
                "changes left: terminal: control flags 0277 changed to 0377"},
    GoodRunCase{"LeftOutputHeld", Output::Pipe, "write-line 1 out leave-holder",
                left_output_held.c_str()}};

INSTANTIATE_TEST_SUITE_P(Harness, HarnessJudgesAGoodRun, ::testing::ValuesIn(good_run_cases),
                         CaseName());

} // namespace
