/*
 * Turns a module into the text of one GLSL fragment program, with evaluatePixel as main(). Globals
 * become uniforms, and the header, uniforms and function are gathered in separate streams and
 * joined at the end. Expressions travel through valueTexts_: each global or converted instruction
 * stores its GLSL text there, and later instructions look up their operands in it, so a value must
 * be converted before its users. Use counts decide between inlining and a named variable, so they
 * must be up to date before the conversion. Constructs without a translation raise an exception.
 */
#include "framework/kernforge/qorir/ModuleToGLSLConverter.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/type/Type.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Logging.h"

namespace Qor::Kernforge::ir {

std::shared_ptr<ModuleToGLSLConverter> ModuleToGLSLConverter::create() {
    return adoptIRObject(QOR_NEW ModuleToGLSLConverter());
}

ModuleToGLSLConverter::~ModuleToGLSLConverter() { cleanState(); }

void ModuleToGLSLConverter::cleanState() { pModule_.reset(); }

std::string ModuleToGLSLConverter::convertToGLSL(std::shared_ptr<Module> pModule) {
    QOR_CHECK(pModule, "pModule");
    pModule_ = std::move(pModule);
    convertHeader();
    // Globals go before functions because the sampling code looks up the sampler, offset and delta
    // names that emitGlobal records.
    convertGlobals();
    convertFunctions();
    return header_.str() + globals_.str() + function_.str();
}

void ModuleToGLSLConverter::convertHeader() {
    header_ << "// Created by Qor::Kernforge::ir::ModuleToGLSLConverter::convertHeader\n"
            << "#define _PROFILE_TILED\n"
            << "#define _PROFILE_NORMALIZED\n";
}

void ModuleToGLSLConverter::convertGlobals() {
    // Declared for every module, since the coordinate formula in convertSampleNearest names both.
    globals_ << "uniform vec2 _outOffset;\n"
             << "uniform vec2 _outPixelExtent;\n";
    for (const auto& global : pModule_->globals()) emitGlobal(globals_, global);
}

// One image global gives three uniforms: src becomes src_sampler, src_offset and src_delta. The
// sampler is the text that instructions see when the global is their operand.
void ModuleToGLSLConverter::emitGlobal(std::ostream& os, const std::shared_ptr<VariableValue>& global) {
    const std::string name(global->id().name());
    os << "uniform ";
    // A global that is not an image ends the conversion here.
    emitType(os, *global->type());
    os << " ";
    const std::string sampler = name + "_sampler";
    valueTexts_[global] = sampler;
    os << sampler << ";\n";
    os << "uniform vec2 " << name << "_offset;\n"
       << "uniform vec2 " << name << "_delta;\n";
    // Keyed by the sampler's text and not by the global, because that text is what
    // convertSampleNearest gets from valueText.
    offsetNames_[sampler] = name + "_offset";
    deltaNames_[sampler] = name + "_delta";
}

void ModuleToGLSLConverter::emitType(std::ostream& os, const Type& type) {
    QOR_CHECK(type.isImage(), "Unexpected type for GLSL conversion");
    os << "sampler2D";
}

void ModuleToGLSLConverter::convertFunctions() {
    for (const auto& function : pModule_->functions()) {
        if (function->name() != "evaluatePixel")
            convertAuxiliaryFunction(function);
        else
            convertPrincipalFunction(function);
    }
}

void ModuleToGLSLConverter::convertAuxiliaryFunction(const std::shared_ptr<Function>&) {
    QOR_THROW("Not implemented.");
}

void ModuleToGLSLConverter::convertPrincipalFunction(const std::shared_ptr<Function>& function) {
    // The opening brace goes into declarations_ so that variables found later, while statements
    // are being converted, still land inside main() and ahead of all statements.
    declarations_ << "void main()\n{\n";
    auto pBody = std::dynamic_pointer_cast<MultiBlock>(function->body());
    auto pFinal = function->finalBlock();
    QOR_CHECK(pBody && pFinal, "pBody && pFinal");
    bool reached = false;
    for (const auto& block : pBody->subordinateBlocks()) {
        // The final block must be a direct child of the body. The loop stops at it, so anything
        // listed after it is not converted; if it is never met, the check below refuses the
        // function.
        if (block == pFinal) {
            reached = true;
            break;
        }
        if (auto basic = std::dynamic_pointer_cast<BasicBlock>(block))
            convertBasicBlock(basic, bodyStatements_, false);
        else if (std::dynamic_pointer_cast<MultiBlock>(block))
            convertMultiBlock(block, bodyStatements_);
        else if (std::dynamic_pointer_cast<IfBlock>(block))
            convertIfBlock(block, bodyStatements_);
        else if (std::dynamic_pointer_cast<LoopBlock>(block))
            convertLoopBlock(block, bodyStatements_);
        else
            QOR_THROW("Unknown block type in conversion");
    }
    QOR_CHECK(reached, "Block structure of evaluatePixel not conforming to exepected norm");
    // Comes after the body so that the returned value already has its text.
    convertBasicBlock(pFinal, finalStatements_, true);
    function_ << declarations_.str() << bodyStatements_.str() << finalStatements_.str() << "}\n";
}

void ModuleToGLSLConverter::convertMultiBlock(const std::shared_ptr<Block>&, std::ostream&) {
    QOR_THROW("Not implemented.");
}

void ModuleToGLSLConverter::convertIfBlock(const std::shared_ptr<Block>&, std::ostream&) {
    QOR_THROW("Not implemented.");
}

void ModuleToGLSLConverter::convertLoopBlock(const std::shared_ptr<Block>&, std::ostream&) {
    QOR_THROW("Not implemented.");
}

void ModuleToGLSLConverter::convertBasicBlock(const std::shared_ptr<BasicBlock>& block, std::ostream& os,
                                              bool isFinal) {
    const auto& operations = block->operations();
    for (std::size_t i = 0; i < operations.size(); ++i) {
        auto instruction = std::dynamic_pointer_cast<Instruction>(operations[i]);
        QOR_CHECK(instruction,
                  "Suspect a phi function remains in instruction stream.  Use PhiRemover prior to GLSL conversion");
        // True for one operation at most: in a final block of three, that is index 2. Other blocks
        // pass false throughout.
        convertInstruction(instruction, os, isFinal && i + 1 == operations.size());
    }
}

void ModuleToGLSLConverter::convertInstruction(const std::shared_ptr<Instruction>& pInst, std::ostream& os,
                                               bool isLast) {
    if (isLast) {
        // The last operation of the final block has to be the return. A return anywhere else
        // reaches the switch below and is refused there.
        QOR_CHECK(pInst->opcode() == Instruction::Return, "pInst->opcode() == Instruction::Return");
        convertEvalPixelFinalSet(pInst, os);
        return;
    }
    switch (pInst->opcode()) {
        // Needs no text, because the blocks are written one after another in list order.
        case Instruction::Jump: return;
        case Instruction::OutCoord: convertOutCoord(pInst, os); return;
        case Instruction::SampleNearest: convertSampleNearest(pInst, os); return;
        default: QOR_THROW("Not implemented.");
    }
}

void ModuleToGLSLConverter::convertOutCoord(const std::shared_ptr<Instruction>& instruction, std::ostream& os) {
    emitOrNoteInstruction(instruction, "gl_TexCoord[0].xy", os);
}

const std::string& ModuleToGLSLConverter::valueText(const std::shared_ptr<Value>& value) const {
    // Uses find and not the index operator, so a missing operand is reported instead of gaining an
    // empty entry.
    auto it = valueTexts_.find(value);
    QOR_CHECK(it != valueTexts_.end() && !it->second.empty(), "An operand has no GLSL text");
    return it->second;
}

// With the global src and a coordinate used once, the result is texture2D(src_sampler,
// ((gl_TexCoord[0].xy)*_outPixelExtent+_outOffset-src_offset)*src_delta).
void ModuleToGLSLConverter::convertSampleNearest(const std::shared_ptr<Instruction>& instruction, std::ostream& os) {
    const std::string& image = valueText(instruction->operand(0));
    const std::string& coord = valueText(instruction->operand(1));
    // The index operator yields an empty string for a text that is no sampler, which the check
    // below catches. Testing the offset is enough, as emitGlobal sets offset and delta together.
    const std::string offset = offsetNames_[image];
    const std::string delta = deltaNames_[image];
    QOR_CHECK(!offset.empty(), "An operand has no GLSL text");
    emitOrNoteInstruction(instruction,
                          "texture2D(" + image + ", (" + coord + "*_outPixelExtent+_outOffset-" + offset + ")*" +
                              delta + ")",
                          os);
}

// A value used once is not written out: its expression is kept and inserted at the place of use.
// With two or more uses it is assigned to a variable, so the expression is evaluated once. A value
// without uses is refused, which also happens when the uses were never calculated.
void ModuleToGLSLConverter::emitOrNoteInstruction(const std::shared_ptr<Instruction>& pInst,
                                                  const std::string& expression, std::ostream& os) {
    QOR_CHECK(pInst->numUses() > 0, "pInst->numUses() > 0");
    if (pInst->numUses() == 1) {
        // The parentheses keep the expression whole when it is placed next to other operators.
        valueTexts_[pInst] = "(" + expression + ")";
        return;
    }
    const std::string name = makeName(pInst);
    // insert reports true for a new name only, so values that share a name share one declaration
    // and each still writes its own assignment.
    if (declaredNames_.insert(name).second) {
        declarations_ << "    ";
        emitType(declarations_, *pInst->type());
        declarations_ << " " << name << ";\n";
    }
    os << name << " = " << expression << ";\n";
    valueTexts_[pInst] = name;
}

std::string ModuleToGLSLConverter::makeName(const std::shared_ptr<Value>& value) const {
    return std::string(value->id().name());
}

void ModuleToGLSLConverter::convertEvalPixelFinalSet(const std::shared_ptr<Instruction>& instruction,
                                                     std::ostream& os) {
    Logging::FilteringOStream indented(os, Logging::LoggingInserter(4));
    // A sample used only by the return appears here in full, as gl_FragData[0] = (texture2D(...));
    // one with more uses appears as its variable name.
    indented << "gl_FragData[0] = " << valueText(instruction->operand(0)) << ";\n";
}

}  // namespace Qor::Kernforge::ir
