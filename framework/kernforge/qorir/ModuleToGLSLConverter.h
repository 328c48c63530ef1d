// Writes an IR module as the text of an OpenGL fragment program, for the small subset of the IR
// that sampling modules use: a module whose only function is "evaluatePixel", whose globals are
// input images, whose body is a sequence of basic blocks reaching the function's final block,
// and whose instructions are outCoord, sampleNearest, jump and one closing ret. Everything else
// is refused with InternalException. The uniforms follow the parse-tree GLSL generator: per image
// "<name>_sampler", "<name>_offset" and "<name>_delta", and "_outOffset", "_outPixelExtent".
// One converter converts one module.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace Qor::Kernforge {
class Type;
}

namespace Qor::Kernforge::ir {

class BasicBlock;
class Block;
class Function;
class Instruction;
class Module;
class Value;
class VariableValue;

class ModuleToGLSLConverter {
public:
    static std::shared_ptr<ModuleToGLSLConverter> create();

    ModuleToGLSLConverter(const ModuleToGLSLConverter&) = delete;
    ModuleToGLSLConverter& operator=(const ModuleToGLSLConverter&) = delete;
    ~ModuleToGLSLConverter();

    // The header, uniform declarations and main function ("pModule" without a module).
    std::string convertToGLSL(std::shared_ptr<Module> pModule);

private:
    ModuleToGLSLConverter() = default;

    void convertHeader();
    void convertGlobals();
    void emitGlobal(std::ostream& os, const std::shared_ptr<VariableValue>& global);
    // "sampler2D" for an image; any other type is refused ("Unexpected type for GLSL
    // conversion").
    void emitType(std::ostream& os, const Type& type);
    void convertFunctions();
    void convertPrincipalFunction(const std::shared_ptr<Function>& function);
    void convertAuxiliaryFunction(const std::shared_ptr<Function>& function);
    void convertBasicBlock(const std::shared_ptr<BasicBlock>& block, std::ostream& os, bool isFinal);
    void convertMultiBlock(const std::shared_ptr<Block>& block, std::ostream& os);
    void convertIfBlock(const std::shared_ptr<Block>& block, std::ostream& os);
    void convertLoopBlock(const std::shared_ptr<Block>& block, std::ostream& os);
    void convertInstruction(const std::shared_ptr<Instruction>& instruction, std::ostream& os, bool isLast);
    void convertOutCoord(const std::shared_ptr<Instruction>& instruction, std::ostream& os);
    void convertSampleNearest(const std::shared_ptr<Instruction>& instruction, std::ostream& os);
    void convertEvalPixelFinalSet(const std::shared_ptr<Instruction>& instruction, std::ostream& os);
    // One use: the expression in brackets stands for the value where it is used. More: a
    // variable of main holds it.
    void emitOrNoteInstruction(const std::shared_ptr<Instruction>& instruction, const std::string& expression,
                               std::ostream& os);
    std::string makeName(const std::shared_ptr<Value>& value) const;
    // The text that stands for an operand; an operand that no earlier instruction or global
    // described is refused, since an empty text would give a program that does not compile.
    const std::string& valueText(const std::shared_ptr<Value>& value) const;
    void cleanState();

    std::shared_ptr<Module> pModule_;
    std::ostringstream header_;
    std::ostringstream globals_;
    std::ostringstream function_;
    std::ostringstream declarations_;
    std::ostringstream bodyStatements_;
    std::ostringstream finalStatements_;
    std::map<std::shared_ptr<Value>, std::string, std::owner_less<std::shared_ptr<Value>>> valueTexts_;
    std::set<std::string> declaredNames_;
    std::map<std::string, std::string> offsetNames_;
    std::map<std::string, std::string> deltaNames_;
};

}  // namespace Qor::Kernforge::ir
