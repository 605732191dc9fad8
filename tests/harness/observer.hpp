// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// The harness's own child in its tests, observer.cpp: where it is, and its actions, given as
// the words of one string.

#ifndef VECTEUR_TESTS_HARNESS_OBSERVER_HPP
#define VECTEUR_TESTS_HARNESS_OBSERVER_HPP

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The harness's child in most of its tests, which reports what it was given as it was given.
inline const std::string observer = VECTEUR_OBSERVER;

// The words of text, split at single spaces; none for "".
inline std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> split;
    while (!text.empty()) {
        const std::size_t space = std::min(text.find(' '), text.size());
        split.emplace_back(text.substr(0, space));
        text.remove_prefix(std::min(space + 1, text.size()));
    }
    return split;
}

#endif
