#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/sharedmem/SharedMemory.h"

using namespace platform::sharedmem;
using namespace std::chrono_literals;

namespace {

std::string uniqueName(const char* what) {
    return std::string("suite_test_") + what + "_" + std::to_string(getpid());
}

}  // namespace

TEST(SharedSection, IsCreatedOwnerOnlyAndExclusively) {
    const std::string name = uniqueName("excl");
    SharedSection a, b;
    ASSERT_TRUE(SharedSection::create(name, 4096, a));
    struct stat st {};
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string error;
    EXPECT_FALSE(SharedSection::create(name, 4096, b, &error));  // the name exists
    EXPECT_FALSE(error.empty());
    a.data()[10] = 42;
    SharedSection reader;
    ASSERT_TRUE(SharedSection::open(name, false, 0, reader));
    EXPECT_EQ(reader.size(), 4096u);
    EXPECT_EQ(reader.data()[10], 42);
    a.close();  // the creator removes the name
    SharedSection again;
    EXPECT_FALSE(SharedSection::open(name, false, 0, again));
}

TEST(SharedSection, OpenRefusesAnObjectOthersCanReachOrAViewBeyondItsEnd) {
    const std::string name = uniqueName("mode");
    const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 100), 0);
    SharedSection s;
    EXPECT_FALSE(SharedSection::open(name, false, 200, s));  // larger than the object
    EXPECT_TRUE(SharedSection::open(name, false, 100, s));
    s.close();
    fchmod(fd, 0644);
    EXPECT_FALSE(SharedSection::open(name, false, 0, s));
    close(fd);
    SharedSection::unlink(name);
}

TEST(NamedEvent, ManualResetAcrossProcesses) {
    const std::string name = uniqueName("event");
    NamedEvent e;
    ASSERT_TRUE(NamedEvent::create(name, e));
    EXPECT_FALSE(e.wait(0ms));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedEvent other;
        if (!NamedEvent::open(name, other)) _exit(2);
        other.set();
        _exit(0);
    }
    EXPECT_TRUE(e.wait(60s));
    EXPECT_TRUE(e.wait(0ms));  // stays set
    e.reset();
    EXPECT_FALSE(e.isSet());
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
