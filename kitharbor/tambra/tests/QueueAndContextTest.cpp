// Queues (lifetimes, timers, picking), the per-user identifiers in the key store, the
// context's serial numbers and set-up from the command line, the worker thread's status
// table and the set-up timing report.
#include <unistd.h>

#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/CorvaneTalkUtils.h"
#include "kitharbor/tambra/MessageQueue.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"

using Tambra::CorvaneTalk;
using Tambra::TbString;
using Message = CorvaneTalk::Message;
using Tambra::CorvaneTalkData::MessageQueue;

namespace {

// The message gets a target and a sender because push() refuses one without them, as the first
// test shows. It is made on the heap since the queue holds the pointer itself: a test deletes it
// only when push() refused it or pick() gave it back.
Message* addressed(const char* type = "KvScript") {
    auto* m = new Message;
    m->target = "t-1.0";
    m->sender = "s-1.0";
    m->type = type;
    return m;
}

class QueueTest : public tambra_test::TambraTest {};

TEST_F(QueueTest, PushGivesLifetimeAndTimersStayBehind) {
    MessageQueue q;
    auto* unaddressed = new Message;
    EXPECT_FALSE(q.push(unaddressed));
    delete unaddressed;
    Message* a = addressed();
    // A zero timestamp asks for stamping: push() puts in the current time and, as no lifetime was
    // set here, 600.
    a->timestamp = 0;
    ASSERT_TRUE(q.push(a));
    EXPECT_EQ(a->timeout, 600);
    EXPECT_GT(a->timestamp, 0);

    MessageQueue timers;
    // The timer goes in ahead of b, so pick() has to step over it to answer b. With only the timer
    // left, pick() answers null although count() is still 1.
    Message* timer = addressed("Ignore");
    timer->timeout = 30;
    Message* b = addressed();
    timers.push(timer);
    timers.push(b);
    Message* picked = timers.pick();
    EXPECT_EQ(picked, b);
    delete picked;
    EXPECT_EQ(timers.count(), 1u);  // the timer stays
    EXPECT_EQ(timers.pick(), nullptr);
    // No serial number here is -1, so nothing is cancelled and the timer stays.
    EXPECT_FALSE(timers.cancelTimers(-1));
    EXPECT_EQ(timers.count(), 1u);
    // The queued message is changed in place: addressed to its own sender and asking for
    // "Timeout", it is then cancelled by its serial number.
    timer->target = timer->sender;
    timer->responseRequest = "Timeout";
    timers.cancelTimers(static_cast<int32_t>(timer->serialNumber));
    EXPECT_TRUE(timers.isEmpty());
}

TEST_F(QueueTest, ExpiredMessagesAreDropped) {
    MessageQueue q;
    Message* old = addressed();
    old->timeout = 5;
    // Ten seconds old with a lifetime of 5, the message has run out. push() must leave a timestamp
    // that is already set alone, or the message would count as new.
    old->timestamp = Tambra::nowSeconds() - 10;
    Message* fresh = addressed();
    q.push(old);
    q.push(fresh);
    q.expire();
    EXPECT_EQ(q.count(), 1u);
    // Both messages carry the same target, so finding `fresh` proves that the right one was
    // dropped.
    EXPECT_EQ(q.findByTarget(TbString("t-1.0")), fresh);
}

class IdentityTest : public tambra_test::TambraTest {};

TEST_F(IdentityTest, IdentifiersAreMadeOnceAndShared) {
    using platform::registry::Hive;
    using platform::registry::Key;
    // The fixture puts the key store in the test's own folder, so the key is absent until the
    // first identifier is asked for.
    EXPECT_FALSE(Key::open(Hive::CurrentUser, "Software\\Talvo\\IAC"));
    const TbString user = CorvaneTalk::getUserId();
    EXPECT_GE(user.length(), 16u);
    auto key = Key::open(Hive::CurrentUser, "Software\\Talvo\\IAC");
    ASSERT_TRUE(key);
    // Each identifier is written at its own first request: asking for the user's leaves MD5ID
    // unset.
    EXPECT_FALSE(key->query("MD5ID"));
    const TbString md5 = CorvaneTalk::getMd5Id();
    EXPECT_TRUE(key->query("MD5ID"));
    EXPECT_NE(user, md5);
    // Drops the copies held in memory, so that the next call must read the store; without this the
    // comparison would prove nothing about what was written.
    CorvaneTalk::releaseUserIds();
    EXPECT_EQ(CorvaneTalk::getUserId(), user);  // read back, not made anew

    // A value of 41 characters is answered but not kept: a change shows at the next request.
    key->setString("UserID", std::u16string(41, u'x'));
    CorvaneTalk::releaseUserIds();
    EXPECT_EQ(CorvaneTalk::getUserId(), std::string(41, 'x'));
    // No release is needed before this change, because the 41 characters were not kept. "short" is
    // kept, so the later "changed" stays unseen.
    key->setString("UserID", u"short");
    EXPECT_EQ(CorvaneTalk::getUserId(), "short");
    key->setString("UserID", u"changed");
    EXPECT_EQ(CorvaneTalk::getUserId(), "short");  // kept
}

TEST_F(IdentityTest, SenderIdAndLocale) {
    EXPECT_EQ(CorvaneTalk::senderId(), "localhost:win" + std::to_string(::getpid()));
    // The locale is read from the environment at each call: the encoding is cut off and the rest
    // put in lower case, while "C" falls back to en_us. The fixture's TearDown restores LC_ALL.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(CorvaneTalk::userLocale(), "de_de");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(CorvaneTalk::userLocale(), "en_us");
}

class ContextTest : public tambra_test::TambraTest {};

TEST_F(ContextTest, SetUpTakesTheSpecifierFromTheCommandLine) {
    tambra_test::Store store;
    // The program's name is skipped, and the inner quotes belong to the last argument. Instance 7
    // goes into the given specifier, khb-6.0 becoming khb_7-6.0, and Other-2.0 is not used.
    const char* argv[] = {"program", "-instance", "7", "-specifier", "\"Other-2.0\""};
    CorvaneTalk::setCommandLineArguments(5, argv);
    ASSERT_TRUE(CorvaneTalk::startLibrary("khb-6.0", true));
    Tambra::CorvaneTalkContext* context = CorvaneTalk::currentContext();
    ASSERT_NE(context, nullptr);
    // The first option ends the scan: only the instance takes effect.
    EXPECT_EQ(context->getSpecifier(), "khb_7-6.0");
    // The status keeps the whole line with its quotes, including the option that the scan did not
    // reach.
    EXPECT_EQ(context->getThread()->getStatus(TbString("LAUNCHPARAMS")), "-instance 7 -specifier \"Other-2.0\"");
    // Numbering starts at 1 in each test because TearDown resets the last serial number; without
    // that the result would depend on the order of the tests.
    EXPECT_EQ(context->nextSerialNumber(), 1);
    EXPECT_EQ(context->nextSerialNumber(), 2);
    const TbString setupTime = context->getThread()->getStatus(TbString("SETUPTIME"));
    EXPECT_EQ(setupTime.view().substr(0, 7), "thread=");
    EXPECT_TRUE(setupTime.contains("ms, (synchronous setup)")) << setupTime;
    EXPECT_FALSE(CorvaneTalk::startLibrary("khb-6.0", true));  // once per process
    const char* none[] = {"program"};
    // Puts back a bare command line, so that instance 7 cannot reach the set-up of a later test.
    CorvaneTalk::setCommandLineArguments(1, none);

    std::vector<TbString> tokens;
    // Five tokens come out: -specifier, app-1.0, x, y and z. The equals sign, semicolon, colon and
    // space separate, the double quotes are dropped, and a hyphen does not split.
    Tambra::CorvaneTalkUtils::splitTokens("-specifier=\"app-1.0\";x:y 'z'", tokens);
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[1], "app-1.0");
}

TEST_F(ContextTest, SetUpOnItsOwnThreadIsWaitedFor) {
    tambra_test::Store store;
    // With false the call returns once the set-up is under way; the context is to be had through
    // currentContext(), after which no set-up is running.
    ASSERT_TRUE(CorvaneTalk::startLibrary("khb-6.0", false));
    Tambra::CorvaneTalkContext* context = CorvaneTalk::currentContext();  // waits for the set-up
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(Tambra::isSetupRunning());
    const TbString setupTime = context->getThread()->getStatus(TbString("SETUPTIME"));
    // The set-up may finish before anybody waits for it; then nobody's wait is measured.
    EXPECT_EQ(setupTime.view().substr(0, 7), "thread=") << setupTime;
    // Which ending appears depends on which thread is first, so all three are accepted.
    EXPECT_TRUE(setupTime.contains("ms, left=") || setupTime.contains("ms, lost=") ||
                setupTime.contains("ms, (synchronous setup)"))
        << setupTime;
}

TEST_F(ContextTest, StatusTable) {
    tambra_test::Store store;
    ASSERT_TRUE(CorvaneTalk::startLibrary("khb-6.0", true));
    Tambra::CorvaneTalkThread* thread = Tambra::getCurrentCorvaneTalkThread();
    ASSERT_NE(thread, nullptr);
    // A status needs a name; an empty one is refused.
    EXPECT_FALSE(thread->setStatus(TbString(), TbString("x")));
    EXPECT_TRUE(thread->setStatus(TbString("NAME"), TbString("value")));
    EXPECT_EQ(thread->getStatus(TbString("NAME")), "value");
    // Setting an empty value clears the entry: it then reads as an empty string.
    thread->setStatus(TbString("NAME"), TbString());
    EXPECT_EQ(thread->getStatus(TbString("NAME")), "");
    EXPECT_EQ(thread->getStatus(TbString("MAIN")), "MAIN");
    EXPECT_NE(thread->getStatusHandler(TbString("INFO")), nullptr);
    thread->setStatus(TbString("SHORT"), TbString("lived"));
    // A negative expiry has already passed, so the purge removes the entry without the test having
    // to wait.
    thread->setStatusExpiry(TbString("SHORT"), -1);
    thread->purgeExpired();
    EXPECT_EQ(thread->getStatus(TbString("SHORT")), "");
    TbString rows;
    thread->writeDiagnostics(rows, TbString("/khb-6.0"));
    // A row is path;kind;label;value; and a line break, with the given prefix leading the path.
    EXPECT_TRUE(rows.contains("/khb-6.0/thread/ping/MAIN/msghandler;0;Handler;installed;\n"));
    EXPECT_TRUE(rows.contains("/khb-6.0/thread/ping/STATUS/timeout;0;Timeout;undefined;\n"));
    TbString readable;
    CorvaneTalk::diagnostics(readable, true);
    // The 47 characters are the title's 23, the 22 dashes and two line breaks.
    EXPECT_EQ(readable.view().substr(0, 47), "CorvaneTalk Diagnostics\n----------------------\n");
}

TEST(DiagnosticsRows, Parse) {
    TbString path, label, value;
    // Starts at a value that no row holds, so the check of 1 shows that the parser wrote it.
    int kind = -1;
    // The first row has an empty value, the second a field too many, which is ignored, and the
    // third a kind of 2, which makes parseRow() answer npos.
    const std::string rows = "/a;1;Label;;\n/a/b;0;Leaf;v;extra;\n/a/c;2;Bad;x;\n";
    std::size_t at = Tambra::CorvaneTalkUtils::parseRow(rows, 0, path, label, value, kind);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(label, "Label");
    EXPECT_EQ(value, "");
    // Each call answers where the next row starts, and that offset must be handed to the following
    // call.
    at = Tambra::CorvaneTalkUtils::parseRow(rows, at, path, label, value, kind);
    EXPECT_EQ(path, "/a/b");
    EXPECT_EQ(value, "v");
    EXPECT_EQ(Tambra::CorvaneTalkUtils::parseRow(rows, at, path, label, value, kind), std::string::npos);
}

}  // namespace
