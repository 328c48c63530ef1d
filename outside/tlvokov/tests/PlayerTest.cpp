// The player over the real message-queue layer: stage windows, loading a content from a folder,
// host object models, calls in both directions, atoms and exceptions.
#include "outside/tlvokov/Kov.h"

#include "platform/shell/ShellFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pw = platform::window;
namespace fs = std::filesystem;

namespace {

// The first call passes no buffer and only learns the length in n; the second fills a string of
// that size. An atom that can't be converted yields "<bad>", so a comparison fails with readable
// text.
std::string text(KovAtom a) {
    uint32_t n = 0;
    if (KovAtomToUTF8(a, nullptr, &n) != 0) return "<bad>";
    std::string s(n, '\0');
    KovAtomToUTF8(a, s.data(), &n);
    return s;
}

// The length goes in explicitly, so the text needs no terminator. A refused conversion is reported
// as a test failure and leaves a at 0.
KovAtom atom(const std::string& s) {
    KovAtom a = 0;
    EXPECT_EQ(0, KovAtomFromUTF8(s.data(), static_cast<uint32_t>(s.size()), &a));
    return a;
}

// A host model with one class "Host": invoke records and answers, "boom" raises an Error.
std::vector<std::string> g_calls;
// Only the address matters, as a non-null class handle; the value is never read.
int g_classObject;

int32_t hasClass(void*, KovAtom name, void** out) {
    if (text(name) != "Host") return 0;
    *out = &g_classObject;
    return 1;
}
// Slot 0 of argv is skipped and the arguments sit at 1 to argc, so argc doesn't count slot 0. A
// call to "started" with "one" and "two words" is recorded as "started|one|two words".
KovAtom invoke(void*, KovAtom name, int32_t argc, const KovAtom* argv) {
    std::string line = text(name);
    for (int32_t i = 1; i <= argc; ++i) line += "|" + text(argv[i]);
    g_calls.push_back(line);
    if (text(name) == "boom") {
        // The exception is set before returning, and the 0 that follows is not the answer; the
        // "ping" handler then sees it through $errortype and $error.
        KovPlayerSetStandardException(atom("Kov error #7"), 0, "Error");
        return 0;
    }
    return atom("answer");
}
// Every read fails, so "get v Host.size" has to surface as a ReferenceError 1065 with the text
// "Host.size is not defined".
KovAtom getProperty(void*, KovAtom name) {
    KovPlayerSetStandardException(atom("Host." + text(name) + " is not defined"), 1065, "ReferenceError");
    return 0;
}
int32_t setProperty(void*, KovAtom, KovAtom) { return 1; }
// Walks the indexes 1 and 2 and then ends with -1: a negative index gives 1, 1 gives 2, 2 gives
// -1. With memberAt this lists "m1 m2".
int32_t nextMember(void*, int32_t index) { return index < 0 ? 1 : index < 2 ? index + 1 : -1; }
KovAtom memberAt(void*, int32_t index, int32_t) { return atom("m" + std::to_string(index)); }

// Initialised by position, so the order must follow the fields of the struct; the null entries are
// callbacks this host doesn't supply.
const KovObjectModelCallbacks kCallbacks{2, nullptr, nullptr, nullptr, nullptr, nullptr, getProperty,
                                         setProperty, invoke, nullptr, nullptr, hasClass, nextMember, memberAt};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears window state left by an earlier test in the same process before anything is
        // registered again.
        pw::resetProcessState();
        g_calls.clear();
        // The folder c/app below this root is what the tests later name as C:\app.
        root_ = fs::current_path() / "root";
        fs::create_directories(root_ / "c" / "app");
        platform::shell::setRoot(root_);
        const KovInitRecord init{3, 0, 0};
        ASSERT_EQ(0, KovInitialize(&init));
        ASSERT_TRUE(pw::registerClass(pw::WindowClass{"frame", pw::defWindowProc}));
        frame_ = pw::createWindow(0, "frame", u"", 0, 0, 0, 10, 10, nullptr, nullptr);
        KovStageCreateRecord record{1, 0, {0, 0}};
        stage_ = pw::createWindow(0, "com.talvo.kov.stage", u"", pw::WS_CHILD, 0, 0, 0, 0, frame_, &record);
        ASSERT_NE(nullptr, stage_);
        player_ = KovPlayerFromStageHWND(stage_);
        ASSERT_NE(nullptr, player_);
    }
    // The player layer is shut down first, while the window state it was set up on still exists.
    void TearDown() override {
        KovTerminate();
        pw::resetProcessState();
        platform::shell::resetFolders();
    }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and a
    // load right after it sees the whole text. Earlier content is replaced.
    void writeContent(const std::string& content) {
        std::ofstream(root_ / "c" / "app" / "Kitharbor.kvc") << content;
    }
    // Runs until the queue is empty. Passing true takes each message off the queue; otherwise the
    // loop would see the same one again.
    void pump() {
        pw::Message m;
        while (pw::peekMessage(m, true)) pw::dispatchMessage(m);
    }
    fs::path root_;
    pw::HWND frame_ = nullptr, stage_ = nullptr;
    KovPlayer* player_ = nullptr;
};

TEST_F(PlayerTest, TheInitialisationRecordAndTheStageRecordAreChecked) {
    // SetUp succeeded with 3 in the first field, so this record differs only in that value.
    const KovInitRecord wrong{2, 0, 0};
    EXPECT_NE(0, KovInitialize(&wrong));
    KovStageCreateRecord record{0, 0, {0, 0}};
    EXPECT_EQ(nullptr, pw::createWindow(0, "com.talvo.kov.stage", u"", pw::WS_CHILD, 0, 0, 0, 0, frame_, &record));
    EXPECT_EQ(nullptr, KovPlayerFromStageHWND(frame_));
}

TEST_F(PlayerTest, AMissingOrBrokenContentIsReportedAndNotRun) {
    EXPECT_EQ(kKovErrNoContent, KovPlayerLoadComponent(player_, u"C:\\app"));
    writeContent("on start\ncall Host.started\n");
    EXPECT_EQ(kKovErrBadContent, KovPlayerLoadComponent(player_, u"C:\\app"));
    EXPECT_STREQ("line 3: handler \"start\" has no \"end\"", KovPlayerLastError(player_));
}

TEST_F(PlayerTest, TheContentStartsOnceTheStageTakesMessagesAndCallsTheHost) {
    writeContent(
        "gateway com.example.gateway.Application\n"
        "on start\n  call Host.started one \"two words\"\n  trace $result\nend\n"
        "on ping\n  call Host.pong $1 $#\n  call Host.boom\n  trace $errortype $error $errornumber\n"
        "  get v Host.size\n  trace $errortype $errornumber $error\n  members names Host\n  trace @names\nend\n"
        "on bad\n  throw TypeError 3 \"went wrong\"\nend\n");
    ASSERT_EQ(0, KovPlayerExtendObjectModel(player_, nullptr, "com.example.gateway", &kCallbacks));
    // A second model under the same prefix is refused, even with identical callbacks.
    EXPECT_NE(0, KovPlayerExtendObjectModel(player_, nullptr, "com.example.gateway", &kCallbacks));
    ASSERT_EQ(0, KovPlayerLoadComponent(player_, u"C:\\app"));
    EXPECT_TRUE(g_calls.empty());  // "start" waits for the message loop
    pump();
    ASSERT_EQ((std::vector<std::string>{"started|one|two words"}), g_calls);
    EXPECT_STREQ("answer", KovPlayerTraceLine(player_, 0));

    const KovAtom gateway = KovObjectGetClassObject(atom("com.example.gateway.Application"));
    ASSERT_EQ(kKovKindContentObject, KovAtomGetKind(gateway));
    // Slot 0 is left 0 and the count 2 covers "ping" and "x". The first picks the handler, so
    // inside it $1 is "x" and $# is 1, giving "pong|x|1".
    const KovAtom argv[] = {0, atom("ping"), atom("x")};
    KovObjectInvokeMethod(gateway, atom("sendRequestToAS"), 2, argv);
    EXPECT_EQ("pong|x|1", g_calls.at(1));
    EXPECT_STREQ("Error Kov error #7 0", KovPlayerTraceLine(player_, 1));
    EXPECT_STREQ("ReferenceError 1065 Host.size is not defined", KovPlayerTraceLine(player_, 2));
    EXPECT_STREQ("m1 m2", KovPlayerTraceLine(player_, 3));
    KovAtom pending = 0;
    EXPECT_EQ(0, KovPlayerRetrieveException(&pending));  // the content's exceptions stay its own

    const KovAtom bad[] = {0, atom("bad")};
    // "bad" doesn't handle its own throw, so unlike those in "ping" the exception reaches the host
    // as pending.
    KovObjectInvokeMethod(gateway, atom("sendRequestToAS"), 1, bad);
    ASSERT_EQ(1, KovPlayerRetrieveException(&pending));
    EXPECT_EQ("TypeError #3: went wrong", text(pending));
    // Retrieving the exception also cleared it.
    EXPECT_EQ(0, KovPlayerRetrieveException(&pending));

    EXPECT_EQ(0u, KovObjectGetClassObject(atom("com.example.other")));
    ASSERT_EQ(1, KovPlayerRetrieveException(&pending));
    EXPECT_EQ("ReferenceError #1065: com.example.other is not defined", text(pending));
}

TEST_F(PlayerTest, XmlPairsByDottedKey) {
    std::ofstream(root_ / "c" / "app" / "conf.xml")
        << "<Configuration><VariableForKhb><Data><A>1</A><Entry key=\"B\" value=\"2\"/></Data></VariableForKhb></Configuration>";
    writeContent(
        "on q\n  xml pairs $1 $2\n  trace $pairs.count @pairs\nend\n");
    ASSERT_EQ(0, KovPlayerLoadComponent(player_, u"C:\\app"));
    const KovAtom gateway = 0;
    (void)gateway;
    // This second load into the same player replaces the first content and adds a gateway line,
    // which gives the host an object to call through.
    writeContent(
        "gateway g.Application\non q\n  xml pairs $1 $2\n  trace $pairs.count @pairs\nend\n");
    ASSERT_EQ(0, KovPlayerLoadComponent(player_, u"C:\\app"));
    const KovAtom g = KovObjectGetClassObject(atom("g.Application"));
    const KovAtom a1[] = {0, atom("q"), atom("C:\\app\\conf.xml"), atom("Configuration.VariableForKhb.Data")};
    KovObjectInvokeMethod(g, atom("sendRequestToAS"), 3, a1);
    // Keys and values form one flat list, so two pairs count as 4. A comes from an element's name
    // and text, B from the key and value attributes of an Entry.
    EXPECT_STREQ("4 A 1 B 2", KovPlayerTraceLine(player_, 0));
    // A path that matches nothing gives an empty list and not an exception.
    const KovAtom a2[] = {0, atom("q"), atom("C:\\app\\conf.xml"), atom("Configuration.Missing")};
    KovObjectInvokeMethod(g, atom("sendRequestToAS"), 3, a2);
    EXPECT_STREQ("0", KovPlayerTraceLine(player_, 1));
}

// Uses no fixture, so the test itself makes no KovInitialize call before working with atoms.
TEST(KovAtoms, ConversionsAndTheirFailures) {
    int32_t n = 0;
    bool b = false;
    EXPECT_EQ(0, KovAtomToInt32(atom("-42"), &n));
    EXPECT_EQ(-42, n);
    EXPECT_NE(0, KovAtomToInt32(atom("4x"), &n));
    // All digits, but beyond the int32_t maximum of 2147483647, so it must fail and not wrap.
    EXPECT_NE(0, KovAtomToInt32(atom("99999999999"), &n));
    EXPECT_EQ(0, KovAtomToBool(KovAtomFromBool(true), &b));
    EXPECT_TRUE(b);
    EXPECT_EQ(kKovKindIndex, KovAtomGetKind(KovAtomFromIndex(3)));
    EXPECT_EQ("3", text(KovAtomFromIndex(3)));
    EXPECT_EQ(kKovKindUndefined, KovAtomGetKind(KovAtomGetCanonical(256)));
    KovAtom out = 0;
    EXPECT_EQ(kKovErrBadText, KovAtomFromUTF8("\xC0\x80", 2, &out));  // overlong
    EXPECT_EQ(kKovErrBadText, KovAtomFromUTF8("\xED\xA0\x80", 3, &out));  // a surrogate
    // A null pointer is accepted when the length is zero and gives an empty string atom.
    EXPECT_EQ(0, KovAtomFromUTF8(nullptr, 0, &out));
    EXPECT_EQ("", text(out));
    EXPECT_NE(0, KovAtomToInt32(123456, &n));  // no such atom
}

}  // namespace
