#include "framework/tidewire/Library.h"

#include <gtest/gtest.h>

#include <optional>

#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/tests/GraphFixture.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"

using namespace Qor;
using namespace Qor::Tidewire;

namespace {

class LibraryTest : public tidewire_test::LeakCheckedTest {};

std::string failureText(void (*f)()) {
    try {
        f();
    } catch (const InternalException& e) {
        return e.text();
    }
    return "no exception";
}

Node* makeNode(NodeTargetType) { return QOR_NEW tidewire_test::SumNode("made"); }

}  // namespace

TEST_F(LibraryTest, StartAndStop) {
    ASSERT_FALSE(Core::Library::isInitialized());
    EXPECT_EQ(failureText(&Library::initialize), "Core::Library::isInitialized()");
    EXPECT_FALSE(Library::isInitialized());
    EXPECT_EQ(failureText([] { NodeLibrarian::Instance(); }), "Enforce gpSingleton_ != NULL");
    EXPECT_THROW(tidewire_test::SumNode("early"), InternalException);

    Core::AutoInitializer core;
    EXPECT_EQ(failureText(&Library::terminate), "bInitialized_");
    Library::initialize();
    EXPECT_TRUE(Library::isInitialized());
    EXPECT_EQ(failureText(&Library::initialize), "!bInitialized_");

    // Nodes and node types made in this run.
    tidewire_test::SumNode* node = QOR_NEW tidewire_test::SumNode("n");
    tidewire_test::SumNode* second = QOR_NEW tidewire_test::SumNode("n");
    EXPECT_EQ(second->debugId(), "n [1]");
    deleteTagged(node);
    deleteTagged(second);
    NodeLibrarian::Instance().add(makeNode, QOR_NEW NodeMetaData(QorString("a"), QorString("b"), QorString("c")));
    Library::terminate();
    EXPECT_FALSE(Library::isInitialized());

    // A second run starts with an empty librarian and indexes from 0.
    Library::initialize();
    EXPECT_EQ(NodeLibrarian::Instance().begin(), NodeLibrarian::Instance().end());
    {
        tidewire_test::SumNode again("n");
        EXPECT_EQ(again.debugId(), "n [0]");
    }
    Library::terminate();
}

TEST_F(LibraryTest, TerminateNeedsTheCore) {
    std::optional<Core::AutoInitializer> core;
    core.emplace();
    Library::initialize();
    core.reset();
    EXPECT_EQ(failureText(&Library::terminate), "Core::Library::isInitialized()");
    EXPECT_TRUE(Library::isInitialized());
    core.emplace();
    Library::terminate();
}

TEST_F(LibraryTest, AutoInitializer) {
    Core::AutoInitializer core;
    {
        AutoInitializer library;
        EXPECT_TRUE(Library::isInitialized());
        // A second one fails to initialise and does not exist.
        EXPECT_THROW(AutoInitializer(), InternalException);
        EXPECT_TRUE(Library::isInitialized());
    }
    EXPECT_FALSE(Library::isInitialized());
    {
        AutoInitializer library;
        library.release();
    }
    EXPECT_TRUE(Library::isInitialized());
    Library::terminate();
}
