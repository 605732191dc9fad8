// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How the harness judges what a run left changed of what its caller finds once it has ended.
// This is where the kinds of change are listed; elsewhere, they are pointed to here:
// - a file status flag of descriptor 0, 1 or 2 set or cleared, named where programs change it
//   (O_APPEND, O_NONBLOCK, ...);
// - where descriptor 1 or 2 is a file that was not given with O_APPEND, whose offset the caller
//   shares, that offset left short of the file's end, where what the caller writes next would
//   overwrite what was written, or past it, where it would leave a hole;
// - the settings or size of the terminal that the child was given;
// - standard output or error still held open by another process, so that a caller that reads
//   it to its end waits for that one.

#ifndef VECTEUR_TESTS_HARNESS_LEFT_CHANGED_HPP
#define VECTEUR_TESTS_HARNESS_LEFT_CHANGED_HPP

#include "descriptor.hpp"
#include "run.hpp"
#include "terminal.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The caller's descriptors of what the child has as 0, 1 and 2, each of the same open file
// description as the child's; an empty one where the child has nothing there.
using GivenDescriptors = std::array<const Descriptor *, 3>;

// What a run may change of what it was given, as it was when the child started.
struct GivenState {
    std::array<std::optional<int>, 3> flags; // the file status flags of 0-2; none where closed
    std::optional<TerminalState> terminal;   // of the terminal that the child was given, if any
};

// The state of what the child is given, on descriptors given and on terminal (-1 for none).
GivenState given_state(const GivenDescriptors &given, int terminal);

// Sets result's flags_changed, and adds to its changes each change of the kinds above, but
// output held open (add_held_change), that differs now from before on the descriptors given and
// on terminal.
void add_changes_left(const GivenState &before, const GivenDescriptors &given, int terminal,
                      Outcome &result);

// The sentences that say a change of these kinds, as Outcome::changes holds them: descriptor fd
// left at offset, in a file that ends at end; stream, "standard output" or "standard error",
// held open by another process.
std::string offset_left(std::size_t fd, long long offset, long long end);
std::string held_open(const char *stream);

// Where the test read stream, standard output or error, through read_end while the child ran:
// a change if, with the test's own descriptors of the other end closed, the reader does not find
// the end of it at once, since another process holds it open, and a caller that reads to its end
// waits for that one.
void add_held_change(const Descriptor &read_end, const char *stream,
                     std::vector<std::string> &changes);

#endif
