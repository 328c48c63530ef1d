// The base of every IR optimisation pass: a pass rewrites one function at a time and answers
// with the number of changes it made (0: nothing changed). Passes live in shared pointers made
// by their static create(), keep no state between runs and may stand in several pass lists.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/qorir/Value.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ir {

class BasicBlock;
class Function;

class Optimization : public std::enable_shared_from_this<Optimization> {
public:
    // A copy gets its own self link once it is put into a shared pointer.
    Optimization(const Optimization&) : std::enable_shared_from_this<Optimization>() {}
    // Copies nothing: the target keeps its own self link.
    Optimization& operator=(const Optimization&) { return *this; }
    virtual ~Optimization() = default;

    // Whether a run that changed something leaves the use lists stale; the driver then
    // recomputes them before the next run.
    virtual bool isModifierOfUses() const { return true; }
    // Rewrites the function; the number of changes.
    virtual uint32_t runOptimization(std::shared_ptr<Function> pFunction) const = 0;
    // The pass's short name in the module's transformation profile.
    virtual QorString signature() const = 0;

protected:
    Optimization() = default;

    // Replaces the block's whole operation list with a copy of `operations`.
    void setOperations(const std::shared_ptr<BasicBlock>& block, const ValueVector& operations) const;
};

}  // namespace Qor::Kernforge::ir
