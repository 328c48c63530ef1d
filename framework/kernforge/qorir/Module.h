// An IR module: one kernel program of a given kind with its globals, function declarations,
// functions, metadata and the profile of transformations applied to it. The module owns
// everything in it; functions, blocks and values point back to it weakly.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>

#include "framework/kernforge/qorir/MetadataEntry.h"
#include "framework/kernforge/qorir/Scope.h"
#include "framework/kernforge/type/PersistableObject.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class SerializationContext;
}

namespace Qor::Kernforge::ir {

class CallEffects;
class Function;
class IRParser;
class Value;
class VariableValue;
class OptimizationCoordinator;
class Transformer;
struct IRTestAccess;

class Module final : public PersistableObject, public std::enable_shared_from_this<Module> {
public:
    enum Type : int32_t {
        VertexProgram = 0,
        MaterialVertexProgram = 1,
        FragmentProgram = 2,
        Library = 3,
        WeldedVertexProgram = 4,
        WeldedFragmentProgram = 5,
        ImagePerFrame = 8,
        ImagePerPixel = 9,
    };

    using Functions = QorVector<std::shared_ptr<Function>>;
    using Globals = QorVector<std::shared_ptr<VariableValue>>;

    // An empty module; refuses an empty name ("Utils::isGoodName(scopeName)").
    static std::shared_ptr<Module> create(Type kind, const QorString& name);

    Module(const Module&) = default;
    Module& operator=(const Module&) = default;
    ~Module();

    const QorString& name() const { return name_; }
    Type moduleType() const { return moduleType_; }
    const QorString& transformationProfile() const { return transformationProfile_; }
    const Functions& functions() const { return functions_; }
    const Functions& functionDeclarations() const { return functionDeclarations_; }
    const Globals& globals() const { return globals_; }
    const MetadataEntries& metadata() const { return metadata_; }

    void setMetadata(const MetadataEntries& metadata) { metadata_ = metadata; }
    // The root in the module's scope: unversioned, not made unique.
    Identifier generateIdentifier(const QorString& root);
    void addGlobal(const std::shared_ptr<VariableValue>& global);

    // The first function with a body of that name, else the first declaration, else null.
    std::shared_ptr<Function> findFunction(const QorString& name) const;
    // The first global whose identifier's name (not its scope) equals the name, else null.
    std::shared_ptr<VariableValue> lookupGlobal(const QorString& name) const;
    // The first image global whose name does not begin with "_img", else null.
    std::shared_ptr<VariableValue> firstInputImage() const;

    // Empties the use lists of the globals, then recomputes every function's.
    void calculateUses();
    // Which calls have effects, for the optimisation run in progress (OptimizationCoordinator);
    // null outside one.
    const CallEffects* callEffects() const { return callEffects_.get(); }
    // No global identifier twice, and every function in SSA form with the globals' identifiers
    // exempt. Declarations are not examined.
    bool isInSSAForm() const;
    // Gives every global and every operation of the functions' reachable blocks an unset range.
    void clearRanges();
    bool verifyInstructionOrderRestrictions() const { return true; }

    // Solidifies every function, then adds "SCF" to the profile.
    void performControlFlowSolidification();
    // Converts every function, recomputes the uses, then adds "INTOSSA".
    void convertToSSAForm();

    // The IR text of the whole module; an empty context is replaced by a fresh one with flag 4
    // cleared.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const;
    // Reads a module from its IR text (IRParser). A text that is not a whole module raises
    // InternalException and gives no module.
    static std::shared_ptr<Module> deserialize(std::istream& is);
    // The module as object-graph bytes, the module the root object.
    QorVector<uint8_t> persistToByteArray() const;

    // The begin and end tags of a module kind; kinds 6, 7 and out-of-range values refuse ("false").
    static const char* beginTag(Type kind);
    static const char* endTag(Type kind);

    int32_t binaryClassId() const override;

protected:
    friend class Function;
    friend class IRParser;
    friend class OptimizationCoordinator;
    friend class Transformer;
    friend class Value;
    friend struct IRTestAccess;

    Module(Type kind, const QorString& name);

    void setTransformationProfile(const QorString& profile) { transformationProfile_ = profile; }
    // The profile becomes the name when it was empty, else a blank and the name are appended.
    void addTransformationToProfile(const QorString& name);
    void setGlobals(const Globals& globals) { globals_ = globals; }
    void setCallEffects(std::shared_ptr<const CallEffects> effects) { callEffects_ = std::move(effects); }
    void addFunction(const std::shared_ptr<Function>& function, bool atFront);
    void addFunctionDeclaration(const std::shared_ptr<Function>& function, bool atFront);
    void registerValue(const std::shared_ptr<Value>& value);
    void clearValueMarks();

    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;
    void persistMetadataToObjectGraphWriter(const MetadataEntries& metadata, ObjectGraphWriter& writer) const;
    void serializeMetadata(std::ostream& os, const MetadataEntries& metadata,
                           const std::shared_ptr<SerializationContext>& context) const;

private:
    using Registry = std::map<std::shared_ptr<Value>, bool, std::owner_less<std::shared_ptr<Value>>,
                              QorAllocator<std::pair<const std::shared_ptr<Value>, bool>>>;

    QorString name_;
    QorString transformationProfile_;
    Scope scope_;
    Functions functions_;
    Functions functionDeclarations_;
    Globals globals_;
    Registry registeredValues_;
    Type moduleType_;
    MetadataEntries metadata_;
    std::shared_ptr<const CallEffects> callEffects_;
};

// serialize with an empty context.
std::ostream& operator<<(std::ostream& os, const Module& module);

}  // namespace Qor::Kernforge::ir
