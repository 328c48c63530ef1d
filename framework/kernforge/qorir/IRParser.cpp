// The IR text reader's top level: the module tag and name, metadata, the transformation profile,
// globals, function declarations and functions, the end tag, and the parser's state.
#include "framework/kernforge/qorir/IRParser.h"

#include "framework/kernforge/qorir/Block.h"
#include "framework/kernforge/qorir/ConstantValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/type/Type.h"
#include "framework/kernforge/utils/Constants.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {
using C = GWIRConstants;

// The module kinds the reader accepts, in the order their tags are tried. Welded modules are
// written but never read.
const Module::Type kReadableKinds[] = {Module::ImagePerFrame, Module::ImagePerPixel, Module::FragmentProgram,
                                       Module::VertexProgram, Module::MaterialVertexProgram, Module::Library};
}  // namespace

std::shared_ptr<Module> IRParser::deserializeModule(std::istream& is) {
    cleanState();
    pInputStream_ = &is;
    try {
        deserializeModuleTag();
        moduleName_ = getNextToken();
        pModule_ = Module::create(moduleType_, moduleName_);
        pModule_->setMetadata(deserializeMetadata());
        deserializeTransformations();
        deserializeGlobals();
        deserializeFunctionDeclarations();
        deserializeFunctions();
        resolveFunctionPointers();
        deserializeModuleEndTag();
        pModule_->setTransformationProfile(transformationProfile_);
        if (transformationProfile_.find(C::ssaReduction_) != QorString::npos) pModule_->calculateUses();
    } catch (...) {
        cleanState();
        throw;
    }
    auto module = pModule_;
    cleanState();
    return module;
}

void IRParser::deserializeModuleTag() {
    const QorString token = getNextToken();
    for (Module::Type kind : kReadableKinds)
        if (token == Module::beginTag(kind)) {
            moduleType_ = kind;
            return;
        }
    QOR_THROW("false");
}

void IRParser::deserializeModuleEndTag() { expectToken(Module::endTag(moduleType_)); }

MetadataEntries IRParser::deserializeMetadata() {
    MetadataEntries entries;
    QorString token = getNextToken();
    if (token != C::metadataTag_) {
        pushBack(token);
        return entries;
    }
    for (token = getNextToken(); token != C::endMetadataTag_; token = getNextToken()) {
        auto constant = deserializeConstant();
        entries.emplace_back(token, constant);
    }
    return entries;
}

void IRParser::deserializeTransformations() {
    expectToken(C::transformationsTag_);
    transformationProfile_.clear();
    // Blanks separate the entries but not a pass from its repetition mark, nor the parts of a
    // pass list from their brackets: the profile reads back as written, however it was laid out.
    QorString previous;
    for (QorString token = getNextToken(); !atEnd(token) && token != C::endTransformationsTag_;
         token = getNextToken()) {
        const bool glued = previous == C::optimization_ || previous == "(" || previous == "{" || previous == "^" ||
                           token == ")" || token == "*" || token == "}" || token == "^" ||
                           (!previous.empty() && previous.back() == '^') || (!token.empty() && token.front() == '^');
        if (!transformationProfile_.empty() && !glued) transformationProfile_ += " ";
        transformationProfile_ += token;
        previous = token;
    }
}

void IRParser::deserializeGlobals() {
    expectToken(C::globalsTag_);
    currentScopeName_ = moduleName_;
    for (QorString token = getNextToken(); token != C::endGlobalsTag_; token = getNextToken()) {
        pushBack(token);
        const TypeQualifier qualifier = deserializeQualifier();
        auto pType = deserializeType();
        const Identifier id = deserializeIdentifier();
        token = getNextToken();
        if (token == C::startDecorator_) {
            token = getNextToken();
            if (token == C::usesTag_) {
                expectToken("(");
                getNextToken();
                expectToken(")");
            } else {
                pushBack(token);
            }
        } else {
            pushBack(token);
        }
        const MetadataEntries metadata = deserializeMetadata();
        const auto mutability = isGlobalQualifierWritable(qualifier) ? VariableValue::ReadWrite : VariableValue::Read;
        auto global = VariableValue::createGlobal(id.name(), -1, pType, qualifier, mutability, pModule_, metadata);
        global->setId(id);
        pModule_->addGlobal(global);
    }
    currentScopeName_.clear();
}

void IRParser::deserializeFunctionDeclarations() {
    QorString token = getNextToken();
    if (token != C::functionDeclarationsTag_) {
        pushBack(token);
        return;
    }
    for (token = getNextToken(); !atEnd(token) && token != C::endFunctionDeclarationsTag_; token = getNextToken()) {
        pushBack(token);
        deserializeFunctionDeclaration();
    }
}

void IRParser::deserializeFunctionDeclaration() {
    try {
        expectToken(C::functionDeclarationTag_);
        auto returnType = deserializeType();
        const QorString name = deserializeFunctionName();
        currentScopeName_ = name;
        TypeList types;
        IdentifierList ids;
        QualifierList qualifiers;
        deserializeParameterList(types, ids, qualifiers);
        pCurrentFunction_ = Function::createDeclaration(name, returnType, types, ids, qualifiers, pModule_, false);
        expectToken(C::endFunctionDeclarationTag_);
    } catch (...) {
        cleanFunctionState();
        throw;
    }
    cleanFunctionState();
}

void IRParser::deserializeFunctions() {
    expectToken(C::functionsTag_);
    for (QorString token = getNextToken(); !atEnd(token) && token != C::endFunctionsTag_; token = getNextToken()) {
        pushBack(token);
        deserializeFunction();
    }
}

void IRParser::deserializeFunction() {
    try {
        const QorString tag = getNextToken();
        QorString endTag;
        if (tag == C::functionTag_)
            endTag = C::endFunctionTag_;
        else if (tag == C::externalFunctionTag_)
            endTag = C::endExternalFunctionTag_;
        else
            QOR_THROW(plainText(QorString("Was expecting \"") + C::functionTag_ + "\" or \"" + C::externalFunctionTag_ +
                      "\". Instead found \"" + tag + "\""));
        auto returnType = deserializeType();
        const QorString functionName = deserializeFunctionName();
        if (tag == C::externalFunctionTag_) QOR_CHECK(isExternalFunction(functionName), "isExternalFunction(functionName)");
        currentScopeName_ = functionName;
        TypeList types;
        IdentifierList ids;
        QualifierList qualifiers;
        deserializeParameterList(types, ids, qualifiers);
        pCurrentFunction_ = Function::create(functionName, returnType, types, ids, qualifiers, pModule_, false);
        expectToken(C::bodyTag_);
        auto body = deserializeAtLeastOneBlock({C::endBodyTag_});
        pCurrentFunction_->setBody(body);
        hookUpBlockRefs();
        resolveInletsAndOutlets();
        resolvePhiEdges();
        if (body) body->propagateParentBlockPointers(nullptr);
        expectToken(C::endBodyTag_);
        expectToken(endTag);
    } catch (...) {
        cleanFunctionState();
        throw;
    }
    cleanFunctionState();
}

QorString IRParser::deserializeFunctionName() {
    QorString name = getNextToken();
    const QorString token = getNextToken();
    if (token == "::") {
        name += "::";
        name += getNextToken();
    } else {
        pushBack(token);
    }
    return name;
}

void IRParser::deserializeParameterList(TypeList& types, IdentifierList& ids, QualifierList& qualifiers) {
    types.clear();
    ids.clear();
    qualifiers.clear();
    expectToken("(");
    for (QorString token = getNextToken(); token != ")"; token = getNextToken()) {
        QOR_CHECK(!atEnd(token), "s != QorString()");
        if (token == ",") continue;
        pushBack(token);
        qualifiers.push_back(deserializeQualifier());
        types.push_back(deserializeType());
        ids.push_back(deserializeIdentifier());
    }
}

void IRParser::cleanFunctionState() {
    pCurrentFunction_.reset();
    pBasicBlockInConstruction_.reset();
    currentScopeName_.clear();
    currentFunctionTypesByName_.clear();
    currentFunctionBlockRefs_.clear();
    currentFunctionBasicBlocks_.clear();
    currentFunctionInlets_.clear();
    currentFunctionOutlets_.clear();
    currentFunctionPhiEdges_.clear();
    currentFunctionValues_.clear();
}

void IRParser::cleanState() {
    pInputStream_ = nullptr;
    pModule_.reset();
    moduleName_.clear();
    nextToken_.clear();
    hasNextToken_ = false;
    nextTokenQuoted_ = false;
    lastTokenQuoted_ = false;
    inputEnded_ = false;
    nesting_ = 0;
    currentScopeName_.clear();
    transformationProfile_.clear();
    unresolvedFunctionPointers_.clear();
    cleanFunctionState();
}

}  // namespace Qor::Kernforge::ir
