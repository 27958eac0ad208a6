// Ulvex: prepares a file for sending through a packet-radio BBS.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ulvex %s\n", ULVEX_VERSION);
        return 0;
    }
    return 0;
}
