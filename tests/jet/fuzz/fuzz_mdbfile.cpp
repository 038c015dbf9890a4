// SPDX-License-Identifier: MIT
// libFuzzer target: an Access file from memory, every table opened, rows read
// forward, back and past the end. Only MdbError may come out.
#include "MdbFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        jet::MdbFile file(data, size);
        for (const std::string& name : file.tables()) {
            try {
                auto table = file.table(name);
                jet::Row row;
                std::uint64_t i = 0;
                while (i < 64 && table->read(i, row))
                    ++i;
                const std::uint64_t n = table->count();
                if (n > 0)
                    table->read(n - 1, row);
                table->read(0, row);
            } catch (const jet::MdbError&) {
            }
        }
    } catch (const jet::MdbError&) {
    }
    return 0;
}
