/*
 * Lets a list of passes stand as one pass by forwarding to a coordinator: the add methods fill its
 * list, and a run works through that list for the single function given.
 */
#include "framework/kernforge/qorir/OptimizationSequence.h"

#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/OptimizationCoordinator.h"

namespace Qor::Kernforge::ir {

OptimizationSequence::OptimizationSequence() : coordinator_(OptimizationCoordinator::create()) {}

std::shared_ptr<OptimizationSequence> OptimizationSequence::create() {
    return adoptIRObject(QOR_NEW OptimizationSequence());
}

void OptimizationSequence::addNonRepeatableOptimization(std::shared_ptr<Optimization> pOpt) {
    coordinator_->addNonRepeatableOptimization(std::move(pOpt));
}

void OptimizationSequence::addRepeatUntilDoneOptimization(std::shared_ptr<Optimization> pOpt) {
    coordinator_->addRepeatUntilDoneOptimization(std::move(pOpt));
}

void OptimizationSequence::addLimitedRepeatingOptimization(std::shared_ptr<Optimization> pOpt,
                                                           int32_t maxRepetitions) {
    coordinator_->addLimitedRepeatingOptimization(std::move(pOpt), maxRepetitions);
}

// Returns the changes summed over the list, so an enclosing until-done rule stops after a full
// round without changes.
uint32_t OptimizationSequence::runOptimization(std::shared_ptr<Function> pFunction) const {
    return coordinator_->runOptimizationsInSequence(std::move(pFunction));
}

// Entries "a" until done and "b" at most twice give "{a* b^2}".
QorString OptimizationSequence::signature() const { return "{" + coordinator_->signatureAux() + "}"; }

}  // namespace Qor::Kernforge::ir
