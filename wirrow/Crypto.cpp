#include "wirrow/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace talvo::wirrow {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One CBC pass over whole blocks, without padding of OpenSSL's own.
bool cbc(bool encrypt, const unsigned char key[16], const unsigned char iv[16],
         const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    out.assign(in.size() + 16, 0);
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return false;
    out.resize(static_cast<size_t>(n + tail));
    return true;
}

}  // namespace

std::string randomHexId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    std::string id;
    for (unsigned char b : bytes) {
        id.push_back(kHexDigits[b >> 4]);
        id.push_back(kHexDigits[b & 15]);
    }
    return id;
}

std::string md5HexText(const std::string& bytes) { return md5HexText({std::string_view(bytes)}); }

std::string md5HexText(std::initializer_list<std::string_view> pieces) {
    // The algorithm is looked up once per process and each thread keeps one digest context:
    // both would otherwise be made anew for every message.
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md5 || !ctx || EVP_DigestInit_ex2(ctx.get(), md5, nullptr) != 1) return {};
    for (const std::string_view piece : pieces)
        if (EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) != 1) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    // Written into a buffer and made a text once: this runs twice for every message routed.
    char text[80];
    size_t size = 0;
    for (unsigned int i = 0; i < length && i < 40; ++i) {
        if (digest[i] >> 4) text[size++] = kHexDigits[digest[i] >> 4];
        text[size++] = kHexDigits[digest[i] & 15];
    }
    return std::string(text, size);
}

bool keyBytes(const std::string& text, unsigned char out[16]) {
    std::string padded = text.substr(0, 32);
    padded.append(32 - padded.size(), 'F');
    for (int i = 0; i < 16; ++i) {
        int hi = hexValue(padded[2 * i]), lo = hexValue(padded[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

std::string aesEncryptHex(const std::string& plain, const std::string& key, const std::string& vector) {
    unsigned char k[16], iv[16];
    if (!keyBytes(key, k)) return {};
    if (!keyBytes(vector, iv)) {
        std::fprintf(stderr, "cipherInit error %d\n", -7);
        return {};
    }
    if (plain.empty()) return {};
    std::vector<unsigned char> in(plain.begin(), plain.end());
    in.resize((in.size() + 15) / 16 * 16, 0);
    std::vector<unsigned char> out;
    if (!cbc(true, k, iv, in, out)) return {};
    std::string hex;
    hex.reserve(out.size() * 2);
    for (unsigned char b : out) {
        hex.push_back(kHexDigits[b >> 4]);
        hex.push_back(kHexDigits[b & 15]);
    }
    return hex;
}

std::string aesDecryptHex(const std::string& payload, const std::string& key, const std::string& vector) {
    unsigned char k[16], iv[16];
    if (!keyBytes(key, k) || !keyBytes(vector, iv)) return {};
    std::vector<unsigned char> in;
    in.reserve(payload.size() / 2 + 16);
    for (size_t i = 0; i + 1 < payload.size(); i += 2) {
        int hi = hexValue(payload[i]), lo = hexValue(payload[i + 1]);
        if (hi < 0 || lo < 0) return {};
        in.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    if (in.empty()) return {};
    in.resize((in.size() + 15) / 16 * 16, 0);
    std::vector<unsigned char> out;
    if (!cbc(false, k, iv, in, out)) return {};
    std::string plain;
    for (unsigned char b : out) {
        if (b == 0) break;
        plain.push_back(static_cast<char>(b));
    }
    return plain;
}

}  // namespace talvo::wirrow
