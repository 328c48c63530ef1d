/*
 * Checks GetEndPointsMessage mainly by comparing the data part it writes with expected text. Most
 * tests load kReply first, so that a later read shows whether it replaced the old contents or left
 * them alone. The helpers size their buffers from the message's own size methods, so those sizes
 * are exercised as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tools/pingcourier/GetEndPointsMessage.h"

using talvo::kerrel::api::EndPoint;
using talvo::kerrel::impl::GetEndPointsMessage;

namespace {

// Every comparison made through this helper also checks that GetDataSize equals the written length
// plus its zero.
std::string dataOf(const GetEndPointsMessage& message) {
    std::vector<char> buffer(message.GetDataSize());
    message.WriteData(buffer.data());
    EXPECT_EQ(std::strlen(buffer.data()) + 1, message.GetDataSize());
    return buffer.data();
}

std::string typeOf(const GetEndPointsMessage& message) {
    std::vector<char> buffer(message.GetTypeSize());
    message.GetType(buffer.data());
    return buffer.data();
}

// Differs from the written form on purpose: the end points precede the source, and one of them
// uses single quotes and a separate end tag. Reading it and getting kReplyData shows that order
// and spelling are normalised.
const char* const kReply =
    "<data><result><endPoints><endPoint appId=\"b\" processId=\"12\" instance=\"0\"/>"
    "<endPoint appId='c&amp;d' processId='13' instance='1'></endPoint></endPoints>"
    "<source><endPoint appId=\"a\" processId=\"11\" instance=\"0\"/></source></result></data>";
const char* const kReplyData =
    "<data><result><source><endPoint appId=\"a\" processId=\"11\" instance=\"0\"/></source><endPoints>"
    "<endPoint appId=\"b\" processId=\"12\" instance=\"0\"/><endPoint appId=\"c&amp;d\" processId=\"13\" instance=\"1\"/>"
    "</endPoints></result></data>";

}  // namespace

TEST(GetEndPointsMessage, ANewMessageIsAnEmptyQueryReply) {
    GetEndPointsMessage message;
    EXPECT_EQ(typeOf(message), "kerrel.GetEndPoints");
    EXPECT_EQ(message.GetCount(), 0);
    EXPECT_EQ(message.GetEndPoints(), nullptr);
    // An empty source is written as "<endPoint/>", 11 characters and a zero, which gives the 12;
    // the tags around it give the 70.
    EXPECT_EQ(message.GetDataSize(), 12u + 70u);
    EXPECT_EQ(dataOf(message), "<data><result><source><endPoint/></source><endPoints></endPoints></result></data>");
    message.WriteData(nullptr);
}

TEST(GetEndPointsMessage, ReadDataTakesEndPointsInDocumentOrderAndWritesTheSourceFirst) {
    GetEndPointsMessage message;
    message.ReadData(kReply);
    ASSERT_EQ(message.GetCount(), 2);
    EXPECT_EQ(message.GetSource(), EndPoint("a", 11, 0));
    EXPECT_EQ(message.GetEndPoints()[0], EndPoint("b", 12, 0));
    EXPECT_EQ(message.GetEndPoints()[1], EndPoint("c&d", 13, 1));
    EXPECT_EQ(dataOf(message), kReplyData);

    std::unique_ptr<talvo::kerrel::api::KerrelMessage> copy(message.Clone());
    EXPECT_EQ(dataOf(static_cast<GetEndPointsMessage&>(*copy)), kReplyData);
    // The clone needs an array of its own, as both messages free theirs when destroyed.
    EXPECT_NE(static_cast<GetEndPointsMessage&>(*copy).GetEndPoints(), message.GetEndPoints());

    std::vector<char> xml(message.GetXmlSize());
    message.ToXml(xml.data());
    EXPECT_EQ(std::string(xml.data()),
              std::string("<kerrelMessage type=\"kerrel.GetEndPoints\" appId=\"\">") + kReplyData + "</kerrelMessage>");
}

TEST(GetEndPointsMessage, SourceNeedsExactlyOneEndPoint) {
    // The first case has no source end point, the second has two; both must give an empty source.
    // In the second, <bogus/> is not counted, which leaves 2 of the three children.
    const std::vector<std::pair<const char*, int32_t>> cases{
        {"<data><result><source></source><endPoints/></result></data>", 0},
        {"<data><result><source><endPoint appId=\"a\" processId=\"1\"/><endPoint appId=\"b\" processId=\"2\"/></source>"
         "<endPoints><endPoint/><bogus/><endPoint appId=\"x\"/></endPoints></result></data>", 2},
    };
    for (const auto& [text, count] : cases) {
        GetEndPointsMessage message;
        // Loading a full reply first makes the checks prove that the old source "a" and the old
        // two end points are really replaced.
        message.ReadData(kReply);
        message.ReadData(text);
        EXPECT_TRUE(message.GetSource().IsEmpty()) << text;
        ASSERT_EQ(message.GetCount(), count) << text;
        // Elements that are no valid end point still count, as empty end points.
        for (int32_t i = 0; i < count; ++i) EXPECT_TRUE(message.GetEndPoints()[i].IsEmpty());
    }
}

TEST(GetEndPointsMessage, TextThatIsNoReplyLeavesTheMessageUnchanged) {
    std::string deep = "<data><result>";
    // These tags are never closed, so the depth check stops at the 257th start tag, long before
    // the parser could recurse 100000 levels.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    std::string deepQuoted = "<data><result><endPoints>";
    // Each attribute value holds "/>", yet the element stays open. A depth count that ignored
    // quotes would see 20000 empty elements and let the text through to the parser.
    for (int i = 0; i < 20000; ++i) deepQuoted += "<a x=\"/>\">";
    // Besides empty and malformed text, the list covers a missing "endPoints", a missing "result",
    // names in the wrong case (lookups are case-sensitive) and text that breaks off inside an
    // element.
    for (const std::string& text : {std::string(""), std::string("not xml"), std::string("<data><result><source/></result></data>"),
                                    std::string("<data><endPoints/><source/></data>"), std::string("<Data><result><source/><endPoints/></result></Data>"),
                                    std::string("<data><result><source><endPoint/></source><endPoints>"), deep, deepQuoted}) {
        GetEndPointsMessage message;
        message.ReadData(kReply);
        message.ReadData(text.c_str());
        EXPECT_EQ(dataOf(message), kReplyData) << text.substr(0, 60);
    }
    GetEndPointsMessage message;
    message.ReadData(kReply);
    message.ReadData(nullptr);
    EXPECT_EQ(dataOf(message), kReplyData);
}

TEST(GetEndPointsMessage, AByteOrderMarkIsSkipped) {
    GetEndPointsMessage message;
    // The depth check steps over the three mark bytes as ordinary characters, and rapidxml drops
    // them before the first element.
    message.ReadData((std::string("\xEF\xBB\xBF") + kReply).c_str());
    EXPECT_EQ(dataOf(message), kReplyData);
}
