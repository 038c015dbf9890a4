// SPDX-License-Identifier: MIT
#include "JetCrypto.h"

#include "MdbFile.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace jet {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPage = 4096; // ACE pages, the only ones encrypted so
constexpr std::size_t kDescriptor = 0x299;
constexpr std::uint32_t kHeaderKey = 0x6b39dac7;

std::uint16_t u16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
void le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// Wiped whatever way the scope ends.
struct Scrub {
    void* data;
    std::size_t size;
    ~Scrub() { OPENSSL_cleanse(data, size); }
};
struct ScrubBytes {
    Bytes& bytes;
    ~ScrubBytes() {
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// The header after its obfuscation, in `h` (at least 0x18 + 128 bytes).
void decodeHeader(const std::uint8_t* page, Format format, std::uint8_t* h) {
    std::memcpy(h, page, 0x18 + 128);
    std::uint8_t key[4];
    le32(key, kHeaderKey);
    rc4(key, 4, h + 0x18, format == Format::Jet3 ? 126 : 128);
}

// The creation date's whole days, which Jet 4 and ACE XOR the password with.
std::uint32_t passwordMask(const std::uint8_t* h) {
    double created;
    std::memcpy(&created, h + 0x72, 8);
    return std::isfinite(created) && std::fabs(created) < 4e9 ? std::uint32_t(std::int64_t(created))
                                                              : 0;
}

[[noreturn]] void unreadable(const std::string& layout) {
    throw MdbError(MdbError::Kind::Encrypted,
                   "is encrypted with " + layout + ", which this reader cannot decrypt");
}

std::string version(const std::uint8_t* d) {
    return std::to_string(u16(d)) + "." + std::to_string(u16(d + 2));
}

const EVP_MD* hashNamed(const QString& name, const std::string& layout) {
    if (name == u"SHA512")
        return EVP_sha512();
    if (name == u"SHA384")
        return EVP_sha384();
    if (name == u"SHA256")
        return EVP_sha256();
    if (name == u"SHA1")
        return EVP_sha1();
    unreadable(layout + " with hash algorithm " + name.toStdString());
}

Bytes hashOf(const EVP_MD* md, std::initializer_list<std::pair<const void*, std::size_t>> parts) {
    Bytes out(std::size_t(EVP_MD_get_size(md)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (const auto& [data, size] : parts)
        ok = ok && EVP_DigestUpdate(ctx, data, size) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw MdbError(MdbError::Kind::Unreadable, "cannot be decrypted: the hash function failed");
    return out;
}

// Hash of salt and password as UTF-16LE, fed from the caller's buffer in
// small pieces so that no whole copy of the password is made.
Bytes saltedPasswordHash(const EVP_MD* md, const Bytes& salt, std::u16string_view password) {
    Bytes out(std::size_t(EVP_MD_get_size(md)));
    std::uint8_t piece[64];
    Scrub scrub{piece, sizeof piece};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
              EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1;
    for (std::size_t at = 0; ok && at < password.size();) {
        std::size_t n = 0;
        for (; n < sizeof piece / 2 && at < password.size(); ++n, ++at) {
            piece[2 * n] = std::uint8_t(password[at]);
            piece[2 * n + 1] = std::uint8_t(password[at] >> 8);
        }
        ok = EVP_DigestUpdate(ctx, piece, 2 * n) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw MdbError(MdbError::Kind::Unreadable, "cannot be decrypted: the hash function failed");
    return out;
}

// `bytes` cut or padded with 0x36 to `size`, as the Agile layout sizes keys
// and initialisation vectors.
Bytes sized(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0x36);
    return bytes;
}

const EVP_CIPHER* aesCbc(int keyBits) {
    switch (keyBits) {
    case 128:
        return EVP_aes_128_cbc();
    case 192:
        return EVP_aes_192_cbc();
    case 256:
        return EVP_aes_256_cbc();
    }
    return nullptr;
}

// AES-CBC without padding; `size` is a whole number of blocks.
void aesDecrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const std::uint8_t* in,
                std::size_t size, std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, out, &n, in, int(size)) == 1 &&
                    EVP_DecryptFinal_ex(ctx, out + n, &tail) == 1 && std::size_t(n + tail) == size;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw MdbError(MdbError::Kind::Unreadable, "cannot be decrypted: the cipher failed");
}

struct CipherParams {
    const EVP_MD* hash = nullptr;
    const EVP_CIPHER* cipher = nullptr;
    int keyBits = 0;
    std::size_t blockSize = 0;
    Bytes salt;
};

// One descriptor, parsed: which layout, and what deriving the keys takes.
struct Descriptor {
    enum class Kind { Agile, CryptoApiRc4 } kind = Kind::Agile;
    std::uint32_t pageKey = 0; // the header's key field, XORed with each page's number
    // Agile: the data's parameters, and those of the password's key encryptor.
    CipherParams data, key;
    int spinCount = 0;
    Bytes verifierInput, verifierHash, keyValue;
    // RC4 with CryptoAPI keys.
    Bytes salt, verifier;
    std::size_t keyBits = 128;
};

QByteArray attribute(const QXmlStreamReader& xml, const char* name) {
    return xml.attributes().value(QLatin1StringView(name)).toLatin1();
}

CipherParams cipherParams(const QXmlStreamReader& xml, const std::string& layout) {
    CipherParams p;
    const QString cipher = xml.attributes().value(QLatin1StringView("cipherAlgorithm")).toString();
    const QString chaining = xml.attributes().value(QLatin1StringView("cipherChaining")).toString();
    bool ok = false;
    p.keyBits = xml.attributes().value(QLatin1StringView("keyBits")).toInt(&ok);
    if (cipher != u"AES")
        unreadable(layout + " with cipher " + cipher.toStdString());
    if (chaining != u"ChainingModeCBC")
        unreadable(layout + " with chaining " + chaining.toStdString());
    p.cipher = aesCbc(p.keyBits);
    if (!ok || !p.cipher)
        unreadable(layout + " with an AES key of " + std::to_string(p.keyBits) + " bits");
    p.hash =
        hashNamed(xml.attributes().value(QLatin1StringView("hashAlgorithm")).toString(), layout);
    p.blockSize = std::size_t(xml.attributes().value(QLatin1StringView("blockSize")).toInt());
    const QByteArray salt = QByteArray::fromBase64(attribute(xml, "saltValue"));
    p.salt.assign(salt.begin(), salt.end());
    if (p.blockSize != 16 || p.salt.empty() ||
        xml.attributes().value(QLatin1StringView("hashSize")).toInt() != EVP_MD_get_size(p.hash))
        unreadable(layout + " with a damaged descriptor");
    return p;
}

Bytes base64(const QXmlStreamReader& xml, const char* name) {
    const QByteArray bytes = QByteArray::fromBase64(attribute(xml, name));
    return Bytes(bytes.begin(), bytes.end());
}

void parseAgile(const std::uint8_t* xmlBytes, std::size_t size, Descriptor& d) {
    const std::string layout = "Office Agile encryption";
    const QString passwordKey =
        QStringLiteral("http://schemas.microsoft.com/office/2006/keyEncryptor/password");
    QXmlStreamReader xml(
        QByteArray::fromRawData(reinterpret_cast<const char*>(xmlBytes), qsizetype(size)));
    bool keyData = false, passwordEncryptor = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"keyData") {
            d.data = cipherParams(xml, layout);
            keyData = true;
        } else if (xml.name() == u"encryptedKey" && xml.namespaceUri() == passwordKey) {
            d.key = cipherParams(xml, layout);
            d.spinCount = xml.attributes().value(QLatin1StringView("spinCount")).toInt();
            d.verifierInput = base64(xml, "encryptedVerifierHashInput");
            d.verifierHash = base64(xml, "encryptedVerifierHashValue");
            d.keyValue = base64(xml, "encryptedKeyValue");
            passwordEncryptor = true;
        }
    }
    if (xml.hasError())
        unreadable(layout + " with a damaged descriptor (" + xml.errorString().toStdString() + ")");
    if (!keyData)
        unreadable(layout + " with a damaged descriptor (it has no keyData)");
    if (!passwordEncryptor)
        unreadable(layout + " whose key is kept for a certificate, not a password");
    // Documented bounds; a larger count would hold the open for minutes.
    const auto whole = [&](const Bytes& b, std::size_t least) {
        return b.size() >= least && b.size() % d.key.blockSize == 0;
    };
    if (d.spinCount < 0 || d.spinCount > 10000000 || !whole(d.verifierInput, d.key.salt.size()) ||
        !whole(d.verifierHash, std::size_t(EVP_MD_get_size(d.key.hash))) ||
        !whole(d.keyValue, std::size_t(d.data.keyBits / 8)) || d.key.keyBits != d.data.keyBits)
        unreadable(layout + " with a damaged descriptor");
}

// RC4 CryptoAPI: a binary header and verifier. AES in this binary form is
// the Standard layout, which Access does not write; it is only named.
void parseBinary(const std::uint8_t* d0, std::size_t size, Descriptor& d) {
    const std::string layout = "Office encryption version " + version(d0);
    const auto need = [&](std::size_t bytes) {
        if (size < bytes)
            unreadable(layout + " with a damaged descriptor");
    };
    need(12);
    const std::uint32_t flags = u32(d0 + 4);
    const std::size_t headerSize = u32(d0 + 8);
    need(12 + 20);
    const std::uint8_t* h = d0 + 12;
    const std::uint32_t algorithm = u32(h + 8), hash = u32(h + 12);
    std::uint32_t keyBits = u32(h + 16);
    if (flags & 0x20)
        unreadable("Office Standard encryption (version " + version(d0) + ", AES)");
    if (!(flags & 0x04) || algorithm != 0x6801)
        unreadable(layout + " (algorithm 0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%04x", algorithm);
            return std::string(hex);
        }() + ")");
    if (hash != 0x8004 && hash != 0)
        unreadable("RC4 CryptoAPI encryption with a hash other than SHA-1");
    if (keyBits == 0)
        keyBits = 40;
    if (keyBits < 40 || keyBits > 128 || keyBits % 8 != 0)
        unreadable("RC4 CryptoAPI encryption with a key of " + std::to_string(keyBits) + " bits");
    if (headerSize > size)
        unreadable(layout + " with a damaged descriptor");
    const std::size_t v = 12 + headerSize;
    need(v + 4 + 16 + 16 + 4 + 20);
    if (u32(d0 + v) != 16 || u32(d0 + v + 36) != 20)
        unreadable("RC4 CryptoAPI encryption with a damaged verifier");
    d.kind = Descriptor::Kind::CryptoApiRc4;
    d.salt.assign(d0 + v + 4, d0 + v + 20);
    d.verifier.assign(d0 + v + 20, d0 + v + 36);
    d.verifierHash.assign(d0 + v + 40, d0 + v + 60);
    d.keyBits = keyBits;
}

Descriptor parse(const std::uint8_t* page, std::size_t size) {
    if (size < kDescriptor + 2 + 8)
        unreadable("a descriptor cut off");
    const std::size_t length = u16(page + kDescriptor);
    const std::uint8_t* d0 = page + kDescriptor + 2;
    if (length < 8 || kDescriptor + 2 + length > std::min(size, kPage))
        unreadable("a damaged descriptor");
    Descriptor d;
    std::uint8_t h[0x18 + 128];
    decodeHeader(page, Format::Ace, h);
    d.pageKey = u32(h + 0x3e);
    const std::uint16_t major = u16(d0), minor = u16(d0 + 2);
    if (major == 4 && minor == 4 && u32(d0 + 4) == 0x40)
        parseAgile(d0 + 8, length - 8, d);
    else if ((major == 2 || major == 3 || major == 4) && minor == 2)
        parseBinary(d0, length, d);
    else if ((major == 3 || major == 4) && minor == 3)
        unreadable("Office Extensible encryption (version " + version(d0) + ")");
    else
        unreadable("an encryption of unknown version " + version(d0));
    return d;
}

// Agile: the key made from the password for one purpose (`block` names it),
// after `spin` rounds of hashing.
Bytes agileKey(const CipherParams& p, const Bytes& spun, const std::uint8_t (&block)[8]) {
    return sized(hashOf(p.hash, {{spun.data(), spun.size()}, {block, 8}}),
                 std::size_t(p.keyBits / 8));
}

// The key that decrypts the pages, once the password is proven right by the
// descriptor's verifier; empty when it is wrong.
Bytes agilePageKey(const Descriptor& d, std::u16string_view password) {
    const CipherParams& k = d.key;
    Bytes spun = saltedPasswordHash(k.hash, k.salt, password);
    ScrubBytes scrubSpun{spun};
    for (int i = 0; i < d.spinCount; ++i) {
        std::uint8_t iterator[4];
        le32(iterator, std::uint32_t(i));
        Bytes next = hashOf(k.hash, {{iterator, 4}, {spun.data(), spun.size()}});
        OPENSSL_cleanse(spun.data(), spun.size());
        spun.swap(next);
    }
    static const std::uint8_t kVerifierInput[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
    static const std::uint8_t kVerifierHash[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
    static const std::uint8_t kKeyValue[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
    const Bytes iv = sized(k.salt, k.blockSize);
    Bytes a = agileKey(k, spun, kVerifierInput), b = agileKey(k, spun, kVerifierHash),
          c = agileKey(k, spun, kKeyValue);
    ScrubBytes scrubA{a}, scrubB{b}, scrubC{c};
    Bytes input(d.verifierInput.size()), hash(d.verifierHash.size()), key(d.keyValue.size());
    ScrubBytes scrubInput{input}, scrubHash{hash};
    aesDecrypt(k.cipher, a, iv, d.verifierInput.data(), input.size(), input.data());
    aesDecrypt(k.cipher, b, iv, d.verifierHash.data(), hash.size(), hash.data());
    const Bytes expected = hashOf(k.hash, {{input.data(), k.salt.size()}});
    if (CRYPTO_memcmp(expected.data(), hash.data(), expected.size()) != 0) {
        OPENSSL_cleanse(key.data(), key.size());
        return {};
    }
    aesDecrypt(k.cipher, c, iv, d.keyValue.data(), key.size(), key.data());
    key.resize(std::size_t(d.data.keyBits / 8));
    return key;
}

// RC4 CryptoAPI: the key of one block (here a page) from the password's hash.
Bytes cryptoApiKey(const Descriptor& d, const Bytes& base, std::uint32_t block) {
    std::uint8_t b[4];
    le32(b, block);
    Bytes key = hashOf(EVP_sha1(), {{base.data(), base.size()}, {b, 4}});
    // A 40-bit key is used as 128 bits, the rest zero.
    std::fill(key.begin() + std::ptrdiff_t(d.keyBits / 8), key.end(), 0);
    key.resize(d.keyBits == 40 ? 16 : d.keyBits / 8);
    return key;
}

bool readAll(int fd, std::uint8_t* out, std::size_t size, std::uint64_t at) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::pread(fd, out + got, size - got, off_t(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at) {
    for (std::size_t put = 0; put < size;) {
        const ssize_t n = ::pwrite(fd, data + put, size - put, off_t(at + put));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        put += std::size_t(n);
    }
    return true;
}

} // namespace

void rc4(const std::uint8_t* key, std::size_t keySize, std::uint8_t* data, std::size_t size) {
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = std::uint8_t(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[std::size_t(i) % keySize]) & 0xff;
        std::swap(s[i], s[j]);
    }
    for (std::size_t n = 0, i = 0, j = 0; n < size; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xff];
    }
    OPENSSL_cleanse(s, sizeof s);
}

bool hasEncryption(const std::uint8_t* page, std::size_t size) {
    if (size < kDescriptor + 2 || page[0x14] < 2)
        return false;
    std::uint8_t h[0x18 + 128];
    decodeHeader(page, Format::Ace, h);
    return u32(h + 0x3e) != 0 && u16(page + kDescriptor) != 0;
}

std::string encryptionProblem(const std::uint8_t* page, std::size_t size) {
    try {
        parse(page, size);
        return {};
    } catch (const MdbError& e) {
        return e.what();
    }
}

bool headerPasswordMatches(const std::uint8_t* page, std::size_t size, Format format,
                           std::u16string_view password) {
    if (size < 0x18 + 128 || password.size() > 20)
        return false;
    std::uint8_t h[0x18 + 128];
    Scrub scrub{h, sizeof h};
    decodeHeader(page, format, h);
    unsigned differ = 0;
    if (format == Format::Jet3) {
        // Code page 1252, whose Latin-1 characters are read here; any other cannot match.
        for (std::size_t i = 0; i < 20; ++i) {
            const char16_t c = i < password.size() ? password[i] : u'\0';
            differ |= (c > 0xff ? 0x100u : 0u) | unsigned(h[0x42 + i] ^ std::uint8_t(c));
        }
        return differ == 0;
    }
    const std::uint32_t mask = passwordMask(h);
    for (std::size_t i = 0; i < 40; ++i) {
        const char16_t c = i / 2 < password.size() ? password[i / 2] : u'\0';
        const std::uint8_t expected =
            std::uint8_t(c >> (8 * (i % 2))) ^ std::uint8_t(mask >> (8 * (i % 4)));
        differ |= unsigned(h[0x42 + i] ^ expected);
    }
    return differ == 0;
}

PlainImage::~PlainImage() {
    ::close(fd_);
    if (source_ >= 0)
        ::close(source_);
}

std::shared_ptr<const PlainImage> decryptPages(int fd, std::uint64_t size,
                                               std::u16string_view password) {
    Bytes page(kPage);
    ScrubBytes scrubPage{page};
    if (size < kPage || size % kPage != 0 || !readAll(fd, page.data(), kPage, 0))
        throw MdbError(MdbError::Kind::Truncated, "is truncated: it ends inside its first page");
    const Descriptor d = parse(page.data(), page.size());
    const std::string layout =
        d.kind == Descriptor::Kind::Agile ? "Office Agile encryption" : "RC4 CryptoAPI encryption";
    if (password.empty())
        throw MdbError(MdbError::Kind::Password,
                       "is encrypted with a password (" + layout + "), and none was given");
    // Agile: one AES key for every page; RC4: a key per page from this hash.
    Bytes key = d.kind == Descriptor::Kind::Agile
                    ? agilePageKey(d, password)
                    : saltedPasswordHash(EVP_sha1(), d.salt, password);
    ScrubBytes scrubKey{key};
    if (d.kind == Descriptor::Kind::CryptoApiRc4) {
        Bytes first = cryptoApiKey(d, key, 0);
        ScrubBytes scrubFirst{first};
        Bytes check = d.verifier;
        check.insert(check.end(), d.verifierHash.begin(), d.verifierHash.end());
        ScrubBytes scrubCheck{check};
        rc4(first.data(), first.size(), check.data(), check.size());
        const Bytes hash = hashOf(EVP_sha1(), {{check.data(), 16}});
        if (CRYPTO_memcmp(hash.data(), check.data() + 16, 20) != 0) {
            OPENSSL_cleanse(key.data(), key.size());
            key.clear();
        }
    }
    if (key.empty())
        throw MdbError(MdbError::Kind::Password,
                       "is encrypted with a password (" + layout + "), and the one given is wrong");

    const int image = ::memfd_create("tolvane-access", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (image < 0)
        throw MdbError(MdbError::Kind::Unreadable,
                       std::string("cannot be decrypted: no memory file: ") + std::strerror(errno));
    auto plain = std::make_shared<PlainImage>(image, ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    // Page 0 as a plain file has it: no key, no password, no descriptor.
    {
        std::uint8_t h[0x18 + 128];
        Scrub scrub{h, sizeof h};
        decodeHeader(page.data(), Format::Ace, h);
        const std::uint32_t mask = passwordMask(h);
        std::memset(h + 0x3e, 0, 4);
        for (int i = 0; i < 40; ++i)
            h[0x42 + i] = std::uint8_t(mask >> (8 * (i % 4)));
        std::uint8_t headerKey[4];
        le32(headerKey, kHeaderKey);
        rc4(headerKey, 4, h + 0x18, 128);
        std::memcpy(page.data(), h, sizeof h);
        std::memset(page.data() + kDescriptor, 0, kPage - kDescriptor);
    }
    bool ok = writeAll(image, page.data(), kPage, 0);
    Bytes plainPage(kPage);
    ScrubBytes scrubPlain{plainPage};
    for (std::uint64_t n = 1; ok && n < size / kPage; ++n) {
        if (!readAll(fd, page.data(), kPage, n * kPage))
            throw MdbError(MdbError::Kind::Unreadable,
                           "cannot be read: page " + std::to_string(n) + " is missing");
        const std::uint32_t block = std::uint32_t(n) ^ d.pageKey;
        if (d.kind == Descriptor::Kind::Agile) {
            std::uint8_t b[4];
            le32(b, block);
            const Bytes iv =
                sized(hashOf(d.data.hash, {{d.data.salt.data(), d.data.salt.size()}, {b, 4}}),
                      d.data.blockSize);
            aesDecrypt(d.data.cipher, key, iv, page.data(), kPage, plainPage.data());
        } else {
            Bytes pageKey = cryptoApiKey(d, key, block);
            ScrubBytes scrubPageKey{pageKey};
            std::memcpy(plainPage.data(), page.data(), kPage);
            rc4(pageKey.data(), pageKey.size(), plainPage.data(), kPage);
        }
        ok = writeAll(image, plainPage.data(), kPage, n * kPage);
    }
    if (!ok)
        throw MdbError(MdbError::Kind::Unreadable,
                       std::string("cannot be decrypted: the memory file cannot take it: ") +
                           std::strerror(errno));
    // Read-only from here on, whoever else holds a descriptor of it.
    if (::fcntl(image, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        throw MdbError(MdbError::Kind::Unreadable,
                       std::string("cannot be decrypted: the memory file cannot be sealed: ") +
                           std::strerror(errno));
    return plain;
}

} // namespace jet
