// SPDX-FileCopyrightText: 2027 The vecteur authors
// SPDX-License-Identifier: MIT

// What the format step must reject: a function that clang-format would lay out otherwise.

int main(){return 0;}
