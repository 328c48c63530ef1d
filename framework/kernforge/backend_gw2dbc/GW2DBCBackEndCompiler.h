// Writes the per-pixel parse tree of an image kernel as a byte-code program in one walk: the
// version, the kernel's name as comments, its metadata, the "_OutCoord" parameter when the
// kernel asks for its output coordinate, one declaration per global the body uses (ascending
// symbol id), then one instruction after another as the walk meets the body's statements and
// expressions.
//
// The instructions are two-address (D += S): an operator copies its left operand into a fresh
// register of the result's shape and applies the instruction to it. Registers of named symbols
// stay taken for the whole compilation; temporaries go back to their file when the last value
// naming them is dropped, normally at the end of the expression statement that made them.
//
// The tree must be one the byte-code kernel analyzer accepts; loops, jumps and calls end the
// compilation with an internal error ("false"), as does any other construct outside the byte
// code's reach. A compiler serves one compilation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/kernforge/backend_gw2dbc/GW2DBCInstructionSet.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCRegisterFile.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCValue.h"
#include "framework/kernforge/backend_utils/KernelInterface.h"
#include "framework/kernforge/common/ConstUnion.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

class GW2DBCBackEndCompiler {
public:
    // Empty program and maps; int register 0 is taken whole as the comparison register.
    GW2DBCBackEndCompiler();

    // Writes the whole program for the per-pixel functions tree ("pRoot" when it is empty).
    void compile(const ParseTreeNodePtr& root, const KernelInterface& kernelInterface);
    std::vector<unsigned char> binaryProgram() const { return program_; }

private:
    friend struct GW2DBCBackEndCompilerTestAccess;

    // Statements.
    void compileStatement(const ParseTreeNodePtr& node);
    void compileIf(const std::shared_ptr<ParseTreeSelection>& selection);

    // Expressions.
    GW2DBCValue compileExpression(const ParseTreeNodePtr& node);
    GW2DBCValue compileConstant(const std::shared_ptr<ParseTreeConstantUnion>& node);
    GW2DBCValue compileUnary(const std::shared_ptr<ParseTreeUnary>& node);
    GW2DBCValue compileBinary(const std::shared_ptr<ParseTreeBinary>& node);
    GW2DBCValue compileArithmetic(const GW2DBCValue& left, const GW2DBCValue& right, BasicOperator op);
    GW2DBCValue compoundAssign(const GW2DBCValue& dest, const GW2DBCValue& src, BasicOperator op);
    GW2DBCValue compileComparison(GW2DBCValue left, GW2DBCValue right, BasicOperator op);
    GW2DBCValue compileSelection(const std::shared_ptr<ParseTreeSelection>& node);
    GW2DBCValue compileAssignment(const std::shared_ptr<ParseTreeBinary>& node);
    GW2DBCValue compileCompoundAssignment(const std::shared_ptr<ParseTreeBinary>& node);
    GW2DBCValue assignTo(const ParseTreeTypedPtr& left, const GW2DBCValue& value);

    // Built-in functions and constructors.
    GW2DBCValue compileAggregate(const std::shared_ptr<ParseTreeAggregate>& node);
    GW2DBCValue compileComponentwise(const GW2DBCValue& a, const GW2DBCValue& b, BasicOperator op);
    GW2DBCValue compileComparisonFunction(const std::shared_ptr<ParseTreeAggregate>& node);
    GW2DBCValue compileClamp(const std::shared_ptr<ParseTreeAggregate>& node);
    GW2DBCValue compileMix(const std::shared_ptr<ParseTreeAggregate>& node);
    GW2DBCValue compileSmoothStep(const std::shared_ptr<ParseTreeAggregate>& node);
    GW2DBCValue compileGeometric(const std::shared_ptr<ParseTreeAggregate>& node);
    GW2DBCValue compileSample(const std::shared_ptr<ParseTreeAggregate>& node);
    GW2DBCValue compileConstructor(const std::shared_ptr<ParseTreeAggregate>& node);

    // Shapes.
    static const GW2DBCValue& widerOf(const GW2DBCValue& a, const GW2DBCValue& b);
    GW2DBCValue castToShape(const GW2DBCValue& v, const GW2DBCValue& target);
    GW2DBCValue broadcast(const GW2DBCValue& v, const GW2DBCValue& target);
    GW2DBCValue move(const GW2DBCValue& dest, const GW2DBCValue& src);
    // Loads one constant into every component of the value (a matrix column by column).
    void loadConstantInto(const GW2DBCValue& dest, const constUnion& constant);

    // Registers.
    GW2DBCRegisterFile& fileOf(RegisterType type);
    static RegisterType registerTypeOf(TBasicType basicType);
    GW2DBCValue lookupVariable(int32_t id, const std::string& name, const TType& type);
    GW2DBCValue allocateVariable(int32_t id, const std::string& name, const TType& type);
    GW2DBCValue reserveForType(const TType& type);
    GW2DBCValue reserveLike(const GW2DBCValue& like);
    GW2DBCValue reserveVectorOfType(RegisterType type, int n);
    int textureIndexOf(const std::shared_ptr<ParseTreeSymbol>& image);
    static int typeCode(const TType& type);

    // Instruction records.
    void emitInstruction(GW2DBCOpcode opcode, const GW2DBCValue& dest, const GW2DBCValue& src);
    void emitLoadConstant(const GW2DBCValue& dest, const constUnion& constant);
    void emitIf(const GW2DBCValue& condition);
    void emitElse();
    void emitEndif();
    void emitSample(GW2DBCOpcode opcode, const GW2DBCValue& dest, const GW2DBCValue& coordinate, int textureIndex);
    void emitSelect(const GW2DBCValue& dest, const GW2DBCValue& condition, const GW2DBCValue& first,
                    const GW2DBCValue& second);
    static void checkOperands(GW2DBCOpcode opcode, const GW2DBCValue& dest, const GW2DBCValue& src);
    std::span<unsigned char> appendRecord(std::size_t length);
    static void writeDestination(std::span<unsigned char> record, const GW2DBCValue& dest);
    // Slot 1: the source fields; 2 and 3: the alternatives of a selection.
    static void writeSource(std::span<unsigned char> record, int slot, const GW2DBCValue& src);

    // Declaration records.
    void writeVersion(int32_t version);
    void writeComment(const std::string& text);
    void writeMetadataList(const ParserMetadataEntries& entries, unsigned char kind);
    void writeParameterMetadata(const std::string& name);
    void writeParameterRecord(const std::string& name, int qualifier, int typeCode, const GW2DBCValue& value);
    void writeTextureRecord(const std::string& name, int index, int channels);
    void appendString(const std::string& text);

    std::vector<unsigned char> program_;
    std::map<int32_t, GW2DBCValue> variableMap_;
    std::map<int32_t, int> textureMap_;
    int textureCounter_ = 0;
    GW2DBCRegisterFile intFile_{REGISTER_INT};
    GW2DBCRegisterFile floatFile_{REGISTER_FLOAT};
    GW2DBCValue comparisonRegister_;
    GW2DBCValue outCoord_;
    KernelInterface interface_;
};

}  // namespace Qor::Kernforge
