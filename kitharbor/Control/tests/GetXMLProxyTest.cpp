// The XML proxy against a scripted interface content: the content receives the "fyrParseXML"
// call and answers through Deliver, as the front end hands over the content's reply.
#include "kitharbor/Control/GetXMLProxy.h"

#include <gtest/gtest.h>

#include <thread>

// The XML proxy against a scripted interface content: the content receives the "fyrParseXML"
// call on its own thread and answers through the front controller, which hands the answer to the
// request-id manager, as in the program.
#include "kitharbor/CommandExecutor.h"
#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/tests/ContentRecorder.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A scripted content behind an executor without a thread: the test's thread runs the queries as
// the executor thread would.
class GetXMLProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetContentCalls();
        executor = std::make_unique<CCommandExec_Impl>(&content);
        CCommandExec_Impl::SetInstance(executor.get());
    }
    void TearDown() override {
        content.Drain();
        ResetContentCalls();
    }
    // Runs one query that the content answers with `answer` after the call's id. Returns
    // ParseXML's result; `call` receives the call as the content read it.
    bool query(const std::vector<std::string>& answer, ContentCall& call,
               const std::u16string& file = u"C:\\Program Files\\H\u00f6st\\KhbxConfig.xml") {
        const size_t before = content.Calls().size();
        content.AnswerWith("fyrParseXML", answer);
        const bool result = proxy.ParseXML(file, u"Configuration.VariableForKhb.Data");
        content.Drain();
        const std::vector<ContentCall> calls = content.Calls();
        EXPECT_EQ(calls.size(), before + 1);
        if (!calls.empty())
            call = calls.back();
        return result;
    }

    ScriptedContent content;
    std::unique_ptr<CCommandExec_Impl> executor;
    CGetXMLProxy_Impl proxy;
};

TEST_F(GetXMLProxyTest, AnswersOfTheContent) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentCall reached;
        EXPECT_EQ(query(c.answer, reached), c.result);
        EXPECT_EQ(reached.name, "fyrParseXML");
        EXPECT_TRUE(reached.quiet) << "the path stays out of the log";
        const std::vector<std::string>& call = reached.values;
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
        EXPECT_FALSE(RequestIdManager::GetInstance()->IsPending(call[0])) << "the answer was taken";
    }
}

// An answer under another id does not end the query; the one under its own id does.
TEST_F(GetXMLProxyTest, OnlyTheAnswerUnderItsOwnIdEndsTheQuery) {
    // The content first answers under a stranger id, then under the query's own.
    class TwoAnswers : public StageWindowTarget {
    public:
        explicit TwoAnswers(ScriptedContent& c) : content(c) {}
        bool PostCallContent(PymRequest* request) override {
            const ContentCall call = ReadContentCall(*request);
            delete request;
            content.Invoke("externalCallBack", {"-999", "0", "k", "wrong"});
            content.Invoke("externalCallBack", {call.values.at(0), "0", "k", "v"});
            return true;
        }
        ScriptedContent& content;
    } stage(content);
    CCommandExec_Impl twoAnswers(&stage);
    CCommandExec_Impl::SetInstance(&twoAnswers);
    EXPECT_TRUE(proxy.ParseXML(u"C:\\x.xml", u"Tmvr.Data"));
    EXPECT_EQ(proxy.GetValue(u"k"), u"v");
    content.Drain();
    CCommandExec_Impl::SetInstance(executor.get());
}

TEST_F(GetXMLProxyTest, ABrokenPathTextStillGoesOut) {
    ContentCall reached;
    const std::u16string broken = std::u16string(u"C:\\a") + char16_t(0xD800) + u"b\\x.xml";
    EXPECT_TRUE(query({"1"}, reached, broken));
    const std::vector<std::string>& call = reached.values;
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
