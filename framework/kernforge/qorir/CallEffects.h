// Which calls do more than compute their result: the callee writes through an out or inout
// argument, or it (or anything it calls) stores into a module global or discards, an out
// argument bound to a global included. Such a call must run where it stands even when nobody
// uses its result. One walk over the functions answers for all of them, without recursion,
// however long the call chains.
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

namespace Qor::Kernforge::ir {

class Function;
class Instruction;
class Module;

class CallEffects {
public:
    // The functions of the module, its declarations and everything they call.
    explicit CallEffects(const Module& module);
    // The function and everything it calls.
    explicit CallEffects(const Function& root);

    // Whether the function, or anything it calls, stores into a module global or discards.
    bool writesOutside(const Function& function) const { return writesOutside_.count(&function) != 0; }
    bool knows(const Function& function) const { return known_.count(&function) != 0; }
    // After a change inside the function: whether the summary still answers right for it (its
    // own operations and what it calls give the answer held), and so for every function.
    bool stillHolds(const Function& function) const;

    // Whether the instruction is a call with effects. During an optimisation run the module's
    // summary of that run answers; otherwise a summary over the callee is made for the question.
    static bool isCallWithEffects(const Instruction& call);

private:
    void summarize(std::vector<const Function*> roots);

    std::unordered_set<const Function*> known_;
    std::unordered_set<const Function*> writesOutside_;
};

}  // namespace Qor::Kernforge::ir
