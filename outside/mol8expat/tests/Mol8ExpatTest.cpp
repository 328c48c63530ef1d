// The XML engine stand-in as its clients reach it: started through its initialise entry with
// the broker stand-in's get-address procedure, its table looked up through the broker, and
// documents that try to pull in outside files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "outside/mol8expat/Mol8ExpatTypes.h"
#include "outside/nuk/Nuk.h"
#include "platform/testsupport/TempDir.h"

namespace {

// Looks the slot up through the broker afresh on each call, so the answer follows the table's
// registration: a pointer while it is registered, null once the last client has gone. The cast is
// unchecked, so Fn must be the Proc type declared for that slot; entry<void*> only tests for
// presence.
template <class Fn>
Fn entry(size_t slot) {
    const std::string procedure = std::string("Mol8Expat_") + Mol8Expat::kShortNames[slot];
    return reinterpret_cast<Fn>(Nuk::getAddress(Mol8Expat::kInterfaceName, Mol8Expat::kShortNames[slot],
                                                procedure.c_str()));
}

struct Collected {
    std::string text;
    int elements = 0;
};

// A client that would fetch external entities if the engine asked it to.
int gExternalEntityRequests = 0;
// Returning 0 is Expat's failure answer for this handler, so a call would both raise the count and
// end the parse with an error.
int onExternalEntity(Mol8XmlParser, const char*, const char*, const char*, const char*) {
    ++gExternalEntityRequests;
    return 0;
}
// Zero-based position of the name in kShortNames, as are the bare slot numbers in the tests below;
// it must move if the table order changes.
constexpr size_t kSetExternalEntityRefHandlerEntry = 53;

void onStart(void* user, const char*, const char**) { ++static_cast<Collected*>(user)->elements; }
void onEnd(void*, const char*) {}
// The text comes with a length and no terminator, and one run may arrive in several pieces, hence
// the append with an explicit size.
void onText(void* user, const char* s, int n) { static_cast<Collected*>(user)->text.append(s, size_t(n)); }

// Parses `document` through the table; the character data of the document, or "(error)".
std::string parse(const std::string& document) {
    // The parser keeps a pointer to this local, so it is freed before the function returns.
    Collected collected;
    Mol8XmlParser p = entry<Mol8ParserCreateNSProc>(Mol8Expat::ParserCreateNSEntry)(nullptr, ':');
    EXPECT_NE(p, nullptr);
    entry<Mol8SetUserDataProc>(Mol8Expat::SetUserDataEntry)(p, &collected);
    entry<Mol8SetElementHandlerProc>(Mol8Expat::SetElementHandlerEntry)(p, &onStart, &onEnd);
    entry<Mol8SetCharacterDataHandlerProc>(Mol8Expat::SetCharacterDataHandlerEntry)(p, &onText);
    entry<Mol8SetExternalEntityRefHandlerProc>(kSetExternalEntityRefHandlerEntry)(p, &onExternalEntity);
    // The final flag is 1 because the whole document goes in at once; an unclosed element is
    // therefore an error instead of a wait for more input.
    const int done =
        entry<Mol8ParseProc>(Mol8Expat::ParseEntry)(p, document.data(), static_cast<int>(document.size()), 1);
    entry<Mol8ParserFreeProc>(Mol8Expat::ParserFreeEntry)(p);
    // Text gathered before a failure is dropped, so a partial result can't pass for a full one.
    return done ? collected.text : "(error)";
}

TEST(Mol8Expat, StartingRegistersTheTableAndTheLastTerminateTakesItAway) {
    int32_t status = -1;
    ASSERT_NE(Mol8SharedExpatInitialize(&Nuk::getAddress, Mol8Expat::kInterfaceVersion, &status), 0);
    EXPECT_EQ(status, 0);
    // The top byte holds the major version, so this is 3.0.0 and is served alongside 3.5.101. It
    // adds a second client, which needs its own terminate.
    ASSERT_NE(Mol8SharedExpatInitialize(&Nuk::getAddress, 0x03000000, &status), 0);
    for (size_t i = 0; i < Mol8Expat::kNumberOfEntries; ++i) EXPECT_NE(entry<void*>(i), nullptr) << i;
    EXPECT_EQ(parse("<a xmlns='urn:x'>one<b>two</b></a>"), "onetwo");

    // Taken before either terminate, so the later comparison shows that the broker saw an
    // unregistration.
    const int32_t count = Nuk::unregisterCount();
    Mol8SharedExpatTerminate();
    // One of the two clients is left, so the table must still be there.
    EXPECT_NE(entry<void*>(Mol8Expat::ParseEntry), nullptr);
    Mol8SharedExpatTerminate();
    EXPECT_EQ(entry<void*>(Mol8Expat::ParseEntry), nullptr);
    EXPECT_NE(Nuk::unregisterCount(), count);
    EXPECT_EQ(Mol8Expat::activeClients(), 0);
    Mol8SharedExpatTerminate();  // one too many does nothing
    EXPECT_EQ(Mol8Expat::activeClients(), 0);
}

// A refused start counts no client and registers nothing, so no terminate balances it here. Status
// begins at -1, a value the engine doesn't report, which proves that it was written.
TEST(Mol8Expat, RefusedStarts) {
    int32_t status = -1;
    EXPECT_EQ(Mol8SharedExpatInitialize(nullptr, Mol8Expat::kInterfaceVersion, &status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Mol8SharedExpatInitialize(&Nuk::getAddress, 0x04000000, &status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(Mol8Expat::activeClients(), 0);
    EXPECT_EQ(entry<void*>(Mol8Expat::ParseEntry), nullptr);
}

// A document naming an outside file as external entity and as external DTD subset: neither is
// read, whatever a client asks for.
TEST(Mol8Expat, NothingOutsideTheDocumentIsLoaded) {
    // The files really exist, so an engine that did load them would put their text between the
    // brackets.
    suite::test::TempDir dir;
    suite::test::writeFile(dir / "secret.txt", "SECRET");
    suite::test::writeFile(dir / "outside.dtd", "<!ENTITY inner 'FROM-DTD'>");
    const std::string url = "file://" + (dir / "secret.txt").string();
    const std::string dtd = "file://" + (dir / "outside.dtd").string();
    int32_t status = 0;
    ASSERT_NE(Mol8SharedExpatInitialize(&Nuk::getAddress, Mol8Expat::kInterfaceVersion, &status), 0);

    const std::string viaEntity =
        "<!DOCTYPE a [<!ENTITY ext SYSTEM '" + url + "'>]><a>[&ext;]</a>";
    EXPECT_EQ(parse(viaEntity), "[]");
    // The entity is declared only in the unread DTD. Since the document names an external subset,
    // XML lets the unknown reference be skipped, so the result is "[]" and not "(error)".
    const std::string viaDtd = "<!DOCTYPE a SYSTEM '" + dtd + "'><a>[&inner;]</a>";
    EXPECT_EQ(parse(viaDtd), "[]");
    EXPECT_EQ(gExternalEntityRequests, 0);

    // The entries that would let a client parse outside text refuse.
    Mol8XmlParser p = entry<Mol8ParserCreateNSProc>(Mol8Expat::ParserCreateNSEntry)(nullptr, ':');
    EXPECT_EQ(entry<Mol8SetParamEntityParsingProc>(60)(p, 2), 0);
    // Success is 0 for this entry, so nonzero is the refusal; for the parameter entity entry
    // above, 0 is the refusal.
    EXPECT_NE(entry<Mol8UseForeignDTDProc>(32)(p, 1), 0);
    EXPECT_EQ(entry<Mol8ExternalEntityParserCreateProc>(22)(p, nullptr, nullptr), nullptr);
    entry<Mol8ParserFreeProc>(Mol8Expat::ParserFreeEntry)(p);

    // Nested internal entities past Expat's amplification limit end the parse with an error.
    std::string laughs = "<!DOCTYPE a [<!ENTITY l0 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>";
    // Each level refers ten times to the one below, so l1 holds 10 copies of l0, l2 holds 100, and
    // l12 would expand to 10^12 from a very short document.
    for (int i = 1; i <= 12; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " '" + std::string() +
                  [&] {
                      std::string refs;
                      for (int k = 0; k < 10; ++k) refs += "&l" + std::to_string(i - 1) + ";";
                      return refs;
                  }() +
                  "'>";
    laughs += "]><a>&l12;</a>";
    EXPECT_EQ(parse(laughs), "(error)");
    Mol8SharedExpatTerminate();
}

// The entries that hand records across (version, feature list, memory suite, content model)
// give them in the table's own layout, filled from Expat's.
int gAllocations = 0;
// Counts allocations to show that the parser uses the client's suite. It must stay on std::malloc,
// because the suite pairs it with std::realloc and std::free.
void* countingMalloc(size_t size) {
    ++gAllocations;
    return std::malloc(size);
}
void* countingRealloc(void* pointer, size_t size) { return std::realloc(pointer, size); }
// User data is all the handler gets besides the declaration, so the parser and the release entry
// travel in it.
struct Declared {
    Mol8XmlParser parser = nullptr;
    std::string names;
    Mol8FreeContentModelProc freeModel = nullptr;
};
// The handler owns the model and must release it through the table with the same parser, after the
// last read of its children. Child names are appended unchecked, which suits a flat list of
// elements; a nested group has a null name.
void onElementDecl(void* user, const char* name, Mol8XmlContent* model) {
    auto* d = static_cast<Declared*>(user);
    d->names += name;
    d->names += '(';
    for (unsigned i = 0; i < model->numberOfChildren; ++i) d->names += model->children[i].name;
    d->names += ')';
    d->freeModel(d->parser, model);
}

TEST(Mol8Expat, EntriesHandRecordsOverInTheTablesLayout) {
    int32_t status = 0;
    ASSERT_NE(Mol8SharedExpatInitialize(&Nuk::getAddress, Mol8Expat::kInterfaceVersion, &status), 0);

    const Mol8ExpatVersion v = entry<Mol8ExpatVersionInfoProc>(3)();
    const std::string text = entry<Mol8ExpatVersionProc>(2)();
    EXPECT_EQ(text, "expat_" + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.micro));

    const Mol8Feature* features = entry<Mol8GetFeatureListProc>(12)();
    ASSERT_NE(features, nullptr);
    int count = 0;
    // A feature of 0 ends the list, so the count excludes that last record.
    for (; features[count].feature != 0; ++count) ASSERT_NE(features[count].name, nullptr);
    EXPECT_GT(count, 0);

    const Mol8MemoryHandlingSuite suite{&countingMalloc, &countingRealloc, &std::free};
    // The null separator turns namespace processing off; the null encoding leaves detection to the
    // parser.
    Mol8XmlParser p = entry<Mol8ParserCreateMMProc>(20)(nullptr, &suite, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(gAllocations, 0);
    Declared declared{p, "", entry<Mol8FreeContentModelProc>(23)};
    entry<Mol8SetUserDataProc>(Mol8Expat::SetUserDataEntry)(p, &declared);
    entry<Mol8SetElementDeclHandlerProc>(35)(p, &onElementDecl);
    // The model for (b,c) is a sequence with two named children, so the handler builds "a(", then
    // "b" and "c", then ")".
    const std::string document = "<!DOCTYPE a [<!ELEMENT a (b,c)>]><a/>";
    EXPECT_EQ(entry<Mol8ParseProc>(Mol8Expat::ParseEntry)(p, document.data(), int(document.size()), 1), 1);
    EXPECT_EQ(declared.names, "a(bc)");
    entry<Mol8ParserFreeProc>(Mol8Expat::ParserFreeEntry)(p);
    Mol8SharedExpatTerminate();
}

}  // namespace
