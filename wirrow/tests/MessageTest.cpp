#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <ctime>
#include <optional>

#include "wirrow/Crypto.h"
#include "wirrow/Message.h"
#include "wirrow/Settings.h"
#include "wirrow/tests/WirrowTestEnvironment.h"

using namespace talvo::wirrow;
using Result = MessageParser::Result;

namespace {

const std::string kKey = "00112233445566778899AABBCCDDEEFF";
const std::string kVector = "F0E1D2C3B4A5968778695A4B3C2D1E0F";

// The "Timestamp:" value of a written text, checked to lie within [before, after].
std::string timestampOf(const std::string& text, int32_t before, int32_t after) {
    const size_t at = text.find("Timestamp:");
    EXPECT_NE(at, std::string::npos);
    const std::string value = text.substr(at + 10, text.find('\n', at) - at - 10);
    const int32_t t = boost::lexical_cast<int32_t>(value);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    return value;
}

int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

Message sample(const std::string& version) {
    Message m;
    m.version = version;
    m.target = "a";
    m.sender = "b";
    m.serialNumber = 7;
    m.body = "hi";
    return m;
}

}  // namespace

class MessageTest : public wirrow_test::WirrowTest {
protected:
    void SetUp() override {
        WirrowTest::SetUp();
        settings = std::make_unique<Settings>();
        settings->setErrorLog([this](const std::string& s, const std::string& t) { errors += s + ": " + t + "\n"; });
    }
    std::unique_ptr<Settings> settings;
    std::string errors;
};

TEST_F(MessageTest, PlainFormOfTheWorkedExample) {
    Message m = sample("2.05");
    std::string plain;
    const int32_t before = now();
    ASSERT_TRUE(m.writePlain(plain));
    const std::string ts = timestampOf(plain, before, now());
    EXPECT_EQ(plain, "@CT>Version:2.05\nTarget:a\nSender:b\nTimestamp:" + ts +
                         "\nSerial-Number:7\nContent-Length:2\n\nhi");
}

TEST_F(MessageTest, PlainFormWithEveryOptionalHeader) {
    Message m = sample("3.0");
    m.timeout = -1;  // written as an unsigned number
    m.type = "Result";
    m.responseRequest = "Error";
    m.customHeaders = {{"Zeta", "z"}, {"Alpha", "a:b"}};
    std::string plain;
    const int32_t before = now();
    ASSERT_TRUE(m.writePlain(plain));
    const std::string ts = timestampOf(plain, before, now());
    EXPECT_EQ(plain, "@CT>Version:3.0\nTarget:a\nSender:b\nTimeout:4294967295\nType:Result\nResponse-Request:Error\n"
                     "@HDR>Alpha:a:b\n@HDR>Zeta:z\nTimestamp:" + ts + "\nSerial-Number:7\nContent-Length:2\n\nhi");
}

TEST_F(MessageTest, WritingNeedsTargetAndSender) {
    for (auto blank : {&Message::target, &Message::sender}) {
        Message m = sample("2.05");
        (m.*blank).clear();
        std::string out = "old";
        EXPECT_FALSE(m.writePlain(out));
        EXPECT_EQ(out, "");
        out = "old";
        EXPECT_FALSE(m.write(*settings, out, &kKey, &kKey));
        EXPECT_EQ(out, "");
    }
}

TEST_F(MessageTest, Version205CarriesTheDigestLine) {
    Message m = sample("2.05");
    std::string wire;
    const int32_t before = now();
    ASSERT_TRUE(m.write(*settings, wire, &kKey, &kKey));
    const std::string ts = timestampOf(wire, before, now());
    const std::string plain = "@CT>Version:2.05\nTarget:a\nSender:b\nTimestamp:" + ts +
                              "\nSerial-Number:7\nContent-Length:2\n\nhi";
    const std::string digest = md5HexText(kKey + "+" + plain + "+" + kKey);
    EXPECT_EQ(wire, "@CT>MD5:" + digest + "\n" + plain + std::string(1, '\0'));

    Message back;
    ASSERT_TRUE(back.read("", "", wire));
    EXPECT_EQ(back.digest, digest);
    EXPECT_EQ(back.version, "2.05");
    EXPECT_EQ(back.target, "a");
    EXPECT_EQ(back.sender, "b");
    EXPECT_EQ(back.serialNumber, 7u);
    EXPECT_EQ(back.timestamp, boost::lexical_cast<int32_t>(ts));
    EXPECT_EQ(back.body, "hi");
    EXPECT_EQ(back.contentLength, 2u);
}

TEST_F(MessageTest, Version205WithoutKeyHasNoDigestLine) {
    settings->useSettingsFile = false;  // keeps the empty key: defaults are not applied
    Message m = sample("2.05");
    std::string wire;
    ASSERT_TRUE(m.write(*settings, wire));
    EXPECT_EQ(wire.rfind("@CT>Version:2.05\n", 0), 0u);
}

TEST_F(MessageTest, Version30RoundTripsThroughTheSettingsKeys) {
    Message m = sample("3.0");
    m.type = "Command";
    m.customHeaders["X-Thing"] = "value";
    m.serialNumber = 0;
    std::string wire;
    ASSERT_TRUE(m.write(*settings, wire));
    EXPECT_EQ(m.serialNumber, 1u);  // assigned from the settings' counter

    // The outer lines, then the payload: the plain form encrypted with MD5 and WIRROW.
    const std::string prefix = "@CT>Version:3.0\nTarget:a\nSender:b\nSerial-Number:1\n@CT>AES-Length:";
    ASSERT_EQ(wire.rfind(prefix, 0), 0u);
    ASSERT_EQ(wire.back(), '\0');
    const size_t aes = wire.find("\n@CT>AES:");
    const uint32_t length = boost::lexical_cast<uint32_t>(wire.substr(prefix.size(), aes - prefix.size()));
    const std::string payload = wire.substr(aes + 9, wire.size() - aes - 9 - 2);
    EXPECT_EQ(payload.size(), length);
    EXPECT_EQ(wire.substr(wire.size() - 2), std::string("\n\0", 2));
    const std::string plain = aesDecryptHex(payload, settings->key, settings->vector);
    EXPECT_EQ(plain.rfind("@CT>Version:3.0\nTarget:a\nSender:b\nType:Command\n@HDR>X-Thing:value\nTimestamp:", 0), 0u);

    Message back;
    ASSERT_TRUE(back.read(*settings, wire));
    EXPECT_EQ(back.target, "a");
    EXPECT_EQ(back.sender, "b");
    EXPECT_EQ(back.type, "Command");
    EXPECT_EQ(back.customHeaders, (std::map<std::string, std::string>{{"X-Thing", "value"}}));
    EXPECT_EQ(back.serialNumber, 1u);
    EXPECT_EQ(back.body, "hi");

    // The next message gets the next number; a numbered message keeps its own.
    Message second = sample("3.0");
    second.serialNumber = 0;
    ASSERT_TRUE(second.write(*settings, wire));
    EXPECT_EQ(second.serialNumber, 2u);
    ASSERT_TRUE(second.write(*settings, wire));
    EXPECT_EQ(second.serialNumber, 2u);
}

TEST_F(MessageTest, Version30ReadFromAHandWrittenText) {
    // The inner plain text names another target: the outer "Target" line wins.
    const std::string inner =
        "@CT>Version:3.0\nTarget:inner\nSender:app-1.0\nType:Result\nTimestamp:5\nSerial-Number:9\nContent-Length:2\n\nok";
    const std::string payload = aesEncryptHex(inner, kKey, kVector);
    ASSERT_EQ(payload.size(), 7u * 32u);  // 104 bytes of plain text: 7 blocks
    const std::string wire = "@CT>Version:3.0\nTarget:outer\nSender:app-1.0\nSerial-Number:9\n@CT>AES-Length:" +
                             std::to_string(payload.size()) + "\n@CT>AES:" + payload + "\n" + std::string(1, '\0');
    Message m;
    ASSERT_TRUE(m.read(kKey, kVector, wire));
    EXPECT_EQ(m.target, "outer");
    EXPECT_EQ(m.sender, "app-1.0");
    EXPECT_EQ(m.type, "Result");
    EXPECT_EQ(m.timestamp, 5);
    EXPECT_EQ(m.serialNumber, 9u);
    EXPECT_EQ(m.body, "ok");
    EXPECT_TRUE(m.customHeaders.empty());
}

TEST_F(MessageTest, Version30WithoutKeysIsForwardedUnchanged) {
    Message original = sample("3.0");
    std::string wire;
    ASSERT_TRUE(original.write(*settings, wire, &kKey, &kKey));
    Message kept;
    ASSERT_TRUE(kept.read("", "", wire));
    ASSERT_EQ(kept.customHeaders.count("@CT>AES"), 1u);
    EXPECT_EQ(kept.body, "");
    std::string again;
    ASSERT_TRUE(kept.write(*settings, again));
    EXPECT_EQ(again, wire);
}

TEST_F(MessageTest, EmptyKeyEncryptsWithTheFallbackSetting) {
    settings->useSettingsFile = false;
    Message m = sample("3.0");
    std::string wire;
    ASSERT_TRUE(m.write(*settings, wire));
    Message back;
    // The default fallback equals the all-F key the empty text stood for.
    ASSERT_TRUE(back.read(Settings::kDefaultFallbackKey, Settings::kDefaultFallbackKey, wire));
    EXPECT_EQ(back.body, "hi");

    settings->fallbackKey = kKey;
    m.serialNumber = 3;
    ASSERT_TRUE(m.write(*settings, wire));
    ASSERT_TRUE(back.read(kKey, kKey, wire));
    EXPECT_EQ(back.serialNumber, 3u);
}

TEST_F(MessageTest, UnknownVersionAndUnusableKeysAreRefusedWithAnError) {
    Message m = sample("2.1");
    std::string wire = "old";
    EXPECT_FALSE(m.write(*settings, wire, &kKey, &kKey));
    EXPECT_EQ(wire, "");
    EXPECT_NE(errors.find("unknown protocol version \"2.1\""), std::string::npos);

    errors.clear();
    Message e = sample("3.0");
    const std::string bad = "not hexadecimal";
    EXPECT_FALSE(e.write(*settings, wire, &bad, &bad));
    EXPECT_EQ(wire, "");
    EXPECT_NE(errors.find("cannot encrypt"), std::string::npos);
}

TEST_F(MessageTest, ReaderEdgeCases) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
        std::string target, body;
    };
    const std::string head = "Target:t\nSender:s\n";
    const Case cases[] = {
        {"Content-Length 0 completes at the empty line", head + "Content-Length:0\n\n", true, "t", ""},
        {"a missing Content-Length counts as 0", head + "\nignored", true, "t", ""},
        {"a body shorter than announced ends at the NUL", head + "Content-Length:10\n\nabc" + std::string(1, '\0'),
         true, "t", "abc"},
        {"a text that ends inside the body is rejected", head + "Content-Length:10\n\nabc", false, "t", "abc"},
        {"a text without the blank line is rejected", head, false, "t", ""},
        {"a NUL ends the header part", "Target:t\nSender:s\nType:x" + std::string(1, '\0') + "Type:y\n", true, "t", ""},
        {"no sender", "Target:t\n\n", false, "t", ""},
        {"a leading NUL ends the message before and is stepped over", std::string(2, '\0') + head + "\n", true, "t",
         ""},
        {"blanks and CRs belong to values", "Target: t\r\nSender:s\n\n", true, " t\r", ""},
        {"later colons belong to the value", "Target:a:b\nSender:s\n\n", true, "a:b", ""},
        {"a line without a colon ends the headers", head + "garbage\nType:x\n", true, "t", ""},
        {"the last of a repeated known header wins", "Target:t1\nTarget:t2\nSender:s\n\n", true, "t2", ""},
    };
    for (const auto& c : cases) {
        Message m;
        EXPECT_EQ(m.read("", "", c.text), c.accepted) << c.what;
        EXPECT_EQ(m.target, c.target) << c.what;
        EXPECT_EQ(m.body, c.body) << c.what;
    }
}

TEST_F(MessageTest, HeaderNamesMatchByPrefixAndTheMark) {
    Message m;
    ASSERT_TRUE(m.read("", "",
                       "Target:t\nSender:s\nSender-ID:ignored\nTypeOf:x\n@HDR>Target:custom\nX-One:1\nX-One:2\n"
                       "Timestamp: 12\nTimeout:-5\nResponse-Request:Result\n@CT>Digest:D\n\n"));
    EXPECT_EQ(m.target, "t");
    EXPECT_EQ(m.sender, "s");
    EXPECT_EQ(m.type, "x");
    EXPECT_EQ(m.timestamp, 12);
    EXPECT_EQ(m.timeout, -5);
    EXPECT_EQ(m.responseRequest, "Result");
    EXPECT_EQ(m.digest, "D");
    EXPECT_EQ(m.customHeaders, (std::map<std::string, std::string>{{"Target", "custom"}, {"X-One", "1"}}));
}

TEST_F(MessageTest, NumbersThatAreNotNumbersRaiseTheConversionError) {
    for (const char* line : {"Timeout: 5\n", "Content-Length:5 \n", "Serial-Number:x\n", "Timestamp:  5\n"}) {
        Message m;
        EXPECT_THROW(m.read("", "", std::string("Target:t\nSender:s\n") + line + "\n"), boost::bad_lexical_cast)
            << line;
    }
}

// One rule for both length headers: a decimal number of at most kMaxMessageBytes is a length;
// every other value, not a number or a number past the limit, is refused the same way.
TEST(MessageLength, OnlyDecimalNumbersWithinTheLimitAreLengths) {
    struct Case {
        std::string value;
        std::optional<uint32_t> length;  // nothing: refused
    };
    const Case cases[] = {
        {"0", 0u},          {"4", 4u},           {"0004", 4u},       {"16777216", 16777216u},
        {"", {}},           {"1e3", {}},         {"99999999999", {}}, {"-1", {}},
        {"2147483648", {}}, {"4294967295", {}},  {"16777217", {}},   {" 4", {}},
        {"4 ", {}},         {"+4", {}},          {"0x4", {}},        {"4\r", {}},
    };
    for (const char* header : {"Content-Length", "@CT>AES-Length"}) {
        for (const auto& c : cases) {
            const std::string what = std::string(header) + ":" + c.value;
            const std::string text = "@CT>Version:3.0\nTarget:t\nSender:s\n" + what + "\n\n" + std::string(1, '\0');
            Message m;
            if (c.length) {
                EXPECT_NO_THROW(m.read("", "", text)) << what;
                EXPECT_EQ(m.contentLength, *c.length) << what;
            } else {
                EXPECT_THROW(m.read("", "", text), MessageTooLarge) << what;
            }
        }
    }
    // Callers that end a connection on the reader's conversion error end it for these too.
    EXPECT_THROW(readLength("1e3"), boost::bad_lexical_cast);
}

TEST_F(MessageTest, ShortContentLengthLeavesTheRestForTheNextMessage) {
    const std::string stream = "Target:t\nSender:s\nContent-Length:2\n\nabTarget:u\nSender:v\n\n";
    Message m;
    MessageParser parser(kKey, kVector);
    auto [result, stop] = parser.parse(m, stream.data(), stream.data() + stream.size());
    ASSERT_EQ(result, Result::Complete);
    EXPECT_EQ(m.body, "ab");
    EXPECT_EQ(std::string(stop), "Target:u\nSender:v\n\n");
    EXPECT_EQ(parser.consumed, stream.size() - std::string(stop).size());
    std::tie(result, stop) = parser.parse(m, stop, stream.data() + stream.size());
    ASSERT_EQ(result, Result::Complete);
    EXPECT_EQ(m.target, "u");
    EXPECT_EQ(m.sender, "v");
}

TEST_F(MessageTest, MessagesMayArriveInAnyPieces) {
    Message original = sample("3.0");
    std::string wire;
    ASSERT_TRUE(original.write(*settings, wire, &kKey, &kKey));
    for (size_t piece : {size_t(1), size_t(3), size_t(64)}) {
        Message m;
        MessageParser parser(kKey, kKey);
        Result result = Result::NeedMore;
        for (size_t at = 0; at < wire.size() && result == Result::NeedMore; at += piece) {
            const char* first = wire.data() + at;
            result = parser.parse(m, first, wire.data() + std::min(wire.size(), at + piece)).first;
        }
        ASSERT_EQ(result, Result::Complete) << piece;
        EXPECT_EQ(m.body, "hi");
        EXPECT_EQ(m.target, "a");
    }
    Message m;
    MessageParser parser(kKey, kKey);
    EXPECT_EQ(parser.parse(m, wire.data(), wire.data()).first, Result::Complete);  // an empty range resets
    EXPECT_EQ(parser.state, MessageParser::State::Start);
}

// Reading a range takes runs of bytes at once; feeding the same bytes one at a time to consume
// is the reference. A stream of messages that stop in every state: bodies cut by a NUL or by
// their length, custom headers, an encrypted payload, a payload cut short, headers without a
// colon, NULs between messages.
TEST_F(MessageTest, ReadingARangeGivesWhatFeedingEachByteGives) {
    Message encrypted = sample("3.0");
    encrypted.body = std::string(300, 'e');
    std::string wire3;
    ASSERT_TRUE(encrypted.write(*settings, wire3, &kKey, &kKey));
    const std::string nul(1, '\0');
    const std::string stream = "@CT>Version:2.05\nTarget:t\nSender:s\n@HDR>X-Mark:a>b\nContent-Length:12\n\nbody>with:col\n" +
                               nul + nul + "Target:u\nSender:v\nContent-Length:40\n\nshort" + nul + wire3 +
                               "@CT>Version:3.0\nTarget:w\nSender:x\n@CT>AES-Length:64\n@CT>AES:ABCD\nTarget:y\n" +
                               "Sender:z\ngarbage\nType:q\n\n" + "Target:n\nSender:m\nContent-Length:3\n\nabcdef";
    struct Seen {
        size_t end;
        std::string target, sender, type, version, body, digest;
        std::map<std::string, std::string> custom;
        uint32_t contentLength;
        bool rejected;
        bool operator==(const Seen&) const = default;
    };
    auto seen = [](size_t end, const Message& m) {
        return Seen{end, m.target, m.sender, m.type, m.version, m.body, m.digest, m.customHeaders, m.contentLength,
                    m.rejected};
    };
    std::vector<Seen> expected, got;
    {
        Message m;
        MessageParser parser(kKey, kKey);
        for (size_t i = 0; i < stream.size(); ++i)
            if (parser.consume(m, static_cast<unsigned char>(stream[i])) == Result::Complete) expected.push_back(seen(i + 1, m));
    }
    for (size_t piece : {size_t(1), size_t(7), size_t(100), stream.size()}) {
        got.clear();
        Message m;
        MessageParser parser(kKey, kKey);
        for (size_t at = 0; at < stream.size();) {
            const char* const end = stream.data() + std::min(stream.size(), (at / piece + 1) * piece);
            const auto [result, stop] = parser.parse(m, stream.data() + at, end);
            EXPECT_EQ(parser.consumed, size_t(stop - (stream.data() + at)));
            at = stop - stream.data();
            if (result == Result::Complete) got.push_back(seen(at, m));
        }
        ASSERT_EQ(got.size(), expected.size()) << piece;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "piece " << piece << ", message " << i;
    }
    EXPECT_GE(expected.size(), 6u);
}

TEST_F(MessageTest, PayloadOfTheWrongLengthIsRejected) {
    const std::string payload = aesEncryptHex("Target:x\nSender:y\n\n", kKey, kKey);
    const std::string wire = "@CT>Version:3.0\nTarget:t\nSender:s\n@CT>AES-Length:" +
                             std::to_string(payload.size() + 4) + "\n@CT>AES:" + payload + "\n" + std::string(1, '\0');
    Message withoutKeys;
    EXPECT_FALSE(withoutKeys.read("", "", wire));
    EXPECT_EQ(withoutKeys.digest, "REJECTED");
    EXPECT_EQ(withoutKeys.customHeaders["@CT>AES"], "INCOMPLETE");
    // The outer names stay, so the rejection can be answered.
    Message withKeys;
    EXPECT_FALSE(withKeys.read(kKey, kKey, wire));
    EXPECT_EQ(withKeys.target, "t");
    EXPECT_EQ(withKeys.sender, "s");
    EXPECT_TRUE(withKeys.rejected);
}

TEST_F(MessageTest, PayloadThatDoesNotDecryptIsRejectedUnderItsOuterNames) {
    const std::string otherKey = "0123456789ABCDEF0123456789ABCDEF";
    const std::string foreign = aesEncryptHex("@CT>Version:3.0\nTarget:x\nSender:inner\n\n", otherKey, otherKey);
    for (const std::string& payload : {std::string("WXYZ"), foreign}) {
        const std::string wire = "@CT>Version:3.0\nTarget:t\nSender:s\nSerial-Number:4711\n@CT>AES-Length:" +
                                 std::to_string(payload.size()) + "\n@CT>AES:" + payload + "\n" + std::string(1, '\0');
        Message m;
        EXPECT_FALSE(m.read(kKey, kKey, wire)) << payload;
        EXPECT_TRUE(m.rejected);
        EXPECT_EQ(m.target, "t");
        EXPECT_EQ(m.sender, "s");
        EXPECT_EQ(m.serialNumber, 4711u);  // the rejection answers it under the sender's own number
        EXPECT_EQ(m.body, "");
    }
}

TEST_F(MessageTest, PolicyFileRequestBecomesAMessageToTheServer) {
    Message m;
    ASSERT_TRUE(m.read("", "", std::string("<policy-file-request/>") + '\0'));
    EXPECT_EQ(m.target, "wirrow-2.0");
    EXPECT_EQ(m.sender, "html:anonymous-1.0");
    EXPECT_EQ(m.type, "Wirrow");
    EXPECT_EQ(m.responseRequest, "Result");
    EXPECT_EQ(m.body, "POLICYFILEREQUEST");
}
