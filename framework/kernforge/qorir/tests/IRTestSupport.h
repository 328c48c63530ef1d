// Test support of the IR core: the friend that reaches what the library set-up and the IR's
// own makers reach, a fixture that builds and frees the opcode and pattern tables around each
// test and checks that the test leaves no framework memory behind, and small makers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/Identifier.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/PhiEdge.h"
#include "framework/kernforge/qorir/TypeMakers.h"
#include "framework/kernforge/type/VoidType.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ir {

struct IRTestAccess {
    static void initializeInstructionTables() { Instruction::initialize(); }
    static void terminateInstructionTables() { Instruction::terminate(); }
    static void initializePatterns() { InstructionBuilder::initialize(); }
    static void terminatePatterns() { InstructionBuilder::terminate(); }
    static uint64_t patternCount() { return InstructionBuilder::numberOfPatterns(); }
    static uint64_t patternCount(Instruction::Opcode op) { return InstructionBuilder::numberOfPatterns(op); }
    static void makeRegularPattern(uint64_t operandCount) {
        InstructionBuilder::InstructionPattern(Instruction::Add, makeFloatType(), operandCount, TypeSet(), TypeSet(),
                                               TypeSet(), TypeSet());
    }
    static uint64_t makeUniformPattern(uint64_t operandCount) {
        return InstructionBuilder::InstructionPattern(Instruction::Add, nullptr, operandCount, true,
                                                      TypeSet(makeFloatType()))
            .operandCount;
    }

    static Identifier identifier(const char* scope, const char* name, int32_t version) {
        return Identifier(scope, name, version);
    }
    static Identifier defaultIdentifier() { return Identifier(); }

    // An instruction made directly, as the IR reader and the passes make theirs.
    static std::shared_ptr<Instruction> instruction(Instruction::Opcode op, const Identifier& id,
                                                    std::shared_ptr<Type> type, const ValueVector& operands,
                                                    const std::shared_ptr<Module>& module) {
        return std::shared_ptr<Instruction>(QOR_NEW Instruction(op, id, std::move(type), operands, module),
                                            QorDeleter(), QorAllocator<Instruction>());
    }
    static std::shared_ptr<Instruction> copyOf(const Instruction& other) {
        return std::shared_ptr<Instruction>(QOR_NEW Instruction(other), QorDeleter(), QorAllocator<Instruction>());
    }
    static void assign(Instruction& to, const Instruction& from) { to = from; }
    static void addOperation(const std::shared_ptr<BasicBlock>& block, const std::shared_ptr<Value>& op) {
        block->addOperation(op);
    }
    static void addOperationToFront(const std::shared_ptr<BasicBlock>& block, const std::shared_ptr<Value>& op) {
        block->addOperationToFrontOfBlock(op);
    }
    static void clearUses(Value& value) { value.clearUses(); }
    static void setSourcePath(PhiEdge& edge, const std::shared_ptr<BasicBlock>& block) { edge.setSourcePath(block); }
    static void addTransformation(Module& module, const char* name) { module.addTransformationToProfile(name); }
};

namespace test {

// Builds the opcode and pattern tables around each test and expects the test to free every
// block of framework memory it took. Both happen in the constructor and destructor, so the IR
// that members of a derived fixture hold is made after and freed before.
class IRTest : public ::testing::Test {
protected:
    IRTest() : liveBefore_(Memory::liveBlocks()) {
        IRTestAccess::initializeInstructionTables();
        IRTestAccess::initializePatterns();
    }
    ~IRTest() override {
        IRTestAccess::terminatePatterns();
        IRTestAccess::terminateInstructionTables();
        EXPECT_EQ(Memory::liveBlocks(), liveBefore_) << "framework memory left behind";
    }

private:
    std::size_t liveBefore_ = 0;
};

// The text of the InternalException `f` throws; fails the test when it throws none.
inline std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const InternalException& e) {
        return e.text();
    }
    ADD_FAILURE() << "no InternalException";
    return {};
}

template <typename T>
std::string textOf(const T& object) {
    std::ostringstream os;
    os << object;
    return os.str();
}

// The module that the IR text reads back into, written again.
inline std::string readBack(const std::string& text) {
    std::istringstream is(text);
    return textOf(*Module::deserialize(is));
}

// The lines of the named function or declaration in a module's IR text, from its header to its
// end line, without their indentation.
inline std::string functionLines(const std::string& moduleText, const std::string& name) {
    std::istringstream is(moduleText);
    std::string line, out;
    bool inside = false;
    while (std::getline(is, line)) {
        const auto first = line.find_first_not_of(' ');
        const std::string t = first == std::string::npos ? std::string() : line.substr(first);
        const bool header = t.rfind("function ", 0) == 0 || t.rfind("external_function ", 0) == 0 ||
                            t.rfind("function_declaration ", 0) == 0;
        if (!inside && header && t.find(" " + name + "(") != std::string::npos) inside = true;
        if (!inside) continue;
        out += t + "\n";
        if (t == "end_function" || t == "end_external_function" || t == "end_function_declaration") break;
    }
    return out;
}

// A module "m" of kind 9 with a function "f" (void, no arguments) whose body is a multi-block
// holding one basic block "entry".
struct SmallFunction {
    SmallFunction() {
        module = Module::create(Module::ImagePerPixel, "m");
        function = Function::create("f", VoidType::create(), Function::TypeList{}, Function::NameList{},
                                    Function::QualifierList{}, module, false);
        body = MultiBlock::create(function);
        entry = BasicBlock::create("entry", function);
        body->addSubordinateBlock(entry);
        function->setBody(body);
    }
    std::shared_ptr<Module> module;
    std::shared_ptr<Function> function;
    std::shared_ptr<MultiBlock> body;
    std::shared_ptr<BasicBlock> entry;
};

}  // namespace test
}  // namespace Qor::Kernforge::ir
