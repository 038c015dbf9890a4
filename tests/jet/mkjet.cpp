// SPDX-License-Identifier: MIT
// Writes the generated Access fixtures into a folder (see JetFixtures.h).
#include "JetFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [BIG_ROWS]\n", argv[0]);
        return 2;
    }
    try {
        jetfix::writeAll(argv[1], argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
