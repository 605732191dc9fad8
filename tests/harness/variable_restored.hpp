// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// An environment variable of the test program, put back as it was once a test has changed it.

#ifndef VECTEUR_TESTS_HARNESS_VARIABLE_RESTORED_HPP
#define VECTEUR_TESTS_HARNESS_VARIABLE_RESTORED_HPP

#include <cstdlib>
#include <optional>
#include <string>

// Puts an environment variable of the test program back as it was when this was made.
class VariableRestored {
  public:
    explicit VariableRestored(const char *name) : name_(name)
    {
        const char *value = std::getenv(name);
        if (value != nullptr) {
            value_ = value;
        }
    }
    VariableRestored(const VariableRestored &) = delete;
    VariableRestored &operator=(const VariableRestored &) = delete;
    ~VariableRestored()
    {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char *name_;
    std::optional<std::string> value_;
};

#endif
