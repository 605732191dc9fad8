#!/bin/sh
# SPDX-FileCopyrightText: 2027 The vecteur authors
# SPDX-License-Identifier: MIT

# What the shellcheck step must reject: an expansion left unquoted.
echo $1
