/*
 * Holds the parts of an IR module and runs the operations that span all its functions: lookup, use
 * counting, SSA conversion, clearing of marks and ranges, and output as text or object graph. Most
 * whole-module passes treat the globals first and then hand over to each function, because globals
 * are shared between functions. Transformations that finish leave their name in the profile, which
 * both output forms include. The order of the lists is kept in the output and decides which of
 * several equal names a lookup finds.
 */
#include "framework/kernforge/qorir/Module.h"

#include <set>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/ConstantValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/IRParser.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Logging.h"

namespace Qor::Kernforge::ir {

Module::Module(Type kind, const QorString& name) : name_(name), scope_(name), moduleType_(kind) {}

Module::~Module() = default;

std::shared_ptr<Module> Module::create(Type kind, const QorString& name) {
    return adoptIRObject(QOR_NEW Module(kind, name));
}

Identifier Module::generateIdentifier(const QorString& root) { return scope_.generateIdentifier(root, false, false); }

void Module::addGlobal(const std::shared_ptr<VariableValue>& global) { globals_.push_back(global); }

// The position matters beyond the output: with two functions of one name, findFunction returns the
// one nearer the front.
void Module::addFunction(const std::shared_ptr<Function>& function, bool atFront) {
    if (atFront)
        functions_.insert(functions_.begin(), function);
    else
        functions_.push_back(function);
}

void Module::addFunctionDeclaration(const std::shared_ptr<Function>& function, bool atFront) {
    if (atFront)
        functionDeclarations_.insert(functionDeclarations_.begin(), function);
    else
        functionDeclarations_.push_back(function);
}

// The map compares by ownership, so registering a value twice leaves one entry. The shared pointer
// used as key keeps the value alive as long as the entry exists.
void Module::registerValue(const std::shared_ptr<Value>& value) { registeredValues_[value] = true; }

// The profile is a list parted by blanks, in the order of application: an empty one becomes "SCF"
// after solidification and "SCF INTOSSA" after a following SSA conversion. A transformation run
// twice appears twice.
void Module::addTransformationToProfile(const QorString& name) {
    if (transformationProfile_.empty())
        transformationProfile_ = name;
    else
        transformationProfile_ += " " + name;
}

std::shared_ptr<Function> Module::findFunction(const QorString& name) const {
    for (const auto& function : functions_)
        if (function->name() == name) return function;
    for (const auto& function : functionDeclarations_)
        if (function->name() == name) return function;
    return nullptr;
}

std::shared_ptr<VariableValue> Module::lookupGlobal(const QorString& name) const {
    for (const auto& global : globals_)
        if (global->id().name() == name) return global;
    return nullptr;
}

std::shared_ptr<VariableValue> Module::firstInputImage() const {
    const QorString prefix = GWIRConstants::imagePrefix_;
    for (const auto& global : globals_)
        if (global->type()->isImage() && global->id().name().compare(0, prefix.size(), prefix) != 0) return global;
    return nullptr;
}

void Module::calculateUses() {
    // All globals are cleared before the first function is counted. Several functions may use the
    // same global, so clearing one later would lose uses already recorded.
    for (const auto& global : globals_) global->clearUses();
    for (const auto& function : functions_) function->calculateUses();
}

// Compares each global with those before it, so identifiers a, b, a fail at the third. The
// collected list then goes to each function's own check. A module without globals and functions
// passes.
bool Module::isInSSAForm() const {
    Function::IdentifierList met;
    for (const auto& global : globals_) {
        for (const auto& id : met)
            if (id == global->id()) return false;
        met.push_back(global->id());
    }
    for (const auto& function : functions_)
        if (!function->isInSSAForm(met)) return false;
    return true;
}

// Operations are reached through the block vector that each function computes afresh. An operation
// in a block outside that vector keeps its mark, and declarations are not visited.
void Module::clearValueMarks() {
    for (const auto& global : globals_) global->setMark(false);
    for (const auto& function : functions_) {
        Function::BasicBlocks blocks;
        function->calculateBasicBlockVector(blocks);
        for (const auto& block : blocks)
            for (const auto& operation : block->operations()) operation->setMark(false);
    }
}

// Takes the same path as clearValueMarks, so the same blocks are covered and the same ones left
// out.
void Module::clearRanges() {
    for (const auto& global : globals_) global->setRange(Range());
    for (const auto& function : functions_) {
        Function::BasicBlocks blocks;
        function->calculateBasicBlockVector(blocks);
        for (const auto& block : blocks)
            for (const auto& operation : block->operations()) operation->setRange(Range());
    }
}

void Module::performControlFlowSolidification() {
    for (const auto& function : functions_) function->performControlFlowSolidification();
    // Added last, so an exception from a function leaves the profile without the name, although
    // functions before it may already be changed.
    addTransformationToProfile(GWIRConstants::solidControlFlow_);
}

void Module::convertToSSAForm() {
    for (const auto& function : functions_) function->convertToSSAForm();
    // The same steps as calculateUses, and they must follow the conversion of every function: uses
    // counted earlier would describe the operands as they were before it.
    for (const auto& global : globals_) global->clearUses();
    for (const auto& function : functions_) function->calculateUses();
    addTransformationToProfile(GWIRConstants::ssaReduction_);
}

// The switch has no default label, so a compiler can warn when a new kind has no tag. A value that
// matches no case drops through to the throw.
const char* Module::beginTag(Type kind) {
    switch (kind) {
        case VertexProgram: return GWIRConstants::moduleVertexProgramTag_;
        case MaterialVertexProgram: return GWIRConstants::moduleMaterialVertexProgramTag_;
        case FragmentProgram: return GWIRConstants::moduleFragmentProgramTag_;
        case Library: return GWIRConstants::moduleLibraryTag_;
        case WeldedVertexProgram: return GWIRConstants::moduleWeldedVertexProgramTag_;
        case WeldedFragmentProgram: return GWIRConstants::moduleWeldedFragmentProgramTag_;
        case ImagePerFrame: return GWIRConstants::moduleImagePerFrameTag_;
        case ImagePerPixel: return GWIRConstants::moduleImagePerPixelTag_;
    }
    QOR_THROW("false");
}

// Must cover the same kinds as beginTag. serialize asks for the end tag after everything else is
// written, so a kind missing here would fail with the text almost complete.
const char* Module::endTag(Type kind) {
    switch (kind) {
        case VertexProgram: return GWIRConstants::endModuleVertexProgramTag_;
        case MaterialVertexProgram: return GWIRConstants::endModuleMaterialVertexProgramTag_;
        case FragmentProgram: return GWIRConstants::endModuleFragmentProgramTag_;
        case Library: return GWIRConstants::endModuleLibraryTag_;
        case WeldedVertexProgram: return GWIRConstants::endModuleWeldedVertexProgramTag_;
        case WeldedFragmentProgram: return GWIRConstants::endModuleWeldedFragmentProgramTag_;
        case ImagePerFrame: return GWIRConstants::endModuleImagePerFrameTag_;
        case ImagePerPixel: return GWIRConstants::endModuleImagePerPixelTag_;
    }
    QOR_THROW("false");
}

void Module::serializeMetadata(std::ostream& os, const MetadataEntries& metadata,
                               const std::shared_ptr<SerializationContext>& context) const {
    // An empty list leaves out the tags as well, not just the entries.
    if (metadata.empty()) return;
    os << GWIRConstants::metadataTag_ << "\n";
    {
        // This indentation adds to that of the stream passed in, so the entries stand four columns
        // deeper than their tags; for a global's metadata, written at 12, that makes 16.
        Logging::FilteringOStream entries(os, Logging::LoggingInserter(4));
        for (const auto& entry : metadata) {
            entry.serialize(entries, context);
            entries << "\n";
        }
    }
    os << GWIRConstants::endMetadataTag_ << "\n";
}

void Module::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    if (!context) {
        context = SerializationContext::create();
        context->setFlag(4, false);
    }
    // Looked up before the frame is pushed and before any output, so an invalid kind throws with
    // the context and the stream untouched.
    const char* begin = beginTag(moduleType_);
    // The copied frame confines the clearing of flag 1 to the header, metadata and globals. After
    // popFrame the functions are written with the caller's own setting, so an early exit added
    // between the two would leave the extra frame behind.
    context->copyTopFrameAndPush();
    context->setFlag(1, false);
    os << begin << " " << name_ << "\n" << "\n";
    // Each of the three streams wraps os itself and not one another, so their depths count from
    // the caller's margin and do not add up.
    Logging::FilteringOStream at4(os, Logging::LoggingInserter(4));
    Logging::FilteringOStream at8(os, Logging::LoggingInserter(8));
    Logging::FilteringOStream at12(os, Logging::LoggingInserter(12));

    serializeMetadata(at4, metadata_, context);
    at4 << "\n";
    at4 << GWIRConstants::transformationsTag_ << "\n";
    at8 << transformationProfile_ << "\n";
    at4 << GWIRConstants::endTransformationsTag_ << "\n" << "\n";

    at4 << GWIRConstants::globalsTag_ << "\n";
    for (const auto& global : globals_) {
        at8 << getQualifierString(global->qualifier()) << " ";
        global->type()->serialize(at8, context);
        at8 << " ";
        global->id().serialize(at8, context);
        const bool uses = context->isFlagSet(8);
        const bool range = context->isFlagSet(32);
        // The decorator mark is written once, ahead of whichever of the two items is switched on:
        // flag 8 gives the use count, flag 32 the range. The count is as fresh as the last
        // calculateUses.
        if (uses || range) at8 << " " << GWIRConstants::startDecorator_;
        if (uses) at8 << " " << GWIRConstants::usesTag_ << "(" << global->numUses() << ")";
        if (range) at8 << " " << global->range();
        at8 << "\n";
        serializeMetadata(at12, global->metadata(), context);
    }
    at4 << GWIRConstants::endGlobalsTag_ << "\n" << "\n";
    context->popFrame();

    // Without declarations the whole section is left out, whereas the functions section keeps its
    // tags even when empty.
    if (!functionDeclarations_.empty()) {
        at4 << GWIRConstants::functionDeclarationsTag_ << "\n";
        for (const auto& function : functionDeclarations_) {
            function->serialize(at8, context);
            at8 << "\n";
        }
        at4 << GWIRConstants::endFunctionDeclarationsTag_ << "\n" << "\n";
    }
    at4 << GWIRConstants::functionsTag_ << "\n";
    for (const auto& function : functions_) {
        function->serialize(at8, context);
        at8 << "\n";
    }
    at4 << GWIRConstants::endFunctionsTag_ << "\n" << "\n";
    os << endTag(moduleType_) << "\n" << "\n";
}

std::shared_ptr<Module> Module::deserialize(std::istream& is) {
    IRParser parser;
    return parser.deserializeModule(is);
}

std::ostream& operator<<(std::ostream& os, const Module& module) {
    module.serialize(os, nullptr);
    return os;
}

int32_t Module::binaryClassId() const { return BinaryClassIds::MODULE; }

void Module::persistMetadataToObjectGraphWriter(const MetadataEntries& metadata, ObjectGraphWriter& writer) const {
    // The count lets a reader know how many entries follow; an empty list still writes its 0,
    // unlike the text form.
    writer.writeInt(static_cast<int32_t>(metadata.size()));
    for (const auto& entry : metadata) entry.persistValueObjectToObjectGraphWriter(writer);
}

// The sequence of these calls is the binary layout, so moving one changes the format. Each list
// follows its own length. The scope, the registered values and the call effects are not written.
void Module::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeEnum(moduleType_);
    writer.writeString(name_);
    persistMetadataToObjectGraphWriter(metadata_, writer);
    writer.writeString(transformationProfile_);
    writer.writeInt(static_cast<int32_t>(globals_.size()));
    for (const auto& global : globals_) global->persistToObjectGraphWriter(writer);
    writer.writeInt(static_cast<int32_t>(functionDeclarations_.size()));
    for (const auto& function : functionDeclarations_) function->persistToObjectGraphWriter(writer);
    writer.writeInt(static_cast<int32_t>(functions_.size()));
    for (const auto& function : functions_) function->persistToObjectGraphWriter(writer);
}

QorVector<uint8_t> Module::persistToByteArray() const {
    ObjectGraphWriter writer;
    persistToObjectGraphWriter(writer);
    // Must stand between writing the graph and fetching the bytes.
    writer.finalize();
    return writer.bytes();
}

}  // namespace Qor::Kernforge::ir
