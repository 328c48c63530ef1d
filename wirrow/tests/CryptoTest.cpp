#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "wirrow/Crypto.h"

using namespace talvo::wirrow;

namespace {

std::string hexBytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace

TEST(Crypto, DigestTextDropsTheLeadingZeroDigitOfEachByte) {
    // RFC 1321 test suite: MD5("") = d41d8cd98f00b204e9800998ecf8427e,
    // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72. The bytes 00, 04 and 09 give one digit each.
    EXPECT_EQ(md5HexText(""), "D41D8CD98F0B24E980998ECF8427E");
    EXPECT_EQ(md5HexText("abc"), "90150983CD24FB0D6963F7D28E17F72");
    // In pieces, as the message writer and checker digest key, text and key: the same digest,
    // also on a second thread with a context of its own.
    EXPECT_EQ(md5HexText({"a", "", "bc"}), "90150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(md5HexText({}), "D41D8CD98F0B24E980998ECF8427E");
    std::string onOtherThread;
    std::thread([&] { onOtherThread = md5HexText({"ab", "c"}); }).join();
    EXPECT_EQ(onOtherThread, "90150983CD24FB0D6963F7D28E17F72");
}

TEST(Crypto, AesMatchesThePublishedVectors) {
    // FIPS-197 appendix C.1 (one block; with a zero vector CBC equals the bare cipher).
    const std::string plain = hexBytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                                        0xcc, 0xdd, 0xee, 0xff});
    EXPECT_EQ(aesEncryptHex(plain, "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000"),
              "69C4E0D86A7B0430D8CDB78070B4C55A");
    // SP 800-38A F.2.1, CBC-AES128, first two blocks: the second block is chained on the first.
    const std::string two = hexBytes({0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11,
                                      0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c,
                                      0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51});
    EXPECT_EQ(aesEncryptHex(two, "2B7E151628AED2A6ABF7158809CF4F3C", "000102030405060708090A0B0C0D0E0F"),
              "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2");
    EXPECT_EQ(aesDecryptHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2",
                            "2B7E151628AED2A6ABF7158809CF4F3C", "000102030405060708090A0B0C0D0E0F"),
              two);
}

TEST(Crypto, PayloadsAreZeroPaddedToWholeBlocks) {
    const std::string key = "00112233445566778899AABBCCDDEEFF", vec = "0F0E0D0C0B0A09080706050403020100";
    struct Case { size_t plainLength; size_t hexLength; };
    for (const Case c : {Case{0, 0}, Case{1, 32}, Case{16, 32}, Case{17, 64}, Case{32, 64}}) {
        const std::string plain(c.plainLength, 'p');
        const std::string payload = aesEncryptHex(plain, key, vec);
        EXPECT_EQ(payload.size(), c.hexLength) << c.plainLength;
        EXPECT_EQ(payload.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(aesDecryptHex(payload, key, vec), plain);
    }
    EXPECT_EQ(aesDecryptHex("", key, vec), "");
    // The decrypted text ends at its first NUL byte; an odd last digit is ignored.
    const std::string payload = aesEncryptHex(std::string("ab\0cd", 5), key, vec);
    EXPECT_EQ(aesDecryptHex(payload, key, vec), "ab");
    EXPECT_EQ(aesDecryptHex(payload + "7", key, vec), "ab");
}

TEST(Crypto, KeyTextsArePaddedWithFAndCutAt32Characters) {
    const std::string plain = "some plain text";
    const std::string vec(32, '0');
    EXPECT_EQ(aesEncryptHex(plain, "", vec), aesEncryptHex(plain, std::string(32, 'F'), vec));
    EXPECT_EQ(aesEncryptHex(plain, "ABC", vec), aesEncryptHex(plain, "ABC" + std::string(29, 'F'), vec));
    EXPECT_EQ(aesEncryptHex(plain, std::string(32, '1') + "ZZZ", vec), aesEncryptHex(plain, std::string(32, '1'), vec));
    EXPECT_EQ(aesEncryptHex(plain, "abcdef", vec), aesEncryptHex(plain, "ABCDEF", vec));
}

TEST(Crypto, UnusableTextsGiveEmptyResults) {
    const std::string good(32, '1');
    EXPECT_EQ(aesEncryptHex("x", "G", good), "");
    EXPECT_EQ(aesEncryptHex("x", good, "not hex"), "");
    EXPECT_EQ(aesDecryptHex("00112233445566778899AABBCCDDEEFF", "G", good), "");
    EXPECT_EQ(aesDecryptHex("00112233445566778899AABBCCDDEEFF", good, "G"), "");
    EXPECT_EQ(aesDecryptHex("INCOMPLETE", good, good), "");
}

TEST(Crypto, RandomIdentifiersAreFreshHexadecimalTexts) {
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        const std::string id = randomHexId();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 50u);
}
