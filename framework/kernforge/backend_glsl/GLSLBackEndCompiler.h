// Turns an image kernel's per-pixel parse tree into the text of one GLSL fragment shader: the
// fixed header, the uniforms of the contract with the GLSL per-pixel runtime (parameters,
// dependents, images, outputs), kernel members, the bilinear helpers in float16 mode 1, then
// every function, the kernel function as main. One walk appends to the text; only the local
// declarations are gathered before a function body is written. The walk keeps its steps on a
// list, not on the stack: the text of each statement and expression gets its place when its
// parent is written and is written into it afterwards, so a body of any depth needs no stack
// depth.
//
// Uniform contract: "_outOffset" and "_outPixelExtent" (the output's world-space origin and
// pixel extent), per input n "n_sampler", "n_offset", "n_delta" and, when asked for (always in
// mode 1), "n_pixelExtent" and "n_pixelAspectRatio"; per output the last two when asked for;
// per parameter or dependent its own name, or "n_sampler" and "n_delta" for a float or float4
// array (a 1D texture). gl_FragCoord.xy is the fragment's offset in output pixels: the runtime's
// viewport starts at the output's origin.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/backend_glsl/Float16Filtering.h"
#include "framework/kernforge/backend_utils/KernelInterface.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/utils/WalkTasks.h"

namespace Qor::Kernforge {

class GLSLBackEndCompiler {
public:
    // The interface must outlive the compiler.
    explicit GLSLBackEndCompiler(const KernelInterface& kernelInterface) : kernelInterface_(kernelInterface) {}

    // The whole program for the tree; one compilation per compiler. Anything the GLSL form
    // cannot express, or a tree that does not agree with the interface, is an internal error.
    std::string compile(const ParseTreeNodePtr& root, Float16Filtering mode);

    // The GLSL spelling of a (non-sampler) type: "float", "vec3", "ivec2", "bvec4", "mat3".
    static std::string glslTypeName(const TType& type);
    // The mangled name's part before "(" with every ":" made "x".
    static std::string functionBaseName(const std::string& mangledName);

private:
    using Locals = std::vector<std::shared_ptr<ParseTreeSymbol>>;

    void generateProgram(const ParseTreeNodePtr& root);
    void printUniform(const std::shared_ptr<ParseTreeSymbol>& symbol);
    void printImageOrOutput(const std::shared_ptr<ParseTreeSymbol>& symbol);
    void printFunction(const std::shared_ptr<ParseTreeAggregate>& function);
    void printBlock(const ParseTreeNodePtr& node, const Locals* locals);
    void printStatement(ParseTreeNodePtr node);
    void printIf(const std::shared_ptr<ParseTreeSelection>& selection);
    void printLoop(const std::shared_ptr<ParseTreeLoop>& loop);
    void printBranch(const std::shared_ptr<ParseTreeBranch>& branch);
    void printExpression(const ParseTreeNodePtr& node);
    void printConstant(const std::shared_ptr<ParseTreeConstantUnion>& constant);
    void printSymbolReference(const std::shared_ptr<ParseTreeSymbol>& symbol);
    void printUnary(const std::shared_ptr<ParseTreeUnary>& unary);
    void printBinary(const std::shared_ptr<ParseTreeBinary>& binary);
    void printSelection(const std::shared_ptr<ParseTreeSelection>& selection);
    void printAggregate(const std::shared_ptr<ParseTreeAggregate>& aggregate);
    void printArguments(const std::shared_ptr<ParseTreeAggregate>& aggregate);
    void printSample(const std::shared_ptr<ParseTreeAggregate>& call);
    void printArrayElement(const std::shared_ptr<ParseTreeBinary>& index);
    void printParenthesized(const ParseTreeNodePtr& node);
    std::string indentation() const { return std::string(std::size_t(indentation_) * 2, ' '); }
    // The text of the statement or expression, at the place the print call gave it.
    void writeStatement(ParseTreeNodePtr node);
    void writeExpression(const ParseTreeNodePtr& node);
    // Reserves the place of the text of a statement (or of an expression) here and schedules
    // its writing into it, with the indentation and function kind of now; the text after the
    // place goes on at once.
    void writeLater(ParseTreeNodePtr node, bool statement);

    // The text in pieces, in order: appends go to the current piece; a part written later has
    // a piece of its own, reserved where it belongs.
    class Text {
    public:
        using Place = std::list<std::string>::iterator;
        Text& operator+=(const std::string& text) {
            current_->append(text);
            return *this;
        }
        Text& operator+=(const char* text) {
            current_->append(text);
            return *this;
        }
        // An empty piece here, before a new current piece.
        Place reserve() {
            const Place place = pieces_.insert(std::next(current_), std::string());
            current_ = pieces_.insert(std::next(place), std::string());
            return place;
        }
        Place current() const { return current_; }
        void writeAt(Place place) { current_ = place; }
        std::string joined() const {
            std::string all;
            for (const std::string& piece : pieces_) all += piece;
            return all;
        }

    private:
        std::list<std::string> pieces_{std::string()};
        Place current_ = pieces_.begin();
    };

    Text text_;
    WalkTasks tasks_;
    const KernelInterface& kernelInterface_;
    int indentation_ = 0;
    int outputCounter_ = 0;
    bool inKernelFunction_ = false;
    Float16Filtering float16Filtering_ = Float16FilteringInHardware;
};

}  // namespace Qor::Kernforge
