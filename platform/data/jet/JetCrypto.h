// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// What keeps an Access file from being read without its password: the
// database password its header holds (Jet 3, Jet 4, ACE), and the encryption
// of every page that ACE files carry instead (a descriptor after the header,
// the layouts Office documents use: Agile, and RC4 with CryptoAPI keys).
// Plain C++ like MdbFile.h; the password is only ever read from the caller's
// buffer, and every key made from it is wiped once used.
namespace jet {

enum class Format;

// RC4, as the header's obfuscation and the CryptoAPI layout use it. By hand:
// OpenSSL 3 keeps RC4 only in its legacy provider, which need not be there.
void rc4(const std::uint8_t* key, std::size_t keySize, std::uint8_t* data, std::size_t size);

// Whether page 0 carries an encryption descriptor (an ACE header with its
// key field set, and a descriptor at 0x299, where the files Access wrote
// have it). `page` holds `size` bytes of page 0 as stored.
bool hasEncryption(const std::uint8_t* page, std::size_t size);
// Why this reader cannot decrypt the pages that descriptor describes, naming
// its layout ("Office Standard encryption (version 4.2, AES)", "Agile
// encryption with cipher DES"); empty when it can.
std::string encryptionProblem(const std::uint8_t* page, std::size_t size);

// Whether `password` is the database password the header holds: Jet 3 keeps
// it as code page 1252 text, Jet 4 and ACE as UTF-16 XORed with a mask made
// from the creation date. `page` is page 0 as stored.
bool headerPasswordMatches(const std::uint8_t* page, std::size_t size, Format format,
                           std::u16string_view password);

// An anonymous memory file (memfd_create) holding a decrypted database:
// sealed against writing, never on a disk, closed with the last owner. The
// file it came from stays open beside it, so that which file was opened can
// still be told by its descriptors.
class PlainImage {
  public:
    PlainImage(int fd, int source) : fd_(fd), source_(source) {}
    ~PlainImage();
    PlainImage(const PlainImage&) = delete;
    PlainImage& operator=(const PlainImage&) = delete;
    int descriptor() const { return fd_; }

  private:
    int fd_;
    int source_;
};

// Decrypts the `size` bytes of the file open on `fd` into a PlainImage whose
// header says no more of a password or an encryption, so that libmdb reads it
// as any other file. Throws MdbError when the layout cannot be read, when no
// password is given or when it is the wrong one.
std::shared_ptr<const PlainImage> decryptPages(int fd, std::uint64_t size,
                                               std::u16string_view password);

} // namespace jet
