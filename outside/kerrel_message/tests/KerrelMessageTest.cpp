/*
 * Checks the XML forms of end points and messages, then runs dispatchers against each other in a
 * temporary runtime folder. The form tests compare text with text. The dispatcher tests point an
 * environment variable at the test's folder, make the service folder themselves and send between
 * dispatchers of one process, whose deliveries an Inbox collects for the waiting test. The folder
 * tests vary the owner, mode or place of that folder and look at whether Create returns null and
 * which files remain.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outside/kerrel_message/IKerrelMessageDispatcher.h"
#include "outside/kerrel_message/MessageUtil.h"
#include "platform/testsupport/TempDir.h"

using namespace talvo::kerrel::api;
using suite::test::testFolder;

namespace {

std::string xmlOf(const EndPoint& endPoint) {
    std::vector<char> buffer(endPoint.GetXmlSize());
    endPoint.ToXml(buffer.data());
    // The size includes the terminating zero, so the conversion to a string stops inside the
    // buffer.
    return buffer.data();
}

std::string xmlOf(const KerrelMessage& message) {
    std::vector<char> buffer(message.GetXmlSize());
    message.ToXml(buffer.data());
    return buffer.data();
}

std::string typeOf(const KerrelMessage& message) {
    std::vector<char> buffer(message.GetTypeSize());
    message.GetType(buffer.data());
    return buffer.data();
}

// The runtime folder of the test, with or without the service folder in it.
class KerrelDispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // The value is copied because the setenv that follows may invalidate the pointer from
        // getenv. An unset variable stays distinct from an empty one, so TearDown can restore
        // either.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", testFolder().c_str(), 1);
    }
    void TearDown() override {
        saved_ ? ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    }
    static void install() {
        // The mode is set separately because the process's umask affects the one given at
        // creation, and Create refuses a service folder with mode 0755.
        std::filesystem::create_directory(testFolder() / "kerrel");
        ::chmod((testFolder() / "kerrel").c_str(), 0700);
    }

private:
    std::optional<std::string> saved_;
};

// Collects what a dispatcher delivers; waits for it without a deadline that could matter.
class Inbox : public IKerrelMessageListener {
public:
    void OnMessage(KerrelMessage* message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the text is kept, since the message still belongs to the dispatcher after this
        // call.
        texts_.push_back(xmlOf(*message));
        changed_.notify_all();
    }
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // After 30 seconds the wait gives up and returns what has arrived, so a lost message shows
        // as a failed comparison and not as a hang. A count of 0 is met at once.
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return texts_.size() >= count; });
        return texts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

}  // namespace

TEST(KerrelEndPoint, XmlFormAndWhatCreateAccepts) {
    const EndPoint endPoint("a<b>&\"c'", 4711, 2);
    const std::string xml = xmlOf(endPoint);
    EXPECT_EQ(xml, "<endPoint appId=\"a&lt;b&gt;&amp;&quot;c&apos;\" processId=\"4711\" instance=\"2\"/>");
    EXPECT_EQ(endPoint.GetXmlSize(), xml.size() + 1);
    EXPECT_EQ(EndPoint::Create(xml.c_str()), endPoint);
    EXPECT_EQ(xmlOf(EndPoint()), "<endPoint/>");
    // Accepted variations: blanks around the element, single quotes, another attribute order, an
    // unknown attribute and a separate end tag. The absent instance reads as 0.
    EXPECT_EQ(EndPoint::Create(" <endPoint processId='7' appId='x' other=\"y\"></endPoint>\n"), EndPoint("x", 7, 0));
    for (const char* bad : {"", "<endPoint/>", "<endPoint appId=\"x\"/>", "<endPoint appId=\"x\" processId=\"-1\"/>",
                            "<endPoint appId=\"x\" processId=\"1\" instance=\"z\"/>", "<endPointX appId=\"x\" processId=\"1\"/>",
                            "<endPoint appId=\"x\"processId=\"1\"/>", "<endPoint appId=\"&bad;\" processId=\"1\"/>",
                            "<endPoint appId=\"x\" processId=\"1\"/> tail", "<endPoint appId=\"x\" processId=\"1\">",
                            "<endPoint appId=\"x\" appId=\"y\" processId=\"1\"/>", "<endPoint appId=\"x\" processId=\"99999999999\"/>"})
        EXPECT_TRUE(EndPoint::Create(bad).IsEmpty()) << bad;
    EXPECT_TRUE(EndPoint::Create(nullptr).IsEmpty());
}

TEST(KerrelMessage, XmlFormRoundTripsAndOneTextIsOneMessage) {
    const std::string text = "\xEF\xBB\xBF <kerrelMessage type=\"app.Open\" appId=\"photo\"><file>a&amp;b</file></kerrelMessage>\n";
    std::unique_ptr<KerrelMessage> message(MessageUtil::CreateMessage(text.c_str()));
    ASSERT_TRUE(message);
    EXPECT_EQ(typeOf(*message), "app.Open");
    EXPECT_STREQ(message->GetAppId(), "photo");
    // The byte-order mark and the outer blanks are gone, while "&amp;" in the data part is still
    // an entity, because the data part is never decoded.
    EXPECT_EQ(xmlOf(*message), "<kerrelMessage type=\"app.Open\" appId=\"photo\"><file>a&amp;b</file></kerrelMessage>");
    std::unique_ptr<KerrelMessage> copy(message->Clone());
    EXPECT_EQ(xmlOf(*copy), xmlOf(*message));

    std::unique_ptr<KerrelMessage> bare(MessageUtil::CreateMessage("<kerrelMessage type=\"t\"/>"));
    ASSERT_TRUE(bare);
    // The short form is not preserved: it is written as a start and end tag pair, with the absent
    // appId as an empty one.
    EXPECT_EQ(xmlOf(*bare), "<kerrelMessage type=\"t\" appId=\"\"></kerrelMessage>");

    // A text that makes no message, and why.
    const std::pair<const char*, const char*> bad[] = {
        {"", "it is empty"},
        {"hello", "it does not begin with a kerrelMessage start tag"},
        {"<kerrelMessage appId=\"x\"></kerrelMessage>", "its type is missing or empty"},
        {"<kerrelMessage type=\"\"/>", "its type is missing or empty"},
        {"<kerrelMessage type=\"t\"></kerrelMessage><kerrelMessage type=\"t\"></kerrelMessage>",
         "it holds a second message"},
        {"<kerrelMessage type=\"t\">", "it ends before its end tag"},
        {"<kerrelMessage type=\"t\"/>x", "text follows the message"},
        {"<kerrelMessage type=\"t></kerrelMessage>", "it does not begin with a kerrelMessage start tag"},
    };
    for (const auto& [text, why] : bad) {
        EXPECT_EQ(MessageUtil::CreateMessage(text), nullptr) << text;
        std::string problem;
        // Both overloads are asked, since the one without a problem text has to refuse the same
        // inputs and must cope with having nowhere to put the reason.
        EXPECT_EQ(MessageUtil::CreateMessage(text, &problem), nullptr) << text;
        EXPECT_EQ(problem, why) << text;
    }
}

TEST_F(KerrelDispatcher, CreationNeedsTheUsersOwnServiceFolder) {
    Inbox inbox;
    // The service folder does not exist yet, and Create does not make it here.
    EXPECT_EQ(IKerrelMessageDispatcher::Create("a", &inbox, &inbox), nullptr);
    install();
    EXPECT_EQ(IKerrelMessageDispatcher::Create("", &inbox, &inbox), nullptr);
    ::chmod((testFolder() / "kerrel").c_str(), 0755);
    // The folder is the same one that is accepted two lines further on; only its mode, open to
    // reading by others, differs.
    EXPECT_EQ(IKerrelMessageDispatcher::Create("a", &inbox, &inbox), nullptr);
    ::chmod((testFolder() / "kerrel").c_str(), 0700);
    std::unique_ptr<IKerrelMessageDispatcher> dispatcher(IKerrelMessageDispatcher::Create("a", &inbox, &inbox));
    ASSERT_TRUE(dispatcher);
    EXPECT_EQ(dispatcher->GetOwnEndPoint().GetAppId(), "a");
    dispatcher.reset();
    // Destroying the dispatcher has to take its own files out of the folder again.
    EXPECT_TRUE(std::filesystem::is_empty(testFolder() / "kerrel"));
}

TEST_F(KerrelDispatcher, DispatchersExchangeMessagesAndListEachOther) {
    install();
    // The inboxes are declared before the dispatchers and so are destroyed after them; a listener
    // must outlive the dispatcher that calls it.
    Inbox inboxA, inboxB, broadcastB;
    std::unique_ptr<IKerrelMessageDispatcher> a(IKerrelMessageDispatcher::Create("appA", &inboxA, &inboxA));
    // Separate inboxes show which listener gets what: the first one messages addressed to appB,
    // the second one messages with an empty appId.
    std::unique_ptr<IKerrelMessageDispatcher> b(IKerrelMessageDispatcher::Create("appB", &inboxB, &broadcastB));
    ASSERT_TRUE(a && b);
    // Two dispatchers exist, but the count leaves out the one that is asked.
    ASSERT_EQ(a->GetEndPointCount(), 1);
    EndPoint listed[3];
    EXPECT_EQ(a->GetEndPoints(listed, 3), 1);
    EXPECT_EQ(listed[0], b->GetOwnEndPoint());

    std::unique_ptr<KerrelMessage> toB(MessageUtil::CreateMessage("<kerrelMessage type=\"t\" appId=\"appB\">1</kerrelMessage>"));
    std::unique_ptr<KerrelMessage> toAll(MessageUtil::CreateMessage("<kerrelMessage type=\"t\">2</kerrelMessage>"));
    std::unique_ptr<KerrelMessage> toNobody(MessageUtil::CreateMessage("<kerrelMessage type=\"t\" appId=\"x\"/>"));
    EXPECT_TRUE(a->Send(toB.get()));
    EXPECT_TRUE(a->Send(toAll.get()));
    EXPECT_FALSE(a->Send(toNobody.get()));
    // The whole list is compared, so the broadcast turning up in this inbox by then would fail the
    // test too.
    EXPECT_EQ(inboxB.waitFor(1), std::vector<std::string>{xmlOf(*toB)});
    EXPECT_EQ(broadcastB.waitFor(1), std::vector<std::string>{xmlOf(*toAll)});

    // Requested callbacks run on the dispatcher's thread, at the latest when it is destroyed.
    static int calls = 0;
    static int five = 5;
    // A static keeps its value when the test is repeated in one process; without this the second
    // run would end at 10.
    calls = 0;
    EXPECT_TRUE(a->RequestCallback([](void* context) { calls += *static_cast<int*>(context); }, &five));
    b.reset();
    a.reset();
    // Read only after the dispatcher is gone, because the callback may run as late as its
    // destruction.
    EXPECT_EQ(calls, 5);
    // The sender does not receive its own broadcast.
    EXPECT_TRUE(inboxA.waitFor(0).empty());
}

namespace {

namespace fs = std::filesystem;

// One environment variable set (or unset) for a test, as it was afterwards.
class Variable {
public:
    // The name is kept as a pointer, so it must outlive the object; the string literals used here
    // do.
    Variable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~Variable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Fatal gtest assertions need a function returning void, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop as well. The default owner 0 is root, which makes a folder the
// user's own only when the test runs as root.
void makeFolder(const fs::path& folder, mode_t mode, uid_t owner = 0) {
    ASSERT_TRUE(fs::create_directory(folder)) << folder;
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    ASSERT_EQ(::lchown(folder.c_str(), owner, owner), 0) << "giving a folder to nobody needs root";
}

}  // namespace

// Without XDG_RUNTIME_DIR the service folder is $TMPDIR/talvo-<uid>/kerrel. Every folder on the
// way that another user could change is refused: a parent that another user made first (and could
// swap the service folder in), another user's link in its place, a parent others may write to.
TEST(KerrelServiceFolder, AWayAnotherUserCouldChangeIsRefused) {
    const fs::path shared = testFolder() / "tmp";
    ASSERT_NO_FATAL_FAILURE(makeFolder(shared, 01777));
    const Variable runtime("XDG_RUNTIME_DIR", nullptr), temp("TMPDIR", shared.c_str());
    const fs::path parent = shared / ("talvo-" + std::to_string(::getuid()));
    const fs::path own = testFolder() / "own";
    ASSERT_NO_FATAL_FAILURE(makeFolder(own, 0700));
    ASSERT_NO_FATAL_FAILURE(makeFolder(own / "kerrel", 0700));
    // Confirms that the cases below plant their folders on the path really used; otherwise a
    // refusal could simply mean that no folder was found.
    ASSERT_EQ(ServiceFolder(), parent / "kerrel");
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool refused;
    };
    // Each refused case has one thing wrong. Where another user owns the parent, the service
    // folder in it is still the user's own with mode 0700, and the closed variant shows that the
    // owner alone is enough. The links lead to folders that are acceptable themselves, so the link
    // is what is refused. The last two cases guard against refusing too much: the user's own link
    // is accepted as the parent, though not as the service folder.
    const Case cases[] = {
        {"a parent another user made", [&] { makeFolder(parent, 0777, 65534), makeFolder(parent / "kerrel", 0700); }, true},
        {"a parent another user made, closed", [&] { makeFolder(parent, 0700, 65534), makeFolder(parent / "kerrel", 0700); }, true},
        {"another user's link as the parent", [&] { fs::create_directory_symlink(own, parent), ::lchown(parent.c_str(), 65534, 65534); }, true},
        {"a parent others may write to", [&] { makeFolder(parent, 0777), makeFolder(parent / "kerrel", 0700); }, true},
        {"a link as the service folder", [&] { makeFolder(parent, 0700), fs::create_directory_symlink(own / "kerrel", parent / "kerrel"); }, true},
        {"the user's own parent", [&] { makeFolder(parent, 0700), makeFolder(parent / "kerrel", 0700); }, false},
        {"the user's own link as the parent", [&] { fs::create_directory_symlink(own, parent); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A link is removed itself and not followed, so the "own" folder survives from case to
        // case.
        fs::remove_all(parent);
        ASSERT_NO_FATAL_FAILURE(c.plant());
        Inbox inbox;
        std::unique_ptr<IKerrelMessageDispatcher> dispatcher(IKerrelMessageDispatcher::Create("a", &inbox, &inbox));
        EXPECT_EQ(dispatcher == nullptr, c.refused);
        if (c.refused) {
            // Two of the refused cases link here; a refused Create must not have left files behind
            // the link.
            EXPECT_TRUE(fs::is_empty(own / "kerrel"));
        }
    }
}

// The folder checked is the folder used: one moved away after a dispatcher was made keeps its end
// point and sockets, and a folder put in its place is not reached by that dispatcher.
TEST_F(KerrelDispatcher, TheServiceFolderIsUsedAsItWasChecked) {
    install();
    Inbox inboxA, inboxB;
    std::unique_ptr<IKerrelMessageDispatcher> a(IKerrelMessageDispatcher::Create("appA", &inboxA, &inboxA));
    ASSERT_TRUE(a);
    const fs::path moved = testFolder() / "moved";
    // The dispatcher already exists, so from here on its folder and the path it was found by are
    // two different things.
    fs::rename(testFolder() / "kerrel", moved);
    install();
    std::unique_ptr<IKerrelMessageDispatcher> b(IKerrelMessageDispatcher::Create("appB", &inboxB, &inboxB));
    ASSERT_TRUE(b);
    // Neither dispatcher sees the other, although both were created through the same path.
    EXPECT_EQ(a->GetEndPointCount(), 0);
    EXPECT_EQ(b->GetEndPointCount(), 0);
    std::unique_ptr<KerrelMessage> toB(MessageUtil::CreateMessage("<kerrelMessage type=\"t\" appId=\"appB\">1</kerrelMessage>"));
    EXPECT_FALSE(a->Send(toB.get()));
    // The files are named by process id and instance: process 4711 with instance 2 would have
    // 4711-2.endpoint and 4711-2.sock.
    const std::string stem = std::to_string(::getpid()) + "-" + std::to_string(a->GetOwnEndPoint().GetInstance());
    EXPECT_TRUE(fs::exists(moved / (stem + ".endpoint")));
    EXPECT_TRUE(fs::exists(moved / (stem + ".sock")));
    a.reset();
    EXPECT_TRUE(fs::is_empty(moved));
    // The second dispatcher is still alive, so its files remain; the clean-up of the first one
    // must not have reached the new folder.
    EXPECT_FALSE(fs::is_empty(testFolder() / "kerrel"));
}
