// SPDX-License-Identifier: MIT
// jetcheck [-v] [--password TEXT] FILE...: the structural check of each file,
// one finding a line. Exit 0 when every file holds together, 1 when one does
// not, 2 when one cannot be read. Encrypted pages are decrypted first with the
// reader's decryption, which is no part of what is checked.
#include "JetCheck.h"
#include "JetCrypto.h"
#include "MdbFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::uint8_t> readAll(int fd) {
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, off_t(data.size()))) != 0;) {
        if (n < 0)
            throw std::runtime_error(std::strerror(errno));
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

} // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    std::u16string password;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-v") {
            verbose = true;
        } else if (a == "--password" && i + 1 < argc) {
            for (const char* c = argv[++i]; *c; ++c)
                password += char16_t(static_cast<unsigned char>(*c));
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "usage: jetcheck [-v] [--password TEXT] FILE...\n");
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: jetcheck [-v] [--password TEXT] FILE...\n");
        return 2;
    }
    int status = 0;
    for (const std::string& file : files) {
        try {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                throw std::runtime_error(std::strerror(errno));
            std::vector<std::uint8_t> data = readAll(fd);
            if (jet::hasEncryption(data.data(), data.size())) {
                auto image = jet::decryptPages(fd, data.size(), password);
                data = readAll(image->descriptor());
            }
            ::close(fd);
            const jetcheck::Report r = jetcheck::check(data);
            for (const jetcheck::Finding& f : r.errors)
                std::printf("%s: %s\n", file.c_str(), jetcheck::describe(f).c_str());
            if (verbose) {
                for (const jetcheck::Finding& f : r.notes)
                    std::printf("%s: note: %s\n", file.c_str(), jetcheck::describe(f).c_str());
                int kinds[3] = {};
                for (const jetcheck::LongValue& v : r.longValues)
                    ++kinds[std::min(v.pieces, 2)];
                std::printf("%s: %u pages, %u data pages, %zu tables, %u rows, long values: %d "
                            "inline, %d on one page, %d chained\n",
                            file.c_str(), r.pages, r.dataPages, r.tables.size(), r.rows, kinds[0],
                            kinds[1], kinds[2]);
            }
            if (!r.errors.empty() && status == 0)
                status = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
            status = 2;
        }
    }
    return status;
}
