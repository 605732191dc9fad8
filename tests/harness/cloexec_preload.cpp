// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

// The environment that preloads the library of cloexec_preload.hpp.

#include "cloexec_preload.hpp"

#include <cstdlib>
#include <string>
#include <vector>

std::vector<std::string> cloexec_preload_environment(const std::string &file)
{
    std::string directories = VECTEUR_CLOEXEC_PRELOAD_DIRECTORY;
    const char *inherited = std::getenv("LD_LIBRARY_PATH");
    if (inherited != nullptr && *inherited != '\0') {
        directories += std::string(":") + inherited;
    }
    return {"LD_LIBRARY_PATH=" + directories, "LD_PRELOAD=" VECTEUR_CLOEXEC_PRELOAD_NAME,
            "VECTEUR_CLOEXEC_PRELOAD_FILE=" + file};
}
