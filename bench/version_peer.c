// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick of a program's start-up: a C program that prints one version
// line and ends, as small as a program that does anything can be.
#include <stdio.h>

int main(void) {
    puts("version_peer 1.0");
    return 0;
}
