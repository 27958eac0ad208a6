// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick of the key echo: the least a program on a terminal can do for a
// typed key. Puts its terminal into raw mode, writes back every byte it reads,
// and gives the terminal back when the input ends or a q is typed.
#include <termios.h>
#include <unistd.h>

int main(void) {
    struct termios saved, raw;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
    raw = saved;
    raw.c_lflag &= (tcflag_t) ~(ECHO | ICANON | IEXTEN);
    raw.c_iflag &= (tcflag_t) ~(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) return 1;
    for (;;) {
        char buf[64];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        if (write(STDOUT_FILENO, buf, (size_t)n) != n) break;
        if (buf[n - 1] == 'q') break;
    }
    tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    return 0;
}
