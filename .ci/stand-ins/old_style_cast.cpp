// SPDX-FileCopyrightText: 2027 The vecteur authors
// SPDX-License-Identifier: MIT

// What the warnings steps must reject, built as vecteur's own targets are: an old-style cast,
// which neither compiler warns of unless asked, as vecteur_warnings asks.
int main()
{
    const double half = 0.5;
    return (int)half;
}
