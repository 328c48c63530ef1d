// The broker stand-in on its own: registry, memory over the framework allocator, atoms,
// errors, containers and the unregister counter.
#include <gtest/gtest.h>

#include <cstring>

#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_core/Memory.h"

namespace Nuk {
namespace {

// The cast is unchecked, so Fn has to match the procedure's real signature. A name that isn't
// registered comes back as a null function pointer, and calling that would crash the test.
template <class Fn>
Fn lookUp(const char* interfaceName, const char* member, const char* procedure) {
    return reinterpret_cast<Fn>(getAddress(interfaceName, member, procedure));
}

TEST(NukTest, InstallHandsTheGetAddressProcedureToTheCore) {
    install();
    EXPECT_EQ(Qor::GetNukGetAddressProc(), &getAddress);
    uninstall();
    EXPECT_EQ(Qor::GetNukGetAddressProc(), nullptr);
    // These lookups run after uninstall(), which shows that the registry answers direct calls
    // whether or not the core holds the procedure.
    EXPECT_EQ(getAddress("Nuk", "NukIsMultiThreaded", "NukIsMultiThreaded") != nullptr, true);
    EXPECT_EQ(getAddress("Nuk", "NukIsMultiThreaded", "Other"), nullptr);
    EXPECT_EQ(getAddress(nullptr, "a", "b"), nullptr);
}

TEST(NukTest, MemoryComesFromTheFrameworkAllocator) {
    auto alloc = lookUp<NukMemAllocProc>("NukMemoryInterface", "Alloc", "NukMemAllocProc");
    auto realloc = lookUp<NukMemReallocProc>("NukMemoryInterface", "Realloc", "NukMemReallocProc");
    auto free = lookUp<NukMemFreeProc>("NukMemoryInterface", "Free", "NukMemFreeProc");
    auto size = lookUp<NukMemGetBlockSizeProc>("NukMemoryInterface", "GetBlockSize", "NukMemGetBlockSizeProc");
    // Counts are compared with this starting value, since other live objects may already hold
    // blocks of the same type.
    const size_t blocks = Qor::Memory::liveBlocks(Qor::kMemoryTypeObject);
    auto* p = static_cast<char*>(alloc(5));
    // Five bytes are the four letters and the terminator, so the string fills the block exactly
    // and the later text check also covers the copied terminator.
    std::memcpy(p, "abcd", 5);
    EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypeObject), blocks + 1);
    p = static_cast<char*>(realloc(p, 100));
    EXPECT_STREQ(p, "abcd");
    EXPECT_EQ(size(p), 100u);
    free(p);
    // A request that can't be met must give null and leave the block count alone, which the next
    // check confirms.
    EXPECT_EQ(alloc(SIZE_MAX), nullptr);
    EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypeObject), blocks);
    EXPECT_EQ(liveMemoryBlocks(), 0u);
}

TEST(NukTest, AtomsErrorsAndContainersCountTheirReferences) {
    auto newAtom = lookUp<NukNewStringAtomProc>("NukStringInterface", "NewStringAtom", "NukNewStringAtomProc");
    auto addRef = lookUp<NukAddRefStringAtomProc>("NukStringInterface", "AddRef", "NukAddRefStringAtomProc");
    auto deleteAtom = lookUp<NukDeleteStringAtomProc>("NukStringInterface", "DeleteStringAtom", "NukDeleteStringAtomProc");
    auto text = lookUp<NukGetCStringProc>("NukStringInterface", "GetCString", "NukGetCStringProc");
    const size_t atoms = liveStringAtoms();
    NukStringAtom a = newAtom("text");
    // The atom's references go 1, 2, 1, so its text must still be readable after the first delete;
    // the second delete ends it.
    addRef(a);
    deleteAtom(a);
    EXPECT_STREQ(text(a), "text");
    deleteAtom(a);
    EXPECT_EQ(liveStringAtoms(), atoms);

    auto newError = lookUp<NukNewErrorProc>("NukErrorInterface", "NewError", "NukNewErrorProc");
    auto release = lookUp<NukErrorReleaseProc>("NukErrorInterface", "Release", "NukErrorReleaseProc");
    auto message = lookUp<NukErrorGetMessageProc>("NukErrorInterface", "GetErrorMessage", "NukErrorGetMessageProc");
    auto report = lookUp<NukReportErrorProc>("Nuk", "NukReportError", "NukReportError");
    NukError e = newError("went wrong", "Test", 7, 0);
    // The message atom is only borrowed: it is never deleted here, yet the atom count returns to
    // its start once the error is released.
    EXPECT_STREQ(text(message(e)), "went wrong");
    // Reporting leaves the caller's reference in place, so the release below is still needed to
    // bring liveErrors() to 0.
    report(e);
    EXPECT_EQ(lastReportedError(), "went wrong");
    release(e);
    EXPECT_EQ(liveErrors(), 0u);
    EXPECT_EQ(liveStringAtoms(), atoms);

    auto newContainer = lookUp<NukNewContainerProc>("NukContainerInterface", "NewContainer", "NukNewContainerV2Proc");
    auto clone = lookUp<NukCloneContainerProc>("NukContainerInterface", "CloneContainer", "NukCloneContainerProc");
    auto releaseContainer = lookUp<NukReleaseContainerProc>("NukContainerInterface", "Release", "NukReleaseContainerProc");
    auto getMethod = lookUp<NukGetMethodProc>("NukContainerInterface", "GetMethod", "NukGetMethodV3Proc");
    NukContainer c = nullptr, copy = nullptr;
    ASSERT_EQ(newContainer(&c), nullptr);
    ASSERT_EQ(clone(c, &copy), nullptr);
    releaseContainer(c);  // the copy keeps its parent
    // Both containers still count, because the copy holds the released one; releasing the copy
    // then takes the number from 2 to 0.
    EXPECT_EQ(liveContainers(), 2u);
    NukStringAtom m = newAtom("M"), p = newAtom("P");
    // A non-null start value makes the null check below meaningful: getMethod has to write the
    // null itself.
    void* found = &found;
    // With 0 as the fourth argument a missing method is no error and just gives null. With 1 the
    // same lookup returns an error, which the caller must release.
    EXPECT_EQ(getMethod(copy, m, p, 0, &found), nullptr);
    EXPECT_EQ(found, nullptr);
    NukError missing = getMethod(copy, m, p, 1, &found);
    ASSERT_NE(missing, nullptr);
    release(missing);
    deleteAtom(m);
    deleteAtom(p);
    releaseContainer(copy);
    EXPECT_EQ(liveContainers(), 0u);
}

TEST(NukTest, UnregisteringChangesTheCounterAndRemovesTheInterface) {
    const int32_t before = unregisterCount();
    // The address of install serves only as a recognisable non-null pointer and is never called
    // through the registry.
    EXPECT_EQ(registerProcAddress("Colour", "Make", "ColourMakeProc", reinterpret_cast<void*>(&install)), 0);
    // Registering null under a taken name returns 1 and leaves the first address in place.
    EXPECT_EQ(registerProcAddress("Colour", "Make", "ColourMakeProc", nullptr), 1);
    EXPECT_EQ(getAddress("Colour", "Make", "ColourMakeProc"), reinterpret_cast<void*>(&install));
    auto unregister = lookUp<NukUnregisterInterfaceProc>("Nuk", "NukUnregisterInterface", "NukUnregisterInterface");
    EXPECT_EQ(unregister("Colour"), 0);
    EXPECT_EQ(getAddress("Colour", "Make", "ColourMakeProc"), nullptr);
    EXPECT_EQ(unregister("Colour"), 1);
    auto counter = lookUp<NukGetUnregisterCountAddrProc>("Nuk", "NukGetUnregisterCountAddr", "NukGetUnregisterCountAddr")();
    // The counter stands two above its start, although the interface was already gone at the
    // second unregister call.
    EXPECT_EQ(*counter, before + 2);
    unregisterInterface("NukStringInterface");
    EXPECT_EQ(getAddress("NukStringInterface", "AddRef", "NukAddRefStringAtomProc"), nullptr);
    // The registry outlives this test, so without the restore later lookups of the string
    // procedures would give null.
    restoreBuiltInInterfaces();
    EXPECT_NE(getAddress("NukStringInterface", "AddRef", "NukAddRefStringAtomProc"), nullptr);
}

}  // namespace
}  // namespace Nuk
