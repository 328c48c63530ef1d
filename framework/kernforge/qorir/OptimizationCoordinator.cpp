#include "framework/kernforge/qorir/OptimizationCoordinator.h"

#include <string>

#include "framework/kernforge/qorir/CallEffects.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

std::shared_ptr<OptimizationCoordinator> OptimizationCoordinator::create() {
    return adoptIRObject(QOR_NEW OptimizationCoordinator());
}

void OptimizationCoordinator::addNonRepeatableOptimization(std::shared_ptr<Optimization> pOpt) {
    QOR_CHECK(pOpt, "pOpt");
    optimizations_.push_back(std::move(pOpt));
    repetitions_.push_back(0);
}

void OptimizationCoordinator::addRepeatUntilDoneOptimization(std::shared_ptr<Optimization> pOpt) {
    QOR_CHECK(pOpt, "pOpt");
    optimizations_.push_back(std::move(pOpt));
    repetitions_.push_back(-1);
}

void OptimizationCoordinator::addLimitedRepeatingOptimization(std::shared_ptr<Optimization> pOpt,
                                                              int32_t maxRepetitions) {
    QOR_CHECK(pOpt && (maxRepetitions > 0), "pOpt && (maxRepetitions > 0)");
    optimizations_.push_back(std::move(pOpt));
    repetitions_.push_back(maxRepetitions);
}

uint32_t OptimizationCoordinator::runAnOptimization(std::shared_ptr<Function> pFunction,
                                                    std::shared_ptr<Module> pModule,
                                                    std::shared_ptr<Optimization> pOpt, int32_t repetitions) const {
    int32_t runs = 0;
    uint32_t sum = 0;
    for (;;) {
        const uint32_t changes = pOpt->runOptimization(pFunction);
        // A run changes only the function it is given, and the users of a function's values are
        // that function's operations: recomputing the function's uses makes every use count a
        // pass reads exact again. The module globals' use lists are brought up to date once,
        // when optimize ends; no pass reads them.
        if (changes != 0 && pOpt->isModifierOfUses()) pFunction->calculateUses();
        // The passes of the standard preparation never change which calls have effects; a pass
        // that did gets a new summary made for the module.
        if (changes != 0 && pModule->callEffects() && !pModule->callEffects()->stillHolds(*pFunction))
            pModule->setCallEffects(std::make_shared<const CallEffects>(*pModule));
        ++runs;
        sum += changes;
        if (changes == 0 || !(runs < repetitions || repetitions == -1)) return sum;
        QOR_CHECK(runs < 1001, "iterations < 1001");
    }
}

uint32_t OptimizationCoordinator::runOptimizationsInSequence(std::shared_ptr<Function> pFunction) {
    QOR_CHECK(pFunction, "pFunction");
    uint32_t sum = 0;
    for (std::size_t i = 0; i < optimizations_.size(); ++i)
        sum += runAnOptimization(pFunction, pFunction->parentModule(), optimizations_[i], repetitions_[i]);
    return sum;
}

uint32_t OptimizationCoordinator::optimize(std::shared_ptr<Module> pModule) {
    QOR_CHECK(pModule, "pModule");
    pModule->calculateUses();
    // Which calls have effects, for the passes of the run. The standard passes drop only values
    // nobody uses (never a store, a discard or a call with effects) and keep the first of
    // repeated stores, so the summary made here serves the whole run; after each changing run
    // runAnOptimization checks the changed function against it.
    struct CallEffectsOfTheRun {
        explicit CallEffectsOfTheRun(Module& module) : module_(module) {
            module_.setCallEffects(std::make_shared<const CallEffects>(module_));
        }
        ~CallEffectsOfTheRun() { module_.setCallEffects(nullptr); }
        Module& module_;
    } effects(*pModule);
    uint32_t sum = 0;
    for (const auto& function : pModule->functions()) sum += runOptimizationsInSequence(function);
    if (sum != 0) pModule->calculateUses();  // the globals' lists too, as after every change
    pModule->addTransformationToProfile(signature());
    return sum;
}

QorString OptimizationCoordinator::signatureAux() const {
    QorString text;
    for (std::size_t i = 0; i < optimizations_.size(); ++i) {
        if (i > 0) text += " ";
        text += optimizations_[i]->signature();
        if (repetitions_[i] == -1)
            text += "*";
        else if (repetitions_[i] > 0)
            text += "^" + QorString(std::to_string(repetitions_[i]).c_str());
    }
    return text;
}

QorString OptimizationCoordinator::signature() const {
    return QorString(GWIRConstants::optimization_) + "(" + signatureAux() + ")";
}

}  // namespace Qor::Kernforge::ir
