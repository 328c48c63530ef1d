// The object-graph records of the IR classes: a small module's bytes must equal those of the
// same records listed by hand, field by field, through the same writer.
#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/ConstantMatrixValue.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/MatrixValue.h"
#include "framework/kernforge/qorir/VectorValue.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/PersistableObject.h"

namespace Qor::Kernforge::ir {
namespace {

using test::SmallFunction;

// One object of the graph as listed by hand: a class id and its fields in order.
class Record : public PersistableObject {
public:
    // Each wrapper is a type of its own because the variant and get_if choose by type. Int and
    // Enum both hold an int32_t, yet one must go through writeInt and the other through writeEnum.
    struct Int { int32_t v; };
    struct Enum { int32_t v; };
    struct Bool { bool v; };
    struct Float { float v; };
    // Holds a bare pointer, so the characters must live until the record has been written; the
    // tests pass string literals.
    struct Str { const char* v; };
    // Names an object that stands elsewhere in the graph, without owning it. The pointer is the
    // identity: it must be the very Record placed in the graph, as an equal record made separately
    // would be another object to the writer. The target must also still be alive when the root is
    // written.
    struct Ref { const PersistableObject* v; };
    using Field = std::variant<Int, Enum, Bool, Float, Str, std::shared_ptr<Record>, std::shared_ptr<Type>, Ref>;

    Record(int32_t id, std::vector<Field> fields) : id_(id), fields_(std::move(fields)) {}
    int32_t binaryClassId() const override { return id_; }

protected:
    // Writes the fields strictly in list order. A variant holds one alternative at a time, so a
    // single one of these tests matches for a field. A nested Record or Type goes through
    // persistToObjectGraphWriter, while a Ref goes through persistReferenceToObjectGraphWriter,
    // which is how the list tells an object's own place from a later mention of it.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& w) const override {
        for (const auto& f : fields_) {
            if (auto* i = std::get_if<Int>(&f)) w.writeInt(i->v);
            if (auto* e = std::get_if<Enum>(&f)) w.writeEnum(e->v);
            if (auto* b = std::get_if<Bool>(&f)) w.writeBool(b->v);
            if (auto* x = std::get_if<Float>(&f)) w.writeFloat(x->v);
            if (auto* s = std::get_if<Str>(&f)) w.writeString(s->v);
            if (auto* r = std::get_if<std::shared_ptr<Record>>(&f)) (*r)->persistToObjectGraphWriter(w);
            if (auto* t = std::get_if<std::shared_ptr<Type>>(&f)) (*t)->persistToObjectGraphWriter(w);
            if (auto* r = std::get_if<Ref>(&f)) r->v->persistReferenceToObjectGraphWriter(w);
        }
    }

private:
    int32_t id_;
    std::vector<Field> fields_;
};

std::shared_ptr<Record> rec(int32_t id, std::vector<Record::Field> fields) {
    return std::make_shared<Record>(id, std::move(fields));
}

// Uses a new writer for each root, so nothing written for one graph can influence the bytes of the
// next. The writer is finalized before its bytes are taken.
QorVector<uint8_t> bytesOf(const PersistableObject& root) {
    ObjectGraphWriter writer;
    root.persistToObjectGraphWriter(writer);
    writer.finalize();
    return writer.bytes();
}

class ObjectGraph : public test::IRTest {};

TEST_F(ObjectGraph, SmallModuleByHand) {
    // module k: metadata version = 2; global dst; declaration d; function f(in float a) whose
    // body b0 computes x = a + 1 and jumps forward to b1, which computes y = -x and jumps back.
    auto module = Module::create(Module::ImagePerPixel, "k");
    module->setMetadata({MetadataEntry("version", ConstantAtomicValue::createIntConstant(2, module))});
    module->addGlobal(VariableValue::createGlobal("dst", -1, makeFloat4Type(), EvqGlobalOutputPixel,
                                                  VariableValue::Write, module, {}));
    Function::createDeclaration("d", makeVoidType(), Function::TypeList{}, Function::NameList{},
                                Function::QualifierList{}, module, false);
    auto f = Function::create("f", makeVoidType(), Function::TypeList{makeFloatType()}, Function::NameList{"a"},
                              Function::QualifierList{EvqFunctionParameterIn}, module, false);
    auto body = MultiBlock::create(f);
    auto b0 = BasicBlock::create("b0", f), b1 = BasicBlock::create("b1", f);
    body->addSubordinateBlock(b0);
    body->addSubordinateBlock(b1);
    f->setBody(body);
    auto x = InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), f->arguments()[0],
                                              ConstantAtomicValue::createFloatConstant(1.f, module), "x", b0);
    // The order of the two createJump calls matters to the expected bytes: the first jump made in
    // f is named _anonJump%A and the second _anonJump%B.
    InstructionBuilder::createJump(b1, b0);
    InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), x, "y", b1);
    InstructionBuilder::createJump(b0, b1);

    using R = Record;
    // Kept in a variable because it is needed twice: the function's record lists it in full, and
    // x's record refers to that same object as its first operand.
    auto argument = rec(1, {R::Str{"a"}, R::Int{-1}, makeFloatType(), R::Enum{EvqFunctionParameterIn}});
    // The count before the operands is 2 here, followed by a reference to the argument and the
    // constant 1.f, which is written out in place since it stands nowhere else in the graph.
    auto xRecord = rec(22, {R::Str{"x"}, R::Int{-1}, makeFloatType(), R::Enum{13}, R::Int{2}, R::Ref{argument.get()},
                            rec(8, {rec(2, {R::Enum{2}, R::Float{1.f}})})});
    // When this jump is written, b1 has not been reached yet, so its target is recorded as false
    // and the name "b1" instead of a reference.
    auto b0Record =
        rec(3, {R::Str{"b0"}, R::Int{2}, xRecord,
                rec(22, {R::Str{"_anonJump%A"}, R::Int{-1}, makeVoidType(), R::Enum{78}, R::Int{1},
                         rec(4, {R::Bool{false}, R::Str{"b1"}})})});
    // The backward jump is the other case: b0 is already in the graph, so the flag is true and a
    // reference to b0's record follows. The operand of y is likewise a reference to x, which was
    // written inside b0.
    auto b1Record =
        rec(3, {R::Str{"b1"}, R::Int{2},
                rec(22, {R::Str{"y"}, R::Int{-1}, makeFloatType(), R::Enum{12}, R::Int{1}, R::Ref{xRecord.get()}}),
                rec(22, {R::Str{"_anonJump%B"}, R::Int{-1}, makeVoidType(), R::Enum{78}, R::Int{1},
                         rec(4, {R::Bool{true}, R::Ref{b0Record.get()}})})});
    // Lists are preceded by their length: one metadata entry, one global, one declaration and one
    // function, the last with one argument and a body of two blocks. The block records are placed
    // here, in the order b0, b1, which is what makes the references inside them point backwards.
    auto moduleRecord = rec(
        28, {R::Enum{9}, R::Str{"k"},
             R::Int{1}, R::Str{"version"}, rec(8, {rec(2, {R::Enum{1}, R::Int{2}})}),
             R::Str{""},
             R::Int{1},
             rec(38, {R::Str{"dst"}, R::Int{-1}, makeFloat4Type(), R::Enum{EvqGlobalOutputPixel}, R::Enum{2}, R::Int{-1},
                      R::Str{"_LD_dst"}, R::Int{0}}),
             R::Int{1}, rec(18, {R::Str{"d"}, makeVoidType(), R::Int{0}}),
             R::Int{1},
             rec(17, {R::Str{"f"}, makeVoidType(), R::Int{1}, argument, rec(29, {R::Int{2}, b0Record, b1Record})})});
    EXPECT_EQ(module->persistToByteArray(), bytesOf(*moduleRecord));
}

TEST_F(ObjectGraph, BlocksPhisAndLiterals) {
    SmallFunction f;
    auto t = BasicBlock::create("t", f.function), a = BasicBlock::create("a", f.function);
    auto c = InstructionBuilder::createUnary(Instruction::Assign, makeBoolType(),
                                             ConstantAtomicValue::createBoolConstant(true, f.module), "c", t);
    // The null block is written as a lone false, while the block a is written as true followed by
    // its record.
    auto loop = LoopBlock::create(LoopBlock::ForOrWhileDo, f.function, t, nullptr, a);
    auto phi = PhiFunction::create("p", makeIntType(), a);
    // The two edges cover both ways of giving a source path. This one names the block t, which the
    // loop writes before a, so true and a reference are expected; the next has only a name, so
    // false and the string are expected.
    phi->addEdge(PhiEdge::create(c, t, f.function));
    phi->addEdge(PhiEdge::create(c, "elsewhere", f.function));
    // The phi function is put among a's operations by hand, which gives a the operation count of 1
    // expected below.
    IRTestAccess::addOperation(a, phi);

    using R = Record;
    // Shared by t, which contains it, and by both phi edges, which only refer to it.
    auto cRecord = rec(22, {R::Str{"c"}, R::Int{-1}, makeBoolType(), R::Enum{98}, R::Int{1},
                            rec(8, {rec(2, {R::Enum{0}, R::Bool{true}})})});
    auto tRecord = rec(3, {R::Str{"t"}, R::Int{1}, cRecord});
    auto expected = rec(
        25, {R::Enum{0}, tRecord, R::Bool{false}, R::Bool{true},
             rec(3, {R::Str{"a"}, R::Int{1},
                     rec(31, {R::Str{"p"}, R::Int{-1}, makeIntType(), R::Int{2},
                              rec(30, {R::Ref{cRecord.get()}, R::Bool{true}, R::Ref{tRecord.get()}}),
                              rec(30, {R::Ref{cRecord.get()}, R::Bool{false}, R::Str{"elsewhere"}})})})});
    EXPECT_EQ(bytesOf(*loop), bytesOf(*expected));

    auto ifBlock = IfBlock::create(f.function, BasicBlock::create("u", f.function), BasicBlock::create("v", f.function),
                                   nullptr);
    // Neither block has operations, so each block record ends with a count of 0.
    auto expectedIf = rec(21, {rec(3, {R::Str{"u"}, R::Int{0}}), rec(3, {R::Str{"v"}, R::Int{0}}), R::Bool{false}});
    EXPECT_EQ(bytesOf(*ifBlock), bytesOf(*expectedIf)) << "no false block: the flag ends the record";

    // The columns are written one after the other, so {1, 2} and {3, 4} give 1, 2, 3, 4 after the
    // two dimensions.
    auto literal = MatrixValue::create(MatrixColumns{{1.f, 2.f}, {3.f, 4.f}});
    auto expectedMatrix = rec(9, {rec(26, {R::Int{2}, R::Int{2}, R::Float{1}, R::Float{2}, R::Float{3}, R::Float{4}})});
    EXPECT_EQ(bytesOf(*ConstantMatrixValue::create(literal, f.module)), bytesOf(*expectedMatrix));
}

// Each object here can be created but not written. Creation stands outside failureOf, so the
// failure text must come from the writing itself, and it names the condition that did not hold.
TEST_F(ObjectGraph, Refusals) {
    SmallFunction f;
    auto unbound = BasicBlockValue::create(nullptr, "nowhere", f.function);
    EXPECT_EQ(test::failureOf([&] { bytesOf(*unbound); }), "isValueBoundToBlock()");
    // The pointer knows its function only by the name "later"; writing needs the function itself.
    auto pointer = FunctionPointerValue::createUnresolvedFunctionPointerValue("later", f.function);
    EXPECT_EQ(test::failureOf([&] { bytesOf(*pointer); }), "pTargetFunction != FunctionSharedPtr()");
    auto options = VectorValue::create(AtomicValue::createSampleOption(0), 2);
    EXPECT_EQ(test::failureOf([&] { bytesOf(*options); }), "Unexpected type in VectorValue");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
