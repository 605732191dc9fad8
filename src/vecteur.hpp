// SPDX-FileCopyrightText: 2026 The vecteur authors
// SPDX-License-Identifier: MIT

#ifndef VECTEUR_VECTEUR_HPP
#define VECTEUR_VECTEUR_HPP

#include <cstddef>
#include <limits>
#include <type_traits>

// A plain value of three single-precision components: two coordinates and theta.
struct Vecteur {
    float x;
    float y;
    float theta;
};

static_assert(std::is_trivially_copyable_v<Vecteur> && std::is_standard_layout_v<Vecteur>,
              "Vecteur is a plain record, copied as a value");
static_assert(sizeof(Vecteur) == 3 * sizeof(float) && offsetof(Vecteur, x) == 0 &&
                  offsetof(Vecteur, y) == sizeof(float) &&
                  offsetof(Vecteur, theta) == 2 * sizeof(float),
              "Vecteur holds x, y, theta in that order and nothing else");
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "components are IEEE 754 single precision");

// The operations are deliberately not noexcept: a noexcept function that calls C stdio
// gets an exception table naming the C++ personality routine, __gxx_personality_v0, and
// the program then loads libstdc++ for nothing.

// The component-wise sum of vect1 and vect2.
Vecteur addition_vecteur(Vecteur vect1, Vecteur vect2);

// Writes vec to standard output as "(x;y;theta)", six decimals each, with no line break.
void print_vecteur(Vecteur vec);

// Writes one line feed to standard output.
void print_nl();

#endif
