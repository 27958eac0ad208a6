// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick of the splitter within its blocks: the least C program that
// cuts a file of CR LF lines at every line "/ex" the way the splitter does
// (one file a part, the "/ex" line left out), reading and writing in blocks of
// 512 bytes as the splitter's channels must.
//
//   block_split_peer INPUT FOLDER    parts FOLDER/part_000001, part_000002, ...
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 512, kLongest = 32768 };

static char out_block[kBlock];
static size_t out_len;
static int out_fd = -1;

static int flush_out(void) {
    for (size_t done = 0; done < out_len;) {
        ssize_t w = write(out_fd, out_block + done, out_len - done);
        if (w <= 0) return -1;
        done += (size_t)w;
    }
    out_len = 0;
    return 0;
}

static int put(const char* p, size_t n) {
    while (n > 0) {
        size_t room = kBlock - out_len, take = n < room ? n : room;
        memcpy(out_block + out_len, p, take);
        out_len += take, p += take, n -= take;
        if (out_len == kBlock && flush_out() != 0) return -1;
    }
    return 0;
}

int main(int argc, char** argv) {
    static char in_block[kBlock], line[kLongest + 2];
    size_t line_len = 0;
    int parts = 0;
    if (argc != 3) return 2;
    int in = open(argv[1], O_RDONLY);
    if (in < 0) return 1;
    for (;;) {
        ssize_t n = read(in, in_block, sizeof in_block);
        if (n < 0) return 1;
        if (n == 0) break;
        for (const char* p = in_block; p < in_block + n;) {
            const char* lf = memchr(p, '\n', (size_t)(in_block + n - p));
            size_t take = (size_t)((lf != NULL ? lf + 1 : in_block + n) - p);
            if (line_len + take > sizeof line) return 1;
            memcpy(line + line_len, p, take);
            line_len += take, p += take;
            if (lf == NULL) break;
            if (line_len == 5 && memcmp(line, "/ex\r\n", 5) == 0) {
                if (out_fd >= 0 && (flush_out() != 0 || close(out_fd) != 0)) return 1;
                out_fd = -1;
            } else {
                if (out_fd < 0) {
                    char name[4096];
                    snprintf(name, sizeof name, "%s/part_%06d", argv[2], ++parts);
                    out_fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (out_fd < 0) return 1;
                }
                if (put(line, line_len) != 0) return 1;
            }
            line_len = 0;
        }
    }
    if (line_len > 0) {
        if (out_fd < 0) return 1;  // a last line without its end: not made by the encoder
        if (put(line, line_len) != 0) return 1;
    }
    if (out_fd >= 0 && (flush_out() != 0 || close(out_fd) != 0)) return 1;
    return 0;
}
