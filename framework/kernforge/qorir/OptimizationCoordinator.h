// Runs an ordered list of passes over every function of a module, each pass with its repetition
// rule (once, until it changes nothing, or at most n times), and records what it ran in the
// module's transformation profile: "OPT(" the entries ")", an entry being the pass's signature
// followed by "*" (until done), "^n" (at most n times) or nothing (once).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/qorir/Optimization.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ir {

class Function;
class Module;
class OptimizationSequence;

class OptimizationCoordinator {
public:
    using Optimizations = QorVector<std::shared_ptr<Optimization>>;

    static std::shared_ptr<OptimizationCoordinator> create();

    OptimizationCoordinator(const OptimizationCoordinator&) = default;
    OptimizationCoordinator& operator=(const OptimizationCoordinator&) = default;
    ~OptimizationCoordinator() = default;

    // Each refuses a null pass ("pOpt"); the limited form also a limit not above 0
    // ("pOpt && (maxRepetitions > 0)").
    void addNonRepeatableOptimization(std::shared_ptr<Optimization> pOpt);
    void addRepeatUntilDoneOptimization(std::shared_ptr<Optimization> pOpt);
    void addLimitedRepeatingOptimization(std::shared_ptr<Optimization> pOpt, int32_t maxRepetitions);

    const Optimizations& optimizations() const { return optimizations_; }

    // Recomputes the module's uses, runs the list over each function in turn (recomputing the
    // module's uses once more when anything changed), then appends the signature to the
    // module's profile; the total number of changes ("pModule" without one).
    uint32_t optimize(std::shared_ptr<Module> pModule);
    // "OPT(" entries ")"; "OPT()" for an empty list.
    QorString signature() const;

protected:
    friend class OptimizationSequence;

    OptimizationCoordinator() = default;

    // The entries joined by one blank.
    QorString signatureAux() const;
    // Each pass of the list in order, with all its repetitions, on the function ("pFunction").
    uint32_t runOptimizationsInSequence(std::shared_ptr<Function> pFunction);
    // Runs the pass until its rule is met; after a changing run of a pass that modifies uses the
    // function's uses are recomputed (those of the globals once at the end of optimize). A pass
    // still changing at its 1001st run while its rule asks for more fails ("iterations < 1001").
    uint32_t runAnOptimization(std::shared_ptr<Function> pFunction, std::shared_ptr<Module> pModule,
                               std::shared_ptr<Optimization> pOpt, int32_t repetitions) const;

private:
    Optimizations optimizations_;
    // 0 once, -1 until done, n > 0 at most n times; one per pass.
    QorVector<int32_t> repetitions_;
};

}  // namespace Qor::Kernforge::ir
