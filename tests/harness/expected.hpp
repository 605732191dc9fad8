// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// What the tests expect to find in the streams that run() gives, besides what the child wrote.

#ifndef VECTEUR_TESTS_HARNESS_EXPECTED_HPP
#define VECTEUR_TESTS_HARNESS_EXPECTED_HPP

#include "run.hpp"

#include <string>

// What a standard error of the kind given holds before the child writes there, as Outcome::err
// shows it: earlier_output where it is a log that held that, else nothing.
inline std::string error_before(ErrorOutput error)
{
    const bool log = error == ErrorOutput::FileWithText || error == ErrorOutput::AppendedFile;
    return log ? earlier_output : "";
}

#endif
