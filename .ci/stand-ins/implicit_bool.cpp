// SPDX-FileCopyrightText: 2027 The vecteur authors
// SPDX-License-Identifier: MIT

// What the tidy step must reject: a finding of clang-tidy's, an int taken as a bool.

int main(int argc, char ** /*argv*/)
{
    const bool many = argc;
    return many ? 0 : 1;
}
