// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick of a streaming program's memory: a C program that copies the
// file named first to the file named second in blocks of 32 KiB, as small as
// a program that reads and writes a whole file can be.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static char block[32768];
    if (argc != 3) return 2;
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) return 1;
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0) return 1;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, block + done, (size_t)(n - done));
            if (w <= 0) return 1;
            done += w;
        }
    }
    return close(out) == 0 ? 0 : 1;
}
