// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

#ifndef VECTEUR_TESTS_CASE_NAME_HPP
#define VECTEUR_TESTS_CASE_NAME_HPP

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Names each case of a table of test cases by its name field, as the last part of the
// test's name.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return info.param.name;
    }
};

// Shows a case by its name too where a failing test prints its parameter. Being in the
// unnamed namespace of each test file that includes it, it serves that file's case types alone,
// those with a name field.
namespace {

template <typename Case, typename = decltype(Case::name)>
std::ostream &operator<<(std::ostream &stream, const Case &test_case)
{
    return stream << test_case.name;
}

} // namespace

#endif
