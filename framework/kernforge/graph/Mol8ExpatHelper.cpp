/*
 * Finds the XML engine's procedures through the interface broker and keeps them for call(), which
 * asks currentTable() before it enters the engine. The table is reused while the broker's
 * unregister count stays the same; a changed count, or forget(), leads to a new look-up.
 * Mol8Initializer starts the engine first and creates the parser through that table, so it holds a
 * parser only while the engine is started.
 */
#include "framework/kernforge/graph/Mol8ExpatHelper.h"

#include <algorithm>
#include <array>
#include <string>

#include "framework/nukglue/LazyTerminate.h"
#include "framework/nukglue/NukGlue.h"
#include "outside/qor_core/Library.h"

namespace Qor::Kernforge::Mol8ExpatHelper {

namespace {

// The name pairs hold pointers into the strings of the first static array, so those must be built
// before the pairs and must not change afterwards.
const std::array<Nuk_T_NMT::NukProcName, Mol8Expat::kNumberOfEntries>& procNames() {
    static const std::array<std::string, Mol8Expat::kNumberOfEntries> procedures = [] {
        std::array<std::string, Mol8Expat::kNumberOfEntries> p;
        for (size_t i = 0; i < p.size(); ++i) p[i] = std::string("Mol8Expat_") + Mol8Expat::kShortNames[i];
        return p;
    }();
    static const std::array<Nuk_T_NMT::NukProcName, Mol8Expat::kNumberOfEntries> names = [] {
        std::array<Nuk_T_NMT::NukProcName, Mol8Expat::kNumberOfEntries> n{};
        for (size_t i = 0; i < n.size(); ++i) n[i] = {Mol8Expat::kShortNames[i], procedures[i].c_str()};
        return n;
    }();
    return names;
}

struct HeldTable {
    std::array<void*, Mol8Expat::kNumberOfEntries> procs{};
    bool valid = false;
    int32_t count = 0;
};

HeldTable& held() {
    static HeldTable table;
    return table;
}

// The broker glue's element for the engine's table: it has nothing to initialise or destroy;
// forgetting drops the held table.
class CMol8ExpatHelper final : public Nuk_T_NMT::LazyTerminateElement {
public:
    bool initialize() override { return true; }
    void terminate() override {}
    void forget() override { held().valid = false; }
};

CMol8ExpatHelper gHelperElement;

}  // namespace

void* const* currentTable() {
    HeldTable& t = held();
    const volatile int32_t* counter = Nuk_T_NMT::nukUnregisterCountAddress();
    if (counter == nullptr) {
        t.valid = false;
        return nullptr;
    }
    // Read before the look-up and stored after it: an interface unregistered in between leaves the
    // stored count behind the counter, so the next call looks up again.
    const int32_t now = *counter;
    if (t.valid && t.count == now) return t.procs.data();
    std::array<void*, Mol8Expat::kNumberOfEntries> found{};
    bool ok = false;
    try {
        ok = Nuk_T_NMT::lookupNukInterface(Mol8Expat::kInterfaceName, procNames().data(), found.size(), found.data());
    } catch (...) {
        ok = false;
    }
    t.valid = ok;
    if (!ok) return nullptr;
    t.procs = found;
    t.count = now;
    return t.procs.data();
}

Mol8Initializer::Mol8Initializer() {
    int32_t status = 0;
    try {
        started_ = Mol8SharedExpatInitialize(Qor::GetNukGetAddressProc(), Mol8Expat::kInterfaceVersion, &status) != 0;
    } catch (...) {
        started_ = false;
    }
    if (started_) parser_ = call<Mol8ParserCreateNSProc>(Mol8Expat::ParserCreateNSEntry, static_cast<const char*>(nullptr), ':');
}

Mol8Initializer::~Mol8Initializer() { release(); }

// The parser is freed first, while the engine is still started. Clearing both members makes the
// destructor do nothing after an explicit release().
void Mol8Initializer::release() {
    if (parser_ != nullptr) call<Mol8ParserFreeProc>(Mol8Expat::ParserFreeEntry, parser_);
    parser_ = nullptr;
    if (!started_) return;
    started_ = false;
    try {
        Mol8SharedExpatTerminate();
    } catch (...) {
    }
}

}  // namespace Qor::Kernforge::Mol8ExpatHelper
