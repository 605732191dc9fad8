// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// What the tables of test cases share: how their cases are named and shown, and the case that
// differs from the others only in where the child's standard output goes.

#ifndef VECTEUR_TESTS_CASE_TABLE_HPP
#define VECTEUR_TESTS_CASE_TABLE_HPP

#include "child_process.hpp"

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

// The case types, and the printer that shows a case by its name too where a failing test prints
// its parameter, are in the unnamed namespace of each test file that includes this: the printer
// serves that file's case types alone, those with a name field.
namespace {

struct OutputCase {
    const char *name;
    Output where;
};

template <typename Case, typename = decltype(Case::name)>
std::ostream &operator<<(std::ostream &stream, const Case &test_case)
{
    return stream << test_case.name;
}

} // namespace

#endif
