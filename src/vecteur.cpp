// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

#include "vecteur.hpp"

#include <cstdio>

#ifdef __FAST_MATH__
#error "vecteur needs IEEE 754 arithmetic: do not build it with -ffast-math"
#endif

// Where float arithmetic is carried out wider (in double, or in the x87's 64-bit precision on
// i386), each sum is rounded once more when it is stored as a float. For an addition that
// second rounding still gives the float sum itself, since the wider precision has at least
// 2 x 24 + 2 bits.
Vecteur addition_vecteur(Vecteur vect1, Vecteur vect2)
{
    Vecteur vecteur_somme = {vect1.x + vect2.x, vect1.y + vect2.y, vect1.theta + vect2.theta};
    return vecteur_somme;
}

// Write errors are not reported here: they stay in the stream's error flag,
// which the program checks once all its output is written.

void print_vecteur(Vecteur vec)
{
    std::printf("(%f;%f;%f)", vec.x, vec.y, vec.theta);
}

void print_nl()
{
    std::putchar('\n');
}
