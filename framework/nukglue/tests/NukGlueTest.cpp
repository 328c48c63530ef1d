// The broker glue against the broker stand-in: binding and its failures, stale tables, error
// objects, the lazy-terminate list, per-instance method tables and cache clients.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/nukglue/CNukError.h"
#include "framework/nukglue/LazyTerminate.h"
#include "framework/nukglue/NukGlue.h"
#include "framework/nukglue/ScopedNukInitializer.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Exceptions.h"

namespace Nuk_T_NMT {
namespace {

// A get-address procedure over the stand-in that counts its look-ups and can hide one
// procedure name.
int gLookups = 0;
std::string gHidden;
// Counts before testing for the hidden name, so a refused look-up counts too. The name is compared
// alone, whatever interface and member it is asked for. The state is global because the glue gets
// a plain function pointer.
void* countingGetAddress(const char* interfaceName, const char* memberName, const char* procedureName) {
    ++gLookups;
    if (gHidden == procedureName) return nullptr;
    return Nuk::getAddress(interfaceName, memberName, procedureName);
}

// Checks for leaks around each test: the string atoms and errors alive in SetUp must be the same
// in number once the glue is unbound again.
class NukGlueTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLookups = 0;
        gHidden.clear();
        atoms_ = Nuk::liveStringAtoms();
        errors_ = Nuk::liveErrors();
    }
    // Releases in a loop, because a test may end with a binding still held, as the disarmed binder
    // does. The live counts are compared only after that, since the glue holds core errors while
    // bound.
    void TearDown() override {
        while (isNukBound()) releaseNuk();
        // The broker's registrations outlive a test, so an interface that one test unregistered
        // has to be put back for the next.
        Nuk::restoreBuiltInInterfaces();
        EXPECT_EQ(Nuk::liveStringAtoms(), atoms_);
        EXPECT_EQ(Nuk::liveErrors(), errors_);
    }
    size_t atoms_ = 0, errors_ = 0;
};

TEST_F(NukGlueTest, BindingTwiceLooksNothingUpAndReleasesAreCounted) {
    releaseNuk();  // unbound: nothing happens
    EXPECT_FALSE(isNukBound());
    // A null procedure fails with 0 and adds no binder: the two binds below bring the count to 2,
    // not 3.
    EXPECT_EQ(bindNuk(nullptr), 0);

    ASSERT_NE(bindNuk(&countingGetAddress), 0);
    EXPECT_TRUE(isNukInitialized());
    // The numbers are the five core procedures and the member counts of four tables, 37 in all.
    // The 24 cache procedures are absent, as no cache client is present.
    EXPECT_EQ(gLookups, 5 + 16 + 8 + 4 + 4);  // core, container, error, string, memory
    EXPECT_EQ(nukCoreError(0).component(), "Vesk");
    EXPECT_EQ(nukCoreError(1).handle() != nullptr, true);

    EXPECT_NE(bindNuk(&countingGetAddress), 0);
    EXPECT_EQ(gLookups, 37);
    EXPECT_EQ(nukBindingCount(), 2);
    releaseNuk();
    // The first release only lowers the count from 2 to 1, so the tables stay bound; the second
    // one unbinds.
    EXPECT_TRUE(isNukBound());
    releaseNuk();
    EXPECT_FALSE(isNukBound());
    EXPECT_FALSE(isNukInitialized());
    EXPECT_EQ(nukCoreError(0).handle(), nullptr);
}

// Hides one procedure at a time, one from the core set and one from each of the four tables bound
// at once. A new table that is bound at once needs a case here.
TEST_F(NukGlueTest, MissingProceduresFailTheBindingOrThrowForTheMemoryTable) {
    const struct {
        const char* hidden;
        bool throws;
    } cases[] = {
        {"NukIsMultiThreaded", false},
        {"NukGetMethodV3Proc", false},
        {"NukErrorGetIDProc", false},
        {"NukGetCStringProc", false},
        {"NukMemGetBlockSizeProc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hidden);
        gHidden = c.hidden;
        if (c.throws) {
            try {
                bindNuk(&countingGetAddress);
                ADD_FAILURE() << "no exception";
            } catch (const CNukError& e) {
                EXPECT_STREQ(e.what(), "Missing Interface");
                EXPECT_EQ(e.component(), "Nuk");
            }
        } else {
            EXPECT_EQ(bindNuk(&countingGetAddress), 0);
        }
        // Checked after the exception as well. A binding left over would let the next bind succeed
        // by counting alone, without a look-up.
        EXPECT_FALSE(isNukBound());
        // A later attempt starts from the beginning.
        gHidden.clear();
        ASSERT_NE(bindNuk(&countingGetAddress), 0);
        releaseNuk();
    }
    // Here bindNuk returns 0 and the binder's constructor turns that into the exception. Hiding a
    // memory procedure instead would let the CNukError through.
    gHidden = "NukIsMultiThreaded";
    try {
        ScopedNukInitializer binder(&countingGetAddress);
        ADD_FAILURE() << "no exception";
    } catch (const Qor::InternalException& e) {
        EXPECT_EQ(e.file(), "ScopedNukInitializer");
        EXPECT_EQ(e.text(), "nResult != 0");
    }
}

TEST_F(NukGlueTest, ScopedBinderReleasesUnlessDisarmed) {
    {
        ScopedNukInitializer binder(&countingGetAddress);
        EXPECT_TRUE(isNukBound());
    }
    EXPECT_FALSE(isNukBound());
    {
        ScopedNukInitializer binder(&countingGetAddress);
        binder.disarm();
    }
    // The binding has outlived the disarmed binder, so TearDown has to give it back.
    EXPECT_TRUE(isNukBound());
}

TEST_F(NukGlueTest, TablesAreBoundAnewAfterAnUnregister) {
    ASSERT_NE(bindNuk(&countingGetAddress), 0);
    auto alloc = nukProc<Nuk::NukMemAllocProc>(NukTable::Memory, MemoryMember::Alloc);
    auto blockSize = nukProc<Nuk::NukMemGetBlockSizeProc>(NukTable::Memory, MemoryMember::GetBlockSize);
    auto free = nukProc<Nuk::NukMemFreeProc>(NukTable::Memory, MemoryMember::Free);
    void* block = alloc(40);
    EXPECT_EQ(blockSize(block), 40u);
    free(block);
    const int before = gLookups;
    nukTable(NukTable::Memory);
    EXPECT_EQ(gLookups, before);  // current: no look-up

    // Registers an interface no table uses, only to unregister it again. That is enough to make
    // the bound tables stale although their own procedures are all still there.
    ASSERT_NE(Nuk::registerProcAddress("Extra", "Member", "Proc", reinterpret_cast<void*>(&countingGetAddress)), 1);
    EXPECT_EQ(nukCoreProcs().unregisterInterface("Extra"), 0);
    nukTable(NukTable::Memory);
    EXPECT_EQ(gLookups, before + 4);  // the memory table, bound again
    // Binding again also brings the staleness check up to date: the first call looks up the four
    // memory procedures, this one none.
    nukTable(NukTable::Memory);
    EXPECT_EQ(gLookups, before + 4);

    // An interface that is gone makes the check throw once the glue is strict.
    Nuk::unregisterInterface("NukMemoryInterface");
    try {
        nukTable(NukTable::Memory);
        ADD_FAILURE() << "no exception";
    } catch (const CNukError& e) {
        EXPECT_STREQ(e.what(), "");
        EXPECT_EQ(e.component(), "Nuk");
    }
    // A failed rebinding isn't final: the table stays stale, and the next call binds it once the
    // interface is back.
    Nuk::restoreBuiltInInterfaces();
    EXPECT_NE(nukTable(NukTable::Memory)[MemoryMember::Alloc], nullptr);
}

TEST_F(NukGlueTest, ErrorsTranslateAndCountTheirReferences) {
    // Made while unbound: an error without a handle answers with a fixed text and an empty
    // component, so it needs no broker.
    CNukError unbound;
    EXPECT_STREQ(unbound.what(), "Invalid CNukError");
    EXPECT_EQ(unbound.component(), "");

    ASSERT_NE(bindNuk(&countingGetAddress), 0);
    // Taken after binding, so that errors the glue itself holds while bound don't count as leaks
    // of the block below.
    const size_t live = Nuk::liveErrors();
    {
        CNukError e = makeNukError("broken");
        EXPECT_STREQ(e.what(), "broken");
        CNukError copy = e;
        CNukError assigned;
        assigned = copy;
        // Three objects share one broker error: copying and assigning add references and create no
        // new error.
        EXPECT_EQ(Nuk::liveErrors(), live + 1);
        EXPECT_STREQ(assigned.what(), "broken");
    }
    EXPECT_EQ(Nuk::liveErrors(), live);

    auto getCoreError = nukProc<Nuk::NukGetCoreErrorProc>(NukTable::Error, ErrorMember::GetCoreError);
    // Core error 0 becomes std::bad_alloc, and so does component "Vesk" with id 1. The same
    // component with id 2 stays a CNukError.
    EXPECT_THROW(throwNukError(getCoreError(0)), std::bad_alloc);
    auto newError = nukProc<Nuk::NukNewErrorProc>(NukTable::Error, ErrorMember::NewError);
    EXPECT_THROW(throwNukError(newError("out", "Vesk", 1, 0)), std::bad_alloc);
    try {
        throwNukError(newError("other", "Vesk", 2, 0));
        ADD_FAILURE();
    } catch (const CNukError& e) {
        EXPECT_STREQ(e.what(), "other");
        EXPECT_EQ(e.id(), 2);
    }
    EXPECT_NO_THROW(checkNukError(nullptr));
    // The test never releases the errors it created, so throwNukError must take over the handle it
    // is given, also when it throws std::bad_alloc instead.
    EXPECT_EQ(Nuk::liveErrors(), live);
}

// A lazy-terminate element made by the test: it links in at the head.
struct RecordingElement : LazyTerminateElement {
    explicit RecordingElement(std::vector<std::string>& log, std::string name, bool ready = true)
        : log_(log), name_(std::move(name)), ready_(ready) {}
    // Logs before it throws or refuses, so that a failed attempt is seen in the log too.
    bool initialize() override {
        log_.push_back("init " + name_);
        if (throws_) throw std::runtime_error("refused");
        return ready_;
    }
    void terminate() override { log_.push_back("term " + name_); }
    void forget() override {}
    std::vector<std::string>& log_;
    std::string name_;
    bool ready_;
    bool throws_ = false;
};

TEST_F(NukGlueTest, LazyTerminateElementsInitialiseAndTerminateFromTheHead) {
    // Other elements may already be linked in, so the test compares with this count and not with
    // zero.
    const int32_t count = NukDLLEParent::count();
    std::vector<std::string> log;
    {
        RecordingElement a(log, "a");
        RecordingElement b(log, "b");  // at the head, before a
        EXPECT_EQ(NukDLLEParent::count(), count + 2);
        EXPECT_EQ(NukDLLEParent::head(), &b);

        ASSERT_NE(bindNuk(&countingGetAddress), 0);
        releaseNuk();
        // Both passes run from the head. Termination is therefore not the reverse of
        // initialisation: b, linked in last, comes first both times.
        EXPECT_EQ(log, (std::vector<std::string>{"init b", "init a", "term b", "term a"}));

        // a refuses: b, before it, is terminated and the binding fails.
        log.clear();
        a.ready_ = false;
        EXPECT_EQ(bindNuk(&countingGetAddress), 0);
        // There is no "term a": an element that refused isn't terminated, only those that were
        // initialised before it.
        EXPECT_EQ(log, (std::vector<std::string>{"init b", "init a", "term b"}));
        EXPECT_FALSE(isNukBound());

        log.clear();
        a.ready_ = true;
        // An exception from initialize doesn't leave bindNuk but becomes a result of 0. As b is at
        // the head, a is not reached and nothing has to be terminated.
        b.throws_ = true;
        EXPECT_EQ(bindNuk(&countingGetAddress), 0);
        EXPECT_EQ(log, (std::vector<std::string>{"init b"}));
    }
    // The elements unlink themselves when they are destroyed, so none is left pointing into this
    // ended scope.
    EXPECT_EQ(NukDLLEParent::count(), count);
}

// Not called by the test; only its address is compared with the fetched table entry.
Nuk::NukError dataStoreGetBlock(Nuk::NukContainer, const void**, size_t*) { return nullptr; }

TEST_F(NukGlueTest, MethodTablesAreFetchedPerInstanceAndDestroyedAtRelease) {
    ASSERT_NE(bindNuk(&countingGetAddress), 0);
    auto newContainer = nukProc<Nuk::NukNewContainerProc>(NukTable::Container, ContainerMember::NewContainer);
    auto registerInstance = nukProc<Nuk::NukRegisterInstanceProc>(NukTable::Container, ContainerMember::RegisterInstance);
    auto release = nukProc<Nuk::NukReleaseContainerProc>(NukTable::Container, ContainerMember::Release);
    auto newAtom = nukProc<Nuk::NukNewStringAtomProc>(NukTable::String, StringMember::NewStringAtom);
    auto deleteAtom = nukProc<Nuk::NukDeleteStringAtomProc>(NukTable::String, StringMember::DeleteStringAtom);

    Nuk::NukContainer store = nullptr;
    ASSERT_EQ(newContainer(&store), nullptr);
    Nuk::NukStringAtom method = newAtom("GetBlock"), procedure = newAtom("NukDataStoreGetBlockProcV2");
    ASSERT_EQ(registerInstance(store, method, procedure, reinterpret_cast<void*>(&dataStoreGetBlock)), nullptr);
    // The fetch below still finds the method, so the registration doesn't depend on these atom
    // references. If kept, they would fail the count in TearDown.
    deleteAtom(method);
    deleteAtom(procedure);

    auto& tables = dataStoreMethodTables();
    auto* table = tables.fetch(store, true);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->get<Nuk::NukDataStoreGetBlockProc>(0), &dataStoreGetBlock);
    // The flag says whether the methods are required. With true a missing method makes the whole
    // fetch return null; with false the table comes back with a null entry, which the caller must
    // test before use.
    EXPECT_EQ(sizedDataStoreMethodTables().fetch(store, true), nullptr);  // no GetSize
    auto* optional = sizedDataStoreMethodTables().fetch(store, false);
    ASSERT_NE(optional, nullptr);
    EXPECT_EQ(optional->methods[0], nullptr);
    EXPECT_EQ(tables.liveCount(), 1u);

    struct Stream : NukLazyInstance {
        explicit Stream(int& destroyed) : destroyed_(destroyed) {}
        ~Stream() override { ++destroyed_; }
        int& destroyed_;
    };
    int destroyed = 0;
    // The list takes ownership: releaseNuk deletes the stream, which raises destroyed to 1. The
    // counter must therefore outlive the binding.
    simpleStreams().add(new Stream(destroyed));
    release(store);
    releaseNuk();
    EXPECT_EQ(tables.liveCount(), 0u);
    EXPECT_EQ(sizedDataStoreMethodTables().liveCount(), 0u);
    EXPECT_EQ(simpleStreams().liveCount(), 0u);
    EXPECT_EQ(destroyed, 1);
    // The test gave up its own reference above, so zero here means that the method tables keep no
    // container alive after the release.
    EXPECT_EQ(Nuk::liveContainers(), 0u);
}

struct CountingCacheClient : NukCacheClient {
    void purge() override { ++purges; }
    int purges = 0;
};

TEST_F(NukGlueTest, CacheClientsAreRegisteredWhileBound) {
    CountingCacheClient client;
    // Added before binding, because it is at binding that the clients present get the purge
    // routine registered.
    addNukCacheClient(&client);
    const size_t clients = Nuk::cachePurgeClients();
    ASSERT_NE(bindNuk(&countingGetAddress), 0);
    EXPECT_EQ(Nuk::cachePurgeClients(), clients + 1);
    releaseNuk();
    EXPECT_EQ(Nuk::cachePurgeClients(), clients);
    // The release both takes the routine out of the cache table and asks the client to purge,
    // once.
    EXPECT_EQ(client.purges, 1);
    // The glue calls the client through this pointer, so it must be removed before the local
    // object goes, or a later release would use a dead one.
    removeNukCacheClient(&client);

    // Without clients the cache table is bound on first use.
    ASSERT_NE(bindNuk(&countingGetAddress), 0);
    const int before = gLookups;
    auto newID = nukProc<Nuk::NukCacheNewCacheIDProc>(NukTable::Cache, CacheMember::NewCacheID);
    // The nukProc call above bound the whole cache table, all 24 members, though only one was
    // asked for.
    EXPECT_EQ(gLookups, before + 24);
    auto remove = nukProc<Nuk::NukCacheRemoveIDProc>(NukTable::Cache, CacheMember::RemoveID);
    remove(newID());
}

}  // namespace
}  // namespace Nuk_T_NMT
