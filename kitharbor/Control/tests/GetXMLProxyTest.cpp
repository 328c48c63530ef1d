// The XML proxy against a scripted interface content: the content takes the "fyrParseXML" call
// from the queue of content calls on its own thread and answers through Deliver, as the front
// end hands over the content's reply.
#include "kitharbor/Control/ContentCalls.h"
#include "kitharbor/Control/GetXMLProxy.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs one query while a content thread answers it with `answer` (its first element, the id, is
// filled in from the call). Returns ParseXML's result; `call` receives the call's values.
bool query(CGetXMLProxy_Impl& proxy, const std::vector<std::string>& answer, std::vector<std::string>& call,
           const std::u16string& file = u"C:\\Program Files\\H\u00f6st\\KhbxConfig.xml") {
    ResetContentCalls();
    std::thread content([&] {
        for (;;) {
            std::vector<ContentCall> calls = TakeContentCalls();
            if (calls.empty()) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].name, "fyrParseXML");
            EXPECT_TRUE(calls[0].quiet) << "paths stay out of the log";
            call = calls[0].values;
            std::vector<std::string> reply = answer;
            reply.insert(reply.begin(), calls[0].values.at(0));
            EXPECT_FALSE(proxy.Deliver({"-999", "0"})) << "an answer to another request is not taken";
            EXPECT_TRUE(proxy.Deliver(reply));
            return;
        }
    });
    const bool result = proxy.ParseXML(file, u"Configuration.VariableForKhb.Data");
    content.join();
    return result;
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
        EXPECT_EQ(call[0], "-1") << "an id of the program's own";
        EXPECT_EQ(proxy.GetRequestId(), "-1");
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
