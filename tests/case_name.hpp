// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

#ifndef VECTEUR_TESTS_CASE_NAME_HPP
#define VECTEUR_TESTS_CASE_NAME_HPP

#include <gtest/gtest.h>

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

#endif
