#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "outside/qor_core/ColorSpace.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_core/Logging.h"

using namespace Qor;

TEST(ColorSpace, NamesAndChannelCounts) {
    struct Case {
        int value;
        const char* name;
        int channels;
    };
    const Case cases[] = {{0, "RGBA", 4}, {1, "CMYK", 4},       {2, "RGB", 3},  {3, "LAB", 3},
                          {4, "GRAY_ALPHA", 2}, {5, "GRAY", 1}, {6, "NONE", 0}, {7, "UNKNOWN", 0}};
    for (const Case& c : cases) {
        const auto space = static_cast<ColorSpace>(c.value);
        std::ostringstream os;
        os << space;
        EXPECT_EQ(os.str(), c.name);
        EXPECT_EQ(getNumChannels(space), c.channels) << c.name;
    }
}

TEST(Logging, FilteringStreamIndentsEveryLine) {
    std::ostringstream out;
    out << "top\n";
    {
        Logging::LoggingInserter inserter;
        inserter.setIndent(2);
        Logging::FilteringOStream indented(out, inserter);
        indented << "a\nb" << 42 << "\n\nc\n";
        indented.inserter().setIndent(4);
        indented << "d\n";
    }
    out << "end\n";
    EXPECT_EQ(out.str(), "top\n  a\n  b42\n\n  c\n    d\nend\n");
}

TEST(Logging, NestedFiltersAddTheirIndents) {
    std::ostringstream out;
    Logging::FilteringOStream outer(out, Logging::LoggingInserter(2));
    Logging::FilteringOStream inner(outer, Logging::LoggingInserter(2));
    inner << "x\ny\n";
    inner.flush();
    outer << "z\n";
    outer.flush();
    EXPECT_EQ(out.str(), "    x\n    y\n  z\n");
}

TEST(Library, InitialiseTerminateAndAutoInitializer) {
    Core::Library::terminate();
    EXPECT_FALSE(Core::Library::isInitialized());
    {
        Core::AutoInitializer init;
        EXPECT_TRUE(Core::Library::isInitialized());
    }
    EXPECT_FALSE(Core::Library::isInitialized());
    Core::Library::initialize();
    {
        Core::AutoInitializer init;  // leaves the host's initialisation in place
    }
    EXPECT_TRUE(Core::Library::isInitialized());
    Core::Library::terminate();
}

TEST(Library, ThreadIdNamesTheMakingThread) {
    ThreadID here;
    EXPECT_TRUE(here.isCurrentThread());
    ThreadID there;
    std::thread([&] { there = ThreadID(); }).join();
    EXPECT_FALSE(there.isCurrentThread());
    EXPECT_FALSE(here == there);
    EXPECT_TRUE(here == ThreadID());
}

namespace {
void* lookup(const char*, const char*, const char* procedure) {
    return const_cast<char*>(procedure);
}
}  // namespace

TEST(Library, BrokerProcedureIsHandedThrough) {
    EXPECT_EQ(GetNukGetAddressProc(), nullptr);
    SetNukGetAddressProc(&lookup);
    EXPECT_EQ(GetNukGetAddressProc(), &lookup);
    EXPECT_STREQ(static_cast<const char*>(GetNukGetAddressProc()("i", "m", "p")), "p");
    SetNukGetAddressProc(nullptr);
    EXPECT_EQ(GetNukGetAddressProc(), nullptr);
}
