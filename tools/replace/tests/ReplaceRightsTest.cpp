// What rights the file put in place grants: set-id bits and capabilities for another user's
// content, and an ACL under a tight limit of descriptors or that cannot be read. The real
// program, with the test shim tools/testsupport/FileStepShim.cpp preloaded where a step is chosen.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/testsupport/NewFileWatcher.h"
#include "platform/testsupport/TempDir.h"
#include "tools/replace/Replace.h"
#include "tools/replace/tests/Replacement.h"

namespace {

using namespace replace_test;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 2001;

// cap_net_raw, permitted and effective, in the form of its extended attribute (version 2: a
// 32-bit revision and flags, then the permitted and inheritable sets, 32 bits at a time).
std::string NetRawCapability() {
    std::string bytes;
    for (const uint32_t word : {0x02000001u, 1u << 13, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i) bytes += char((word >> (8 * i)) & 0xFF);
    return bytes;
}

}  // namespace

// Nobody's set-user-id, set-group-id or capability target, replaced by root and by nobody: with
// a new copy that another user (2001) wrote, the new copy keeps neither set-id bits nor the
// capability, and the run says so; with nobody's own copy they stay (a run of nobody's cannot
// set a capability at all, so those rows are root's only).
TEST(ReplaceRights, SetIdBitsAndCapabilitiesStayOnlyWithTheOwnersContent) {
    const std::string capability = NetRawCapability();
    struct Case {
        mode_t mode;
        bool capability;
        uid_t copyOwner;
        std::string user;  // who runs replace: root when empty
    };
    const std::vector<Case> cases{
        {04755, false, kOtherUser, ""}, {06755, false, kOtherUser, ""}, {0755, true, kOtherUser, ""},
        {04755, false, kNobody, ""},    {06755, false, kNobody, ""},    {0755, true, kNobody, ""},
        {04755, false, kOtherUser, "nobody"}, {04755, false, kNobody, "nobody"},
    };
    ::chmod(testFolder().c_str(), 0711);
    for (const Case& c : cases) {
        const bool others = c.copyOwner != kNobody;
        const std::string context = std::to_string(c.mode) + (c.capability ? " with cap_net_raw" : "") +
                                    (others ? ", another user's copy" : ", the owner's copy") +
                                    (c.user.empty() ? ", run by root" : ", run by nobody");
        Replacement r = inFolder(testFolder() / "s", "a.dll", "a.tmp", "old program");
        r.user = c.user;
        r.mode = c.mode;
        r.setUp();
        ASSERT_EQ(::chown(r.target.c_str(), kNobody, kNobody), 0) << context;
        ASSERT_EQ(::chmod(r.target.c_str(), c.mode), 0) << context;
        if (c.capability) {
            ASSERT_EQ(::setxattr(r.target.c_str(), "security.capability", capability.data(), capability.size(), 0), 0);
        }
        ASSERT_EQ(::chown(r.source.c_str(), c.copyOwner, c.copyOwner), 0) << context;
        EXPECT_EQ(r.run(), 0) << context;
        EXPECT_EQ(contentOf(r.target), r.newContent) << context << r.errors;
        const struct stat info = infoOf(r.target);
        EXPECT_EQ(info.st_uid, kNobody) << context;
        EXPECT_EQ(info.st_mode & 07777, others ? c.mode & 0777 : c.mode) << context;
        if (c.capability) {
            EXPECT_EQ(attributeOf(r.target, "security.capability"), others ? "<none>" : capability) << context;
        }
        EXPECT_EQ(says(r.errors, "the new copy of a.dll does not keep the target's"), others) << context << r.errors;
        if (others) {
            EXPECT_TRUE(says(r.errors, "it is user 2001's, not the target's owner's (65534)")) << context << r.errors;
        }
    }
}

// A target whose ACL gives the owning group read only while its mask (and so st_mode's group
// bits) allows read and write, replaced by its owner and by root under each limit of open
// descriptors from 4 to 12: a run either leaves the target as it was and says why, or puts the
// new copy in place with the ACL (from a limit of 9 on, all a run needs). Where the target's
// attributes cannot be read at all, the new copy grants the group nothing, and the run says so.
TEST(ReplaceRights, AnAclNarrowedTargetNeverGrantsTheGroupMore) {
    constexpr uint32_t kAny = 0xFFFFFFFF;
    const std::string acl = Acl({{0x01, 6, kAny}, {0x02, 6, 2002}, {0x04, 4, kAny}, {0x10, 6, kAny}, {0x20, 4, kAny}});
    ::chmod(testFolder().c_str(), 0711);
    for (const std::string user : {"", "nobody"}) {
        for (int limit = 4; limit <= 13; ++limit) {
            const bool unreadable = limit == 13;
            const std::string context = (user.empty() ? "root" : user) +
                                        (unreadable ? ", attributes that cannot be read" : ", " + std::to_string(limit) + " descriptors");
            Replacement r = inFolder(testFolder() / "a", "a.dll", "a.tmp", "old");
            r.user = user;
            r.mode = 0644;
            r.descriptors = unreadable ? 0 : limit;
            r.noAttributeList = unreadable;
            r.setUp();
            ASSERT_EQ(::setxattr(r.target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << context;
            ASSERT_EQ(infoOf(r.target).st_mode & 07777, mode_t(0664)) << context;
            EXPECT_EQ(r.run(), 0) << context;
            const mode_t mode = infoOf(r.target).st_mode & 07777;
            if (unreadable) {
                EXPECT_EQ(contentOf(r.target), r.newContent) << context;
                EXPECT_EQ(mode, mode_t(0604)) << context;
                EXPECT_EQ(attributeOf(r.target, "system.posix_acl_access"), "<none>") << context;
                EXPECT_TRUE(says(r.errors, "the extended attributes of a.dll could not be read and are not kept: "
                                           "Input/output error; the group has no rights on the new copy"))
                    << context << r.errors;
            } else if (contentOf(r.target) == r.newContent) {
                EXPECT_GE(limit, 9) << context;
                EXPECT_EQ(attributeOf(r.target, "system.posix_acl_access"), acl) << context << r.errors;
                EXPECT_EQ(mode, mode_t(0664)) << context;
                EXPECT_EQ(r.errors, "") << context;
                EXPECT_FALSE(fs::exists(r.source)) << context;
            } else {
                EXPECT_LT(limit, 9) << context;
                EXPECT_EQ(contentOf(r.target), "old") << context;
                EXPECT_EQ(attributeOf(r.target, "system.posix_acl_access"), acl) << context;
                EXPECT_EQ(mode, mode_t(0664)) << context;
                EXPECT_TRUE(says(r.errors, "was not replaced")) << context << r.errors;
                EXPECT_EQ(contentOf(r.source), r.newContent) << context;
            }
            EXPECT_EQ(namesIn(r.folder), (std::set<std::string>{"a.dll", "Data"})) << context;
        }
    }
}

// The new copy is the runner's alone until it has the old target's rights: user 4003, let into
// the target's folder, opens every file made or named there the moment it appears (for writing
// where it may) while the user's private target (0600) is replaced 50 times, also once the
// folder's default ACL gives 4003 read and write: 4003 gets no descriptor of any file there.
TEST(ReplaceRights, TheNewCopyIsTheRunnersAloneUntilItHasItsRights) {
    const std::filesystem::path folder = testFolder() / "private", copies = testFolder() / "copies";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(copies);
    ASSERT_TRUE(suite::test::letOthersIn(folder));
    const std::filesystem::path target = folder / "a.dll", source = copies / "a.dll";
    suite::test::writeFile(target, "the user's own");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    EXPECT_EQ(suite::test::savedUnseen(folder, 4003, 50, [&](int i) {
                  suite::test::writeFile(source, "the user's own, copy " + std::to_string(i));
                  return replace::ReplaceFile({target.string(), source.string()}).replaced;
              }), "");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(suite::test::readFile(target), "the user's own, copy 49");
}
