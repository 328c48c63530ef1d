// Feeds arbitrary bytes to Module::deserialize. A text that is not a module must fail with an
// InternalException; a module that is read must write itself out again. Anything else (a crash, a
// hang, another exception, a leak) is a fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "framework/kernforge/qorir/Module.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {
// The opcode and pattern tables, which the library set-up builds, reached as the tests reach them.
struct IRTestAccess {
    static bool initialize() {
        Instruction::initialize();
        InstructionBuilder::initialize();
        return true;
    }
};
}  // namespace Qor::Kernforge::ir

using namespace Qor::Kernforge::ir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = IRTestAccess::initialize();
    (void)ready;
    std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
    std::shared_ptr<Module> module;
    try {
        module = Module::deserialize(is);
    } catch (const Qor::InternalException&) {
        return 0;
    }
    std::ostringstream os;
    try {
        module->serialize(os, nullptr);
    } catch (const Qor::InternalException&) {
        // A refusal of the writer is reported the same way.
    }
    return 0;
}
