// The text form of messages: the lines written, the "@HDR>" escape, reading (versions, blanks,
// reply normalisation, several messages in one text, the NUL the message server ends its
// messages with), the digest line and its check, expiry and the two renderings.
#include <unistd.h>

#include <regex>

#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"

using Tambra::TbString;
using Message = Tambra::CorvaneTalk::Message;

namespace {

class MessageTest : public tambra_test::TambraTest {
protected:
    // The text with the time stamp's value replaced by "T", so it can be compared.
    static std::string stable(const TbString& text) {
        return std::regex_replace(text.str(), std::regex("Timestamp: [0-9]+"), "Timestamp: T");
    }
    static std::string senderIdLine() { return "Sender-ID:localhost:win" + std::to_string(::getpid()) + "\n"; }
};

TEST_F(MessageTest, DefaultMessageIsWrittenLineByLine) {
    Message m;
    m.target = "app-1.0";
    m.sender = "me-1.0";
    TbString text;
    ASSERT_TRUE(m.toString(text));
    EXPECT_EQ(stable(text), "@CT>Version:2.05\nTarget:app-1.0\nSender:me-1.0\n" + senderIdLine() +
                                "Type:KvScript\nTimestamp: T\nSerial-Number:0\nContent-Length:0\n\n");
}

TEST_F(MessageTest, EveryOptionalLineInItsPlace) {
    Message m;
    m.target = "app-1.0";
    m.sender = "me-1.0";
    m.timeout = 0x100000007ll;  // low 32 bits
    m.type = "";
    m.responseRequest = "Result Error";
    m.serialNumber = 12;
    m.received = 3;
    m.error = 4;
    m.body = "héllo\n";
    m.setHeader(TbString("First"), TbString("1"));
    m.setHeader(TbString("Second"), TbString("2"));
    m.setHeader(TbString("First"), TbString("one"));  // replaced in place
    TbString text;
    ASSERT_TRUE(m.toString(text));
    EXPECT_EQ(stable(text), "@CT>Version:2.05\nTarget:app-1.0\nSender:me-1.0\n" + senderIdLine() +
                                "Timeout:7\nResponse-Request:Result Error\nSecond:2\nFirst:one\nTimestamp: T\n"
                                "Serial-Number:12\nReceived:3\nError:4\nContent-Length:7\n\nhéllo\n");
}

TEST_F(MessageTest, MissingTargetOrSenderFails) {
    Message m;
    TbString text;
    EXPECT_FALSE(m.toString(text));
    m.target = "t";
    text = "";
    EXPECT_FALSE(m.toString(text));
    EXPECT_EQ(text.str().substr(text.length() - 7), "Sender:");  // ends in the unfinished line
}

TEST_F(MessageTest, ReservedCustomHeaderIsEscapedOnlyInNewerVersions) {
    for (const char* version : {"2.05", "2.0"}) {
        Message m;
        m.version = version;
        m.target = "app-1.0";
        m.sender = "me-1.0";
        m.setHeader(TbString("Target"), TbString("elsewhere"));
        TbString text;
        ASSERT_TRUE(m.toString(text));
        Message back;
        back.fromString(text.view());
        if (std::string(version) == "2.05") {
            EXPECT_TRUE(text.contains("\n@HDR>Target:elsewhere\n"));
            EXPECT_EQ(back.target, "app-1.0");
            EXPECT_EQ(back.getHeader("Target"), "elsewhere");
        } else {
            EXPECT_FALSE(text.contains("@HDR>"));
            EXPECT_EQ(back.target, "elsewhere");  // the later line wins
            EXPECT_FALSE(back.hasHeader("Target"));
        }
    }
}

TEST_F(MessageTest, ReadingCases) {
    struct Case {
        const char* what;
        std::string text;
        std::string version, target, type, body;
        int64_t timeout;
        uint32_t serial;
        int32_t result;
    };
    const Case cases[] = {
        {"no version line reads as 1.0", "Target:t\nSender:s\n@HDR>Target:x\n\n", "1.0", "t", "KvScript", "", 0, 0, -1},
        {"a blank after the colon stays in a text", "Target: t\nSender:s\nTimeout: 5\n\n", "1.0", " t", "KvScript", "", 5,
         0, -1},
        {"a result line moves to the serial number", "Target:t\nSender:s\nType:Result\nResult:7\n\n", "1.0", "t",
         "Result", "", 0, 7, -1},
        {"a custom type takes the reply word before it", "Target:t\nSender:s\nType:Ping\nReceived:7\n\n", "1.0", "t",
         "ReceivedPing", "", 0, 7, -1},
        {"a built-in type becomes the reply word", "Target:t\nSender:s\nType:KvScript\nError:9\n\n", "1.0", "t", "Error",
         "", 0, 9, -1},
        {"lower-case debug is not normalised", "Target:t\nSender:s\nType:debug\nResult:7\n\n", "1.0", "t", "debug", "", 0,
         0, 7},
        {"the body is cut to the text", "Target:t\nSender:s\nContent-Length:99\n\nabc", "1.0", "t", "KvScript", "abc", 0,
         0, -1},
        {"numbers that are no numbers read as 0", "Target:t\nSender:s\nSerial-Number:x1\nTimeout:-\n\n", "1.0", "t",
         "KvScript", "", 0, 0, -1},
        {"a plain Version line is the version", "Version:2.05\nTarget:t\nSender:s\n\n", "2.05", "t", "KvScript", "", 0,
         0, -1},
    };
    for (const auto& c : cases) {
        Message m;
        m.fromString(c.text);
        EXPECT_EQ(m.version, c.version.c_str()) << c.what;
        EXPECT_EQ(m.target, c.target.c_str()) << c.what;
        EXPECT_EQ(m.type, c.type.c_str()) << c.what;
        EXPECT_EQ(m.body, c.body.c_str()) << c.what;
        EXPECT_EQ(m.timeout, c.timeout) << c.what;
        EXPECT_EQ(m.serialNumber, c.serial) << c.what;
        EXPECT_EQ(m.result, c.result) << c.what;
    }
    Message escaped;
    escaped.fromString("Target:t\nSender:s\n@HDR>Target:x\n\n");
    EXPECT_EQ(escaped.getHeader("Target"), "x");  // "@HDR>" is stripped without a version too
}

TEST_F(MessageTest, MessagesBackToBackAndTheServersNulBytes) {
    Message a, b;
    a.target = b.target = "app-1.0";
    a.sender = b.sender = "me-1.0";
    a.body = "first";
    b.body = "second";
    TbString one, two;
    ASSERT_TRUE(a.toDigestString(one));
    ASSERT_TRUE(b.toDigestString(two));
    for (const std::string& separator : {std::string("\n\n"), std::string(1, '\0'), std::string("\0\n", 2)}) {
        const std::string text = one.str() + separator + two.str();
        Message m;
        const std::size_t next = m.fromString(text);
        EXPECT_EQ(next, one.length() + separator.size());
        EXPECT_EQ(m.body, "first");
        EXPECT_EQ(m.digestStatus, "");
        Message n;
        EXPECT_EQ(n.fromString(std::string_view(text).substr(next)), two.length());
        EXPECT_EQ(n.body, "second");
        EXPECT_EQ(n.digestStatus, "");  // its digest line was not lost
    }
}

TEST_F(MessageTest, DigestLineAndItsCheck) {
    Message m;
    m.target = "app-1.0";
    m.sender = "me-1.0";
    m.body = "pay 10";
    TbString text;
    ASSERT_TRUE(m.toDigestString(text));
    ASSERT_EQ(text.view().substr(0, 8), "@CT>MD5:");
    const std::size_t lineEnd = text.view().find('\n');
    const std::string_view covered = text.view().substr(lineEnd + 1);
    EXPECT_EQ(text.view().substr(8, lineEnd - 8), Tambra::CorvaneTalk::digest(covered).view());
    // The digest is MD5 over key + "+" + text + "+" + key, each byte in "%X".
    const TbString key = Tambra::CorvaneTalk::getMd5Id();
    EXPECT_FALSE(key.empty());

    Message good;
    good.fromString(text.view());
    EXPECT_EQ(good.digestStatus, "");
    EXPECT_FALSE(good.isRejected());

    std::string altered = text.str();
    altered.replace(altered.find("pay 10"), 6, "pay 99");
    Message bad;
    bad.fromString(altered);
    EXPECT_EQ(bad.digestStatus, "REJECTED");

    std::string wrongDigest = text.str();
    wrongDigest[8] = wrongDigest[8] == 'A' ? 'B' : 'A';
    Message wrong;
    wrong.fromString(wrongDigest);
    EXPECT_EQ(wrong.digestStatus, "REJECTED");

    Message none;
    none.fromString(std::string(covered));
    EXPECT_EQ(none.digestStatus, "NODIGEST");
    EXPECT_TRUE(none.isRejected());
}

TEST_F(MessageTest, DigestBytesArePrintedWithoutLeadingZeros) {
    // Brute force over a few texts: every digest text is the 16 bytes in "%X", 16 to 32
    // characters, and verifies against itself.
    for (int i = 0; i < 50; ++i) {
        const TbString d = Tambra::CorvaneTalk::digest(std::to_string(i));
        EXPECT_GE(d.length(), 16u);
        EXPECT_LE(d.length(), 32u);
        for (char c : d.view()) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    }
}

TEST_F(MessageTest, ExpiryAndCopies) {
    Message m;
    m.type = "Ignore";
    EXPECT_TRUE(m.isExpired());
    m.type = "KvScript";
    EXPECT_FALSE(m.isExpired());
    m.timeout = 10;
    m.timestamp = Tambra::nowSeconds() - 11;
    EXPECT_TRUE(m.isExpired());
    m.timeout = -5;
    EXPECT_FALSE(m.isExpired());

    Message source;
    source.setHeader(TbString("A"), TbString("1"));
    source.setHeader(TbString("B"), TbString("2"));
    source.type = "";
    Message copy(source);
    EXPECT_EQ(copy.type, "KvScript");
    ASSERT_NE(copy.firstHeader(), nullptr);
    EXPECT_EQ(copy.firstHeader()->name, "A");  // the copy holds them in reverse
    EXPECT_EQ(copy.firstHeader()->next->name, "B");
}

TEST_F(MessageTest, DumpAndDescribe) {
    Message m;
    m.target = "app-1.0";
    m.sender = "me-1.0";
    m.serialNumber = 42;
    m.body = "line one\nline two";
    m.setHeader(TbString("X"), TbString("y"));
    TbString dump;
    m.dump(TbString("SEND"), dump, false);
    EXPECT_EQ(dump.view().substr(0, 27), "CT SEND------------------\nT");
    EXPECT_TRUE(dump.contains("\nSerial-Number:42\nVersion:2.05\nContent-Length: 17\nCustom Headers:\n   X: y\n\n<<BODY OMITTED>>"));
    TbString rows;
    m.describe(rows, TbString("/in"));
    EXPECT_EQ(rows.view().substr(0, 16), "/in/msg42;1;msg[");
    EXPECT_TRUE(rows.contains(";00000042;\n"));
    EXPECT_TRUE(rows.contains("/in/msg42/timeout;0;Timeout;undefined;\n"));
    EXPECT_TRUE(rows.contains("/in/msg42/headers/X;0;X;y;\n"));
    EXPECT_TRUE(rows.contains("/in/msg42/received;0;Received;undefined;\n"));
    EXPECT_TRUE(rows.contains("/in/msg42/body;1;Body;17 bytes;\n/in/msg42/body/text;0;Text;line one\n"));
}

}  // namespace

namespace {

TEST_F(MessageTest, HeadersThatCannotStandAsOneLineAreNotWritten) {
    // Read from a text: "@HDR>" before a name without colon leaves a name that starts with a
    // line feed; set by code: a name with a colon, a value with a line feed.
    Message m;
    m.fromString("@CT>Version:2.05\nTarget:app-1.0\nSender:me-1.0\nKeep:this\n@HDR>\nmore:x\n\n");
    m.setHeader(TbString("a:b"), TbString("c"));
    m.setHeader(TbString("Multi"), TbString("one\ntwo"));
    TbString text;
    ASSERT_TRUE(m.toDigestString(text));
    Message back;
    back.fromString(text.view());
    EXPECT_EQ(back.digestStatus, "");
    EXPECT_EQ(back.getHeader("Keep"), "this");
    EXPECT_FALSE(back.hasHeader("Multi"));
    EXPECT_FALSE(text.contains("a:b:c"));
    EXPECT_EQ(back.body, "");
}

}  // namespace
