// SPDX-FileCopyrightText: 2027 The vecteur authors
// SPDX-License-Identifier: MIT

// What the cppcheck step must reject: a variable given a value that is never read (style).

int twice(int x)
{
    int unused = x;
    return 2 * x;
}
