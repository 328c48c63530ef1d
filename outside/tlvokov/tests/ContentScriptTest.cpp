// The content language: what the reader refuses, and what handlers do with words, lists and
// the host.
#include "outside/tlvokov/ContentScript.h"

#include <gtest/gtest.h>

using namespace tlvokov;

namespace {

TEST(ContentReader, RefusesMalformedContentWithTheLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"on a\nset x 1\n", "line 3: handler \"a\" has no \"end\""},
        {"set x 1\n", "line 1: expected \"gateway <name>\" or \"on <name>\""},
        {"on a\nfrobnicate\nend\n", "line 2: unknown statement \"frobnicate\""},
        {"on a\nset \"x\nend\n", "line 2: a double quote is not closed"},
        {"on a\nelse\nend\n", "line 2: \"else\" outside an \"if\""},
        {"on a\nif x = y\nend\nend\n", "line 2: \"if <a> ==|!=|starts <b>\" expected"},
        {"on a\nend\non a\nend\n", "line 3: a second handler \"a\""},
        {"on a\ncall\nend\n", "line 2: \"call\" needs more words"},
    };
    for (const Case& c : cases) {
        ContentProgram program;
        std::string error;
        EXPECT_FALSE(parseContent(c.text, program, error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
    }
    ContentProgram program;
    std::string error;
    EXPECT_FALSE(parseContent(std::string("on a\nset x \0\nend\n", 17), program, error));
    EXPECT_EQ("line 2: a zero byte", error);
    std::string deep = "on a\n";
    for (int i = 0; i <= kMaxNesting; ++i) deep += "if a == a\n";
    EXPECT_FALSE(parseContent(deep, program, error));
    EXPECT_EQ("line " + std::to_string(kMaxNesting + 2) + ": blocks nested too deeply", error);
}

struct RecordingHost : ContentHost {
    std::vector<std::string> calls;
    std::vector<std::string> traces;
    Outcome callHost(const std::string& cls, const std::string& member, const std::vector<std::string>& args) override {
        std::string line = cls + "." + member;
        for (auto& a : args) line += "|" + a;
        calls.push_back(line);
        Outcome o;
        o.result = "r" + std::to_string(calls.size());
        if (member == "fails") {
            o.raised = true;
            o.error = "Kov error #7";
            o.errorType = "Error";
        }
        return o;
    }
    Outcome getHost(const std::string&, const std::string&, bool) override { return {}; }
    Outcome putHost(const std::string&, const std::string&, bool, const std::string&) override { return {}; }
    std::vector<std::string> membersOf(const std::string&) override { return {}; }
    void trace(const std::string& line) override { traces.push_back(line); }
    void raiseForHost(const std::string& type, int32_t n, const std::string& text) override {
        traces.push_back("raised " + type + " " + std::to_string(n) + " " + text);
    }
    bool readXmlPairs(const std::string&, const std::string&, std::vector<std::string>&) override { return false; }
};

TEST(ContentRunner, HandlersSplitSwitchesByTheWindowsRulesAndCallTheHost) {
    const char* text =
        "gateway com.example.App\n"
        "on fyrHandleCommandLine\n"
        "  split words $2\n"
        "  set code 0\n"
        "  foreach w words\n"
        "    strip loc -locale= $w\n"
        "    if $loc != \"\"\n"
        "      trace locale $loc\n"
        "    else\n"
        "      list rest $w\n"
        "    end\n"
        "  end\n"
        "  invoke externalCallBack $1 0 @rest\n"
        "  call Application.fails\n"
        "  trace \"error: $error\" \"@rest\" $# ${result}x\n"
        "  if $w starts -C\n"
        "    stop\n"
        "  end\n"
        "  trace not reached\n"
        "end\n";
    ContentProgram program;
    std::string error;
    ASSERT_TRUE(parseContent(text, program, error)) << error;
    EXPECT_EQ("com.example.App", program.gateway);
    RecordingHost host;
    ContentRunner runner(program, host);
    EXPECT_TRUE(runner.run("fyrHandleCommandLine",
                           {"-5", "-locale=de_DE \"C:\\a b\\x.ktz\" -CurrDir=\"C:\\w\"", "1", "0"}));
    EXPECT_FALSE(runner.run("noSuchHandler", {}));
    ASSERT_EQ(2u, host.calls.size());
    EXPECT_EQ("ExtensionMgr.invoke|externalCallBack|-5|0|C:\\a b\\x.ktz|-CurrDir=C:\\w", host.calls[0]);
    EXPECT_EQ("Application.fails", host.calls[1]);
    EXPECT_EQ((std::vector<std::string>{"locale de_DE", "error: Kov error #7 @rest 4 r2x"}), host.traces);
}

// The installer escapes six characters of the texts it sends; a content resolves them before
// splitting a line by its quotes, and escapes what it sends back.
TEST(ContentRunner, EscapesOfTheInstallerAreResolvedAndMadeAgain) {
    ContentProgram program;
    std::string error;
    ASSERT_TRUE(parseContent("on h\n"
                             "  unescape line $1\n"
                             "  split words $line\n"
                             "  escape back $words.2\n"
                             "  unquote a \"\\\"x y\\\"\"\n"
                             "  unquote b \"\\\"x\"\n"
                             "  invoke h $words.count $words.1 $words.2 $back\n"
                             "  invoke q $a $b\n"
                             "end\n",
                             program, error))
        << error;
    RecordingHost host;
    ContentRunner runner(program, host);
    // '#', '&', apostrophe, '"', '<', '>' as #A..#F; '#' before another character stands for it;
    // a '#' at the end is dropped.
    ASSERT_TRUE(runner.run("h", {"-x #Dproduct=A #A#B#C#E#F#z#Dtail#"}));
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0], "ExtensionMgr.invoke|h|2|-x|product=A #&'<>ztail|product=A #A#B#C#E#Fztail");
    // A value quoted as a whole loses its quotes; a lone quote stays.
    EXPECT_EQ(host.calls[1], "ExtensionMgr.invoke|q|x y|\"x");
}

TEST(ContentRunner, ExitPassesItsCodeAsTheSecondArgument) {
    ContentProgram program;
    std::string error;
    ASSERT_TRUE(parseContent("on a\nexit 5\nend\n", program, error));
    RecordingHost host;
    ContentRunner runner(program, host);
    runner.run("a", {});
    EXPECT_EQ((std::vector<std::string>{"Application.externalAppExit|0|5"}), host.calls);
}

TEST(ContentRunner, ThrowRaisesForTheHostAndLeavesTheHandler) {
    ContentProgram program;
    std::string error;
    ASSERT_TRUE(parseContent("on a\nthrow TypeError 12 \"bad thing\"\ntrace after\nend\n", program, error));
    RecordingHost host;
    ContentRunner runner(program, host);
    runner.run("a", {});
    EXPECT_EQ((std::vector<std::string>{"raised TypeError 12 bad thing"}), host.traces);
}

}  // namespace
