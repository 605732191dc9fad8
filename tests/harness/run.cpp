// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// How run() prepares a child's start, follows the child, and collects what it wrote and left;
// streams.cpp opens its streams, child_start.cpp sets it up, and left_changed.cpp judges what
// it left changed.

#include "run.hpp"

#include "child_start.hpp"
#include "descriptor.hpp"
#include "left_changed.hpp"
#include "owned_child.hpp"
#include "process_environment.hpp"
#include "program_path.hpp"
#include "seccomp_filter.hpp"
#include "streams.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The environment that conditions asks for.
std::vector<std::string> environment_with(const Conditions &conditions)
{
    const std::vector<std::string> &changes = conditions.environment;
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    if (!conditions.empty_environment) {
        for (char **entry = environ; *entry != nullptr; ++entry) {
            const std::string_view inherited = *entry;
            if (std::none_of(changes.begin(), changes.end(), [&](const std::string &change) {
                    return name_of(change) == name_of(inherited);
                })) {
                result.emplace_back(inherited);
            }
        }
    }
    std::copy_if(changes.begin(), changes.end(), std::back_inserter(result),
                 [](const std::string &change) { return change.find('=') != std::string::npos; });
    return result;
}

// A null-terminated array of pointers into strings, for exec.
std::vector<char *> pointers_to(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string &text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What run() throws when program has written output_limit bytes to stream, then says what
// ended it: by default, that the test stopped it.
std::runtime_error output_limit_reached(const std::string &program, const char *stream,
                                        const char *ended = ", so the test stopped it")
{
    return std::runtime_error(program + " reached the limit of " + std::to_string(output_limit) +
                              " bytes on what a run may write to " + stream + ended);
}

// What the child wrote to standard error, said, as a message that run() throws ends with it:
// quoted, and cut short if it is long.
std::string what_it_said(std::string_view said)
{
    if (said.empty()) {
        return "";
    }
    constexpr std::size_t most_shown = 2000;
    const bool cut = said.size() > most_shown;
    return std::string("; its standard error ") + (cut ? "began" : "was") + ": \"" +
           std::string(said.substr(0, most_shown)) + "\"";
}

// What the child left of its standard input: what is waiting there now that it has ended.
std::string left_of(Input input, Streams &streams)
{
    if (input == Input::Terminal) {
        return typed_ahead(streams.in.get());
    }
    // With no writer left, reads of a pipe give what is waiting, then the end of the input.
    streams.silent_writer.reset();
    std::string left;
    if (streams.in) {
        while (read_some(streams.in.get(), left)) {
        }
    }
    return left;
}

// A descriptor that the test reads while the child runs, and what it has read there.
struct Reading {
    Descriptor &from;
    std::string &into;
    const char *stream; // what the child writes there, as a message names it
    // Where from is a pipe in packet mode, what each read took, which is what a write put there;
    // nullptr elsewhere.
    std::vector<std::string> *writes;
};

// Reads what is waiting on the descriptors of readings that are open, waiting at most wait for
// something to come; false if nothing came. Throws, saying why, if what the child writes to one
// stream reaches output_limit.
bool read_waiting(const std::string &program, const std::array<Reading, 2> &readings,
                  std::chrono::microseconds wait)
{
    // poll passes over a descriptor of -1.
    std::array<pollfd, 2> looks{};
    for (std::size_t at = 0; at < readings.size(); ++at) {
        const Descriptor &from = readings.at(at).from;
        looks.at(at) = {from ? from.get() : -1, POLLIN, 0};
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec most = {static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    const int ready = ppoll(looks.data(), looks.size(), &most, nullptr);
    if (ready < 0) {
        checked(errno == EINTR ? 0 : -1, "poll");
    }
    for (std::size_t at = 0; ready > 0 && at < readings.size(); ++at) {
        const Reading &reading = readings.at(at);
        const std::size_t had = reading.into.size();
        if (looks.at(at).revents != 0 && !read_some(reading.from.get(), reading.into)) {
            reading.from.reset(); // a terminal that has hung up
        }
        if (reading.writes != nullptr && reading.into.size() > had) {
            reading.writes->push_back(reading.into.substr(had));
        }
        if (reading.into.size() >= output_limit) {
            throw output_limit_reached(program, reading.stream);
        }
    }
    return ready != 0;
}

// A file that collects what the child writes to a stream, and that stream, as a message names it.
struct Collecting {
    const Descriptor &file; // none where the stream is not collected in a file
    const char *stream;
};

// Throws, saying why, if a file of collecting holds output_limit bytes or more: where child
// has not ended, the test stops it; where it has, what ended it is said, the limit on the
// size of its files among it, which only a child given one no larger can reach first.
void check_collected(const std::string &program, const std::array<Collecting, 2> &collecting,
                     OwnedChild &child)
{
    for (const Collecting &collected : collecting) {
        if (!collected.file) {
            continue;
        }
        struct stat file = {};
        checked(fstat(collected.file.get(), &file), "fstat");
        if (static_cast<std::size_t>(file.st_size) < output_limit) {
            continue;
        }
        if (!child.has_ended()) {
            throw output_limit_reached(program, collected.stream);
        }
        const int status = child.end();
        throw output_limit_reached(program, collected.stream,
                                   WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ
                                       ? ", where the limit on the size of its files ended it"
                                       : " before it ended");
    }
}

// Follows the child just started until it has ended, reading what comes through the
// descriptors of readings that are open, and looking at the size of the files of collecting;
// once the child has ended, what is waiting there is read, and no more. Throws, saying why, if
// the child runs past its time limit or if what it writes to one stream reaches output_limit,
// whatever limit on the size of a file it has.
void follow(const std::string &program, const Conditions &conditions, OwnedChild &child,
            const std::array<Reading, 2> &readings, const std::array<Collecting, 2> &collecting)
{
    const auto deadline = std::chrono::steady_clock::now() + conditions.time_limit;
    // How long a look waits for output, or for the child to end, before it looks again whether
    // the child has ended: most children have ended by the first look or soon after, so the
    // waits start short and grow.
    auto wait = std::chrono::microseconds(100);
    for (;;) {
        const bool ended = child.has_ended();
        check_collected(program, collecting, child);
        const bool reading = std::any_of(readings.begin(), readings.end(),
                                         [](const Reading &open) { return bool(open.from); });
        if (!reading) {
            if (ended) {
                return;
            }
            std::this_thread::sleep_for(wait);
        } else if (!read_waiting(program, readings, ended ? std::chrono::microseconds(0) : wait) &&
                   ended) {
            // Once the child has ended, all it wrote is there to read at once.
            return;
        }
        wait = std::min(wait * 2, std::chrono::microseconds(10000));
        if (std::chrono::steady_clock::now() >= deadline) {
            std::ostringstream message;
            message << program << " did not finish within "
                    << std::chrono::duration<double>(conditions.time_limit).count()
                    << " s, so the test killed it";
            throw std::runtime_error(message.str());
        }
    }
}

} // namespace

Outcome run(const std::string &program, std::vector<std::string> args, Output where,
            const Conditions &conditions)
{
    if (lacks_seccomp_for(conditions.denied_on_stdout)) {
        throw std::logic_error(no_seccomp_filter);
    }
    const std::string file = executable_file(program);
    args.insert(args.begin(), conditions.by_name ? file.substr(file.rfind('/') + 1) : program);
    const std::vector<char *> argv = pointers_to(args);
    std::vector<std::string> environment = environment_with(conditions);
    const std::vector<char *> envp = pointers_to(environment);
    Streams streams = open_streams(where, conditions);
    const GivenDescriptors given = {&streams.in, &streams.out, &streams.err};
    const GivenState before = given_state(given, streams.terminal);
    ready_to_start_child();

    // Started with SIGCHLD ignored, the test program would have its children reaped for it,
    // and waitpid would find none.
    std::signal(SIGCHLD, SIG_DFL);
    const pid_t parent = getpid();
    const pid_t pid = checked(fork(), "fork");
    if (pid == 0) {
        start_child({parent, file.c_str(), argv.data(), envp.data(), streams.in.get(),
                     streams.out.get(), streams.err.get(),
                     conditions.file_size_limit.value_or(output_limit), &conditions});
    }
    OwnedChild child(pid);
    Outcome result;
    try {
        const bool out_packets = where == Output::PacketPipe;
        const bool err_packets = conditions.error == ErrorOutput::PacketPipe;
        const std::array readings = {Reading{streams.read_end, result.out, "standard output",
                                             out_packets ? &result.out_writes : nullptr},
                                     Reading{streams.err_read_end, result.err, "standard error",
                                             err_packets ? &result.err_writes : nullptr}};
        const std::array collecting = {Collecting{streams.out_file, "standard output"},
                                       Collecting{streams.err_file, "standard error"}};
        follow(program, conditions, child, readings, collecting);
        result.status = child.end();
        if (streams.out_file) {
            result.out = read_file(streams.out_file.get());
        }
        if (streams.err_file) {
            result.err = read_file(streams.err_file.get());
        }
    } catch (const std::runtime_error &error) {
        child.stop();
        // A file is read once the child has ended; what came through a pipe or a terminal is
        // in result.err already.
        if (streams.err_file) {
            result.err = read_file(streams.err_file.get());
        }
        throw std::runtime_error(error.what() + what_it_said(result.err));
    }
    add_changes_left(before, given, streams.terminal, result);
    result.in_left = left_of(conditions.input, streams);
    // With the test's own descriptors of what the child was given closed, only another process
    // can hold the other ends of what the test reads.
    streams.in.reset();
    streams.out.reset();
    streams.err.reset();
    add_held_change(streams.read_end, "standard output", result.changes);
    add_held_change(streams.err_read_end, "standard error", result.changes);
    return result;
}
