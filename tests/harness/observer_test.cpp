// SPDX-FileCopyrightText: 2027 The vecteur authors
// SPDX-License-Identifier: MIT

// The harness's tests of its observer: what it refuses, so that a row that asks it for what it
// does not know fails, saying what that was, rather than test something else, and the numbers
// that it takes, up to the largest of each kind.

#include "case_table.hpp"
#include "observer.hpp"
#include "run.hpp"
#include "verdict.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

struct RefusedCase {
    const char *name;
    const char *actions; // the observer's, one a word
    const char *said;    // what follows "observer: mistyped: " on standard error
    const char *out = "";
};

class HarnessObserverRefuses : public ::testing::TestWithParam<RefusedCase> {};

// The observer carries out the actions before the one it cannot read, and none after it, then
// ends with a status of its own, 3, saying what it was asked.
TEST_P(HarnessObserverRefuses, WhatItCannotRead)
{
    const RefusedCase &refused = GetParam();
    const Outcome result = run(observer, words(refused.actions), Output::Pipe);
    EXPECT_TRUE(exited_with(result.status, 3)) << result.err;
    EXPECT_EQ(result.err, std::string("observer: mistyped: ") + refused.said + "\n");
    EXPECT_EQ(result.out, refused.out);
}

const std::array refused_cases = {
    RefusedCase{"NoSuchAction", "name-of", "no action name-of"},
    RefusedCase{"OperandMissing", "seek 1", "seek needs 2 operands"},
    RefusedCase{"DescriptorInWords", "write-line one hello",
                R"("one" is not a descriptor, a number from 0 to 2147483647)"},
    RefusedCase{"NegativeDescriptor", "file-of -1",
                R"("-1" is not a descriptor, a number from 0 to 2147483647)"},
    RefusedCase{"OffsetNotANumber", "seek 1 x",
                R"("x" is not an offset, a number from 0 to 9223372036854775807)"},
    RefusedCase{"OffsetWithASign", "seek 1 +5",
                R"("+5" is not an offset, a number from 0 to 9223372036854775807)"},
    RefusedCase{"ExitStatusInWords", "exit abc",
                R"("abc" is not an exit status, a number from 0 to 255)"},
    RefusedCase{"ExitStatusTooLarge", "exit 256",
                R"("256" is not an exit status, a number from 0 to 255)"},
    RefusedCase{"NumberWithMoreAfterIt", "exit 1x",
                R"("1x" is not an exit status, a number from 0 to 255)"},
    RefusedCase{"SizeTooLarge", "resize-terminal 1 65536 80",
                R"("65536" is not a size, a number from 0 to 65535)"},
    RefusedCase{"DescriptorTooLarge", "write-line 2147483648 hello",
                R"("2147483648" is not a descriptor, a number from 0 to 2147483647)"},
    RefusedCase{
        "OffsetTooLarge", "seek 1 9223372036854775808",
        R"("9223372036854775808" is not an offset, a number from 0 to 9223372036854775807)"},
    RefusedCase{"CountTooLarge", "write-bytes 1 9223372036854775808",
                R"("9223372036854775808" is not a count, a number from 0 to 9223372036854775807)"},
    RefusedCase{"CountNotANumber", "write-bytes 1 many",
                R"("many" is not a count, a number from 0 to 9223372036854775807)"},
    RefusedCase{"NoSuchFlag", "set-flags 1 blocking", "no flag blocking"},
    RefusedCase{"NoSuchCall", "try read 0", "no call read"},
    RefusedCase{"NoSuchTerminalSetting", "set-terminal 1 raw", "no terminal setting raw"},
    RefusedCase{"AfterWhatItCarriedOut", "write-line 1 before exit x write-line 1 after",
                R"("x" is not an exit status, a number from 0 to 255)", "before\n"}};

INSTANTIATE_TEST_SUITE_P(Harness, HarnessObserverRefuses, ::testing::ValuesIn(refused_cases),
                         CaseName());

struct TakenCase {
    const char *name;
    const char *actions; // the observer's, one a word, with a number at the largest of its kind
    int status;          // how the observer then ends
    const char *said;    // what it says on standard error
};

class HarnessObserverTakes : public ::testing::TestWithParam<TakenCase> {};

// The largest number of each kind is taken, not refused as mistyped: the action is carried out,
// though its call may then fail on it.
TEST_P(HarnessObserverTakes, EachNumberAtItsLargest)
{
    const TakenCase &taken = GetParam();
    const Outcome result = run(observer, words(taken.actions), Output::Pipe);
    EXPECT_TRUE(exited_with(result.status, taken.status)) << result.err;
    EXPECT_EQ(result.err, taken.said);
    EXPECT_EQ(result.out, "");
}

const std::array taken_cases = {
    TakenCase{"Descriptor", "write-line 2147483647 hello", 2,
              "observer: writing to descriptor 2147483647: Bad file descriptor\n"},
    TakenCase{"Offset", "seek 1 9223372036854775807", 2,
              "observer: lseek on descriptor 1: Illegal seek\n"},
    TakenCase{"Count", "write-bytes 2147483647 9223372036854775807", 2,
              "observer: writing to descriptor 2147483647: Bad file descriptor\n"},
    TakenCase{"Size", "resize-terminal 1 65535 65535", 2,
              "observer: ioctl TIOCSWINSZ: Inappropriate ioctl for device\n"},
    TakenCase{"ExitStatus", "exit 255", 255, ""}};

INSTANTIATE_TEST_SUITE_P(Harness, HarnessObserverTakes, ::testing::ValuesIn(taken_cases),
                         CaseName());

} // namespace
