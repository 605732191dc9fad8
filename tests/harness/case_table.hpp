// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How the cases of a table of test cases are named and shown: each case is a record with a
// field, name, that names it.

#ifndef VECTEUR_TESTS_HARNESS_CASE_TABLE_HPP
#define VECTEUR_TESTS_HARNESS_CASE_TABLE_HPP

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

// The printer that shows a case by its name where a failing test prints its parameter is in
// the unnamed namespace of each test file that includes this, as that file's case types are:
// it serves them alone, those with a name field.
namespace {

template <typename Case, typename = decltype(Case::name)>
std::ostream &operator<<(std::ostream &stream, const Case &test_case)
{
    return stream << test_case.name;
}

} // namespace

#endif
