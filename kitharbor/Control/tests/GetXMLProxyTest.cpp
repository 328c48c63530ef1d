// The XML proxy against a scripted interface content: the content receives the "fyrParseXML"
// call and answers through Deliver, as the front end hands over the content's reply.
#include "kitharbor/Control/GetXMLProxy.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs one query against a scripted content that answers with `answer` (its first element, the
// id, is taken from the call) as the front end would hand the answer over. Returns ParseXML's
// result; `call` receives the call's values.
bool query(CGetXMLProxy_Impl& proxy, const std::vector<std::string>& answer, std::vector<std::string>& call,
           const std::u16string& file = u"C:\\Program Files\\H\u00f6st\\KhbxConfig.xml") {
    int calls = 0;
    proxy.SetCaller([&](const char* name, const std::vector<std::string>& values) {
        ++calls;
        EXPECT_STREQ(name, "fyrParseXML");
        call = values;
        std::vector<std::string> reply = answer;
        reply.insert(reply.begin(), values.at(0));
        EXPECT_FALSE(proxy.Deliver({"-999", "0"})) << "an answer to another request is not taken";
        EXPECT_TRUE(proxy.Deliver(reply));
    });
    const bool result = proxy.ParseXML(file, u"Configuration.VariableForKhb.Data");
    EXPECT_EQ(calls, 1);
    return result;
}

// The answer may also come from another thread while the query waits (the front end delivers
// on the main thread).
TEST(GetXMLProxy, TheAnswerFromAnotherThread) {
    CGetXMLProxy_Impl proxy;
    std::vector<std::string> values;
    std::thread content;
    proxy.SetCaller([&](const char*, const std::vector<std::string>& call) {
        values = call;
        content = std::thread([&proxy, id = call.at(0)] { EXPECT_TRUE(proxy.Deliver({id, "0", "k", "v"})); });
    });
    EXPECT_TRUE(proxy.ParseXML(u"C:\\x.xml", u"Tmvr.Data"));
    content.join();
    EXPECT_EQ(proxy.GetValue(u"k"), u"v");
    EXPECT_EQ(values.at(2), "Tmvr.Data");
}

TEST(GetXMLProxy, AnswersOfTheContent) {
    struct Case {
        const char* name;
        std::vector<std::string> answer;  // after the id
        bool result;
        std::map<std::u16string, std::u16string> values;
    };
    const Case cases[] = {
        {"pairs", {"0", "a", "1", "b", "2"}, true, {{u"a", u"1"}, {u"b", u"2"}}},
        {"a key without value is dropped", {"0", "a", "1", "b"}, true, {{u"a", u"1"}}},
        {"status 1: success without values", {"1"}, true, {}},
        {"status 2: failure, values ignored", {"2", "a", "1"}, false, {}},
        {"no status", {}, false, {}},
        {"a repeated key keeps the last value", {"0", "k", "x", "k", "y"}, true, {{u"k", u"y"}}},
        {"UTF-8 both ways", {"0", "Pfad", "C:\\Höst"}, true, {{u"Pfad", u"C:\\H\u00f6st"}}},
    };
    CGetXMLProxy_Impl proxy;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> call;
        EXPECT_EQ(query(proxy, c.answer, call), c.result);
        ASSERT_EQ(call.size(), 3u);
        EXPECT_EQ(call[0].substr(0, 1), "-") << "an id of the program's own";
        EXPECT_EQ(proxy.GetRequestId(), call[0]);
        EXPECT_EQ(call[1], "C:\\Program Files\\H\xc3\xb6st\\KhbxConfig.xml");
        EXPECT_EQ(call[2], "Configuration.VariableForKhb.Data");
        const std::map<std::u16string, std::u16string> stored(proxy.GetResultMap().begin(), proxy.GetResultMap().end());
        EXPECT_EQ(stored, c.values);
        for (const auto& [key, value] : c.values)
            EXPECT_EQ(proxy.GetValue(key), value);
        EXPECT_EQ(proxy.GetValue(u"absent"), u"");
    }
    EXPECT_FALSE(proxy.Deliver({"-1", "0"})) << "no query waits";
}

TEST(GetXMLProxy, ABrokenPathTextStillGoesOut) {
    CGetXMLProxy_Impl proxy;
    std::vector<std::string> call;
    const std::u16string broken = std::u16string(u"C:\\a") + char16_t(0xD800) + u"b\\x.xml";
    EXPECT_TRUE(query(proxy, {"1"}, call, broken));
    ASSERT_EQ(call.size(), 3u);
    EXPECT_EQ(call[1], "C:\\a\xEF\xBF\xBD" "b\\x.xml") << "an unpaired surrogate becomes U+FFFD";
}

TEST(GetXMLProxy, TheProcessProxy) {
    EXPECT_EQ(g_xmlProxy, nullptr);
    CGetXMLProxy_Impl proxy;
    CDorvGetXMLProxy::SetInstance(&proxy);
    EXPECT_EQ(g_xmlProxy, &proxy);
    EXPECT_EQ(CDorvGetXMLProxy::GetInstance(), &proxy);
    EXPECT_STREQ(CGetXMLProxy_Impl::GetName(), "fyrParseXML");
    EXPECT_STREQ(CGetXMLProxy_Impl::GetCallBackName(), "externalCallBack");
    EXPECT_TRUE(proxy.parseArguments());
    CDorvGetXMLProxy::SetInstance(nullptr);
}

}  // namespace
