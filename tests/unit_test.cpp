// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// The vector operations, called in the test program itself: the sums they give, bit for bit, and
// the bytes they write to standard output.

#include "vecteur.hpp"

#include "harness/case_table.hpp"
#include "harness/descriptor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <unistd.h>

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bits(float value)
{
    std::uint32_t pattern = 0;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

// Equal to the bit, so that -0 differs from 0; any NaN equals any NaN.
bool same(float actual, float expected)
{
    return (std::isnan(actual) && std::isnan(expected)) || bits(actual) == bits(expected);
}

::testing::AssertionResult same_vecteur(const Vecteur &actual, const Vecteur &expected)
{
    if (same(actual.x, expected.x) && same(actual.y, expected.y) &&
        same(actual.theta, expected.theta)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got {" << actual.x << ", " << actual.y << ", " << actual.theta << "}, expected {"
           << expected.x << ", " << expected.y << ", " << expected.theta << "}";
}

struct SumCase {
    const char *name;
    Vecteur vect1;
    Vecteur vect2;
    Vecteur expected;
};

class AdditionVecteur : public ::testing::TestWithParam<SumCase> {};

TEST_P(AdditionVecteur, AddsEachComponentInSinglePrecision)
{
    const SumCase &sum = GetParam();
    EXPECT_TRUE(same_vecteur(addition_vecteur(sum.vect1, sum.vect2), sum.expected));
}

const std::array sum_cases = {
    SumCase{"WholeNumbers", {1.0F, 2.0F, 3.0F}, {1.0F, 0.0F, 3.0F}, {2.0F, 2.0F, 6.0F}},
    // Each sum shows which components went into it: one taken from another field gives
    // another number.
    SumCase{
        "ComponentsKeptApart", {1.0F, 2.0F, 3.0F}, {10.0F, 20.0F, 30.0F}, {11.0F, 22.0F, 33.0F}},
    SumCase{"Negatives", {-1.5F, 2.0F, -0.25F}, {1.5F, -2.5F, -0.25F}, {0.0F, -0.5F, -0.5F}},
    // Only -0 plus -0 is -0; a sum that starts from a zeroed record would give +0.
    SumCase{"SignedZeros", {-0.0F, -0.0F, -0.0F}, {-0.0F, -0.0F, -0.0F}, {-0.0F, -0.0F, -0.0F}},
    SumCase{"OppositeZeros", {0.0F, -0.0F, 0.0F}, {-0.0F, 0.0F, 0.0F}, {0.0F, 0.0F, 0.0F}},
    // The exact sums are not floats, so each is rounded to the nearest one: 2^24 + 1 and
    // 2^24 + 3 need 25 bits and lie halfway, so they go to the even neighbour; 0.1F + 0.2F
    // lands on 0.3F.
    SumCase{"RoundedToSingle",
            {16777216.0F, 16777216.0F, 0.1F},
            {1.0F, 3.0F, 0.2F},
            {16777216.0F, 16777220.0F, 0.3F}},
    SumCase{"ThetaNotReduced", {0.0F, 0.0F, 6.0F}, {0.0F, 0.0F, 6.5F}, {0.0F, 0.0F, 12.5F}},
    SumCase{
        "ThetaFarPastATurn", {0.0F, 0.0F, 1000.0F}, {0.0F, 0.0F, -4000.0F}, {0.0F, 0.0F, -3000.0F}},
    SumCase{"OverflowAndInvalid",
            {FLT_MAX, -FLT_MAX, inf},
            {FLT_MAX, -FLT_MAX, -inf},
            {inf, -inf, nan}}};

INSTANTIATE_TEST_SUITE_P(Sums, AdditionVecteur, ::testing::ValuesIn(sum_cases), CaseName());

// Sends the process's standard output to a file, so that a test can read back what it wrote.
class StdoutCapture : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::fflush(stdout);
        saved_ = Descriptor(dup(STDOUT_FILENO), "dup");
        file_ = memory_file();
        checked(dup2(file_.get(), STDOUT_FILENO), "dup2");
    }

    void TearDown() override { release(); }

    // Ends the capture and gives everything written since it began; check it after this call,
    // so that failure messages reach the real standard output.
    std::string written()
    {
        std::fflush(stdout);
        std::string text = read_file(file_.get());
        release();
        return text;
    }

  private:
    // Puts the real standard output back, once.
    void release()
    {
        if (!saved_) {
            return;
        }
        std::fflush(stdout);
        dup2(saved_.get(), STDOUT_FILENO);
        saved_.reset();
        file_.reset();
    }

    Descriptor saved_;
    Descriptor file_;
};

struct TextCase {
    const char *name;
    Vecteur vec;
    const char *expected;
};

class PrintVecteur : public StdoutCapture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(PrintVecteur, WritesTheTextFormAndNothingElse)
{
    print_vecteur(GetParam().vec);
    EXPECT_EQ(written(), GetParam().expected);
}

const std::array text_cases = {
    TextCase{"WholeNumbers", {1.0F, 2.0F, 3.0F}, "(1.000000;2.000000;3.000000)"},
    TextCase{"Negative", {-10.0F, 2.0F, -6.0F}, "(-10.000000;2.000000;-6.000000)"},
    TextCase{"PositiveZeros", {0.0F, 0.0F, 0.0F}, "(0.000000;0.000000;0.000000)"},
    TextCase{"NegativeZeros", {-0.0F, -0.0F, -0.0F}, "(-0.000000;-0.000000;-0.000000)"},
    // A negative too small for six decimals keeps its sign, as negative zero does.
    TextCase{
        "TooSmallNegatives", {-1.0e-7F, -4.9e-7F, -1.0e-30F}, "(-0.000000;-0.000000;-0.000000)"},
    // The digits are those of the stored single-precision value: 1234.567F is 1234.5670166...
    TextCase{"SinglePrecisionDigits", {0.1F, 1234.567F, 2.5F}, "(0.100000;1234.567017;2.500000)"},
    TextCase{"Large",
             {FLT_MAX, 16777217.0F, -1.0e10F},
             "(340282346638528859811704183484516925440.000000;16777216.000000;"
             "-10000000000.000000)"},
    TextCase{"NotFinite", {inf, -inf, nan}, "(inf;-inf;nan)"}};

INSTANTIATE_TEST_SUITE_P(Texts, PrintVecteur, ::testing::ValuesIn(text_cases), CaseName());

using PrintSum = StdoutCapture;

TEST_F(PrintSum, WritesTheSumRoundedToSinglePrecision)
{
    print_vecteur(addition_vecteur({16777216.0F, 0.0F, 0.0F}, {1.0F, 0.0F, 0.0F}));
    EXPECT_EQ(written(), "(16777216.000000;0.000000;0.000000)");
}

using PrintNl = StdoutCapture;

TEST_F(PrintNl, WritesOneLineFeed)
{
    print_nl();
    EXPECT_EQ(written(), "\n");
}

} // namespace
