// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How run() opens the standard streams that a child is given, as Output, Input and ErrorOutput
// ask, and keeps the test's own ends of them.

#ifndef VECTEUR_TESTS_HARNESS_STREAMS_HPP
#define VECTEUR_TESTS_HARNESS_STREAMS_HPP

#include "descriptor.hpp"
#include "run.hpp"

// The test's ends of the child's standard streams. Each descriptor that the child is given is
// held here too until the child has ended, so that what the child did to it can be seen.
struct Streams {
    Descriptor in; // none leaves a stream closed
    Descriptor out;
    Descriptor err;
    Descriptor out_file;      // where standard output is a file, that file, to read it back
    Descriptor err_file;      // likewise standard error's
    Descriptor read_end;      // where the test reads standard output while the child runs
    Descriptor err_read_end;  // likewise standard error, through a pipe or on input's terminal
    Descriptor silent_writer; // kept open, and not written once it starts, until the child ends
    Descriptor silent_reader; // likewise, never read
    int terminal = -1;        // the terminal that the child is given and the test reads, if any
};

// Opens the streams that where and conditions ask for. Throws, saying why, if one cannot be
// opened, and std::logic_error if conditions ask for what cannot be given.
Streams open_streams(Output where, const Conditions &conditions);

#endif
