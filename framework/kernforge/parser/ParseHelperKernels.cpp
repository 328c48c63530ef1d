// The parse context's kernel records (one per definition, with the symbols it declared and the
// libraries it imported), the scope reset between image kernels, library import, and the
// metadata of kernels and parameters.
#include <cstring>
#include <sstream>

#include "framework/kernforge/glintwork/TypeConverter.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/CompileDriver.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/kernforge/type/ColorSpaceUtils.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {

namespace {

// Whether the value-type conversion covers the type: float, int and bool scalars and vectors
// (and arrays of them) and float matrices. Images, regions, image references and the rest have
// no value type a metadata value could match.
bool hasValueType(const TType& t) {
    if (t.isSampler()) return false;
    const TBasicType b = t.getBasicType();
    const int32_t n = t.getNominalSize();
    if (t.isMatrix()) return b == EbtFloat && n >= 2 && n <= 4;
    return (b == EbtFloat || b == EbtInt || b == EbtBool) && n >= 1 && n <= 4;
}

// Whether a constant can become a data-flow parameter: a value type, not an array, and as many
// elements as its type has components.
bool constantHasValueType(const ParseTreeConstantUnion& c) {
    const TType t = c.getType();
    const auto& values = c.getUnionArrayPointer();
    return hasValueType(t) && !t.isArray() && values && values->size() >= std::size_t(t.getInstanceSize());
}

bool isValueRangeEntry(const QorString& name) {
    return name == "minValue" || name == "maxValue" || name == "defaultValue";
}

}  // namespace

KernelParseData& ParseHelper::openRecord() {
    KernelParseData& record = kernelRecords.emplace_back();
    record.diagnostics = globalDiagnostics;
    return record;
}

KernelParseData& ParseHelper::addKernelRecord() { return openRecord(); }

void ParseHelper::beginKernelDefinition() {
    openRecord();
    ++imageKernelCount;
}

void ParseHelper::beginMaterialKernelDefinition() {
    openRecord();
    ++materialKernelCount;
}

void ParseHelper::beginVertexKernelDefinition() {
    openRecord();
    ++vertexKernelCount;
}

void ParseHelper::beginLibraryDefinition() {
    openRecord();
    ++libraryCount;
}

void ParseHelper::beginTranslationUnit() { openRecord(); }

void ParseHelper::copyInnermostSymbols() {
    auto& declared = currentKernelRecord().declaredSymbols;
    if (symbolTable == nullptr || symbolTable->levelCount() == 0) return;
    const auto symbols = symbolTable->level(symbolTable->levelCount() - 1)->symbols();
    declared.insert(declared.end(), symbols.begin(), symbols.end());
}

void ParseHelper::endKernelDefinition() {
    copyInnermostSymbols();
    resetKernelScope();
    --imageKernelCount;
}

void ParseHelper::endMaterialKernelDefinition() {
    copyInnermostSymbols();
    --materialKernelCount;
}

void ParseHelper::endVertexKernelDefinition() {
    copyInnermostSymbols();
    --vertexKernelCount;
}

void ParseHelper::endLibraryDefinition() {
    auto& declared = currentKernelRecord().declaredSymbols;
    if (symbolTable != nullptr)
        for (std::size_t i = 2; i < symbolTable->levelCount(); ++i) {
            const auto symbols = symbolTable->level(i)->symbols();
            declared.insert(declared.end(), symbols.begin(), symbols.end());
        }
    --libraryCount;
}

void ParseHelper::endTranslationUnit() { copyInnermostSymbols(); }

void ParseHelper::resetKernelScope() {
    if (symbolTable == nullptr) return;
    while (symbolTable->levelCount() > 1) symbolTable->pop();
    symbolTable->push();
    symbolTable->push();
}

void ParseHelper::importLibrary(TSourceLoc loc, const std::string& name) {
    const auto& services = compileDriverServices();
    const bool known = functionLibrary && services.hasLibrary && services.hasLibrary(*functionLibrary, name);
    if (known) {
        // The library's symbols, and those of the libraries it imports, come into scope at this
        // level; a name already declared here keeps its first symbol (see TSymbolTable).
        std::shared_ptr<FunctionLibrary> library = functionLibrary;
        TSymbolTable::ImportLookup lookup;
        lookup.declarers = [library](const std::string& key) {
            const auto& s = compileDriverServices();
            return s.symbolDeclarers ? s.symbolDeclarers(*library, key) : std::vector<TSymbolTable::ImportedSymbol>();
        };
        lookup.importsOf = [library](const std::string& imported) {
            const auto& s = compileDriverServices();
            return s.libraryImportOrders ? s.libraryImportOrders(*library, imported)
                                         : std::vector<TSymbolTableLevel::Library>();
        };
        symbolTable->setImportLookup(std::move(lookup));
        symbolTable->importLibrary({name, services.libraryOrder ? services.libraryOrder(*functionLibrary, name) : 0});
        if (language == EShLangFunctionLibrary) symbolTable->push();
    } else {
        error(loc, "Could not import library", name.c_str(), "%s", "");
    }
    if (kernelRecords.empty()) beginTranslationUnit();
    currentKernelRecord().importedLibraries.push_back(name);
}

ParserMetadataEntry ParseHelper::makeConstantMetadataEntry(const std::string& name, const ParseTreeTypedPtr& value,
                                                           TSourceLoc loc) {
    const auto constant = getAsConstantUnion(value);
    if (!constant) {
        error(loc, "metadata must be constant", name.c_str(), "%s", "");
        return ParserMetadataEntry();
    }
    if (constant->isArray()) {
        error(loc, "cannot have an array as metadata value in version 1.0", name.c_str(), "%s", "");
        return ParserMetadataEntry();
    }
    // Regions, sample options and the like have no parameter value type.
    if (!constantHasValueType(*constant)) {
        error(loc, "contains mismatched type and value", name.c_str(), "%s", "");
        return ParserMetadataEntry();
    }
    return ParserMetadataEntry(createParameter(name, constant));
}

bool ParseHelper::addKernelMetadataEntry(TSourceLoc loc, ParserMetadataEntries& entries,
                                         const ParserMetadataEntry& entry) {
    if (!entry.parameter()) return false;
    const QorString name = entry.parameter()->name();
    const std::string plain(name.begin(), name.end());
    for (const auto& listed : entries)
        if (listed.isEqualByName(plain)) {
            error(loc, "redefinition", plain.c_str(), "%s", "");
            return false;
        }
    entries.push_back(entry);
    return true;
}

std::shared_ptr<TVariable> ParseHelper::findVariable(TSourceLoc loc, const std::string& name) {
    const auto found = symbolTable ? symbolTable->find(name) : nullptr;
    if (!found) {
        error(loc, " undeclared identifier", name.c_str(), "%s", "");
        return nullptr;
    }
    if (!found->isVariable()) {
        error(loc, " expected a variable", name.c_str(), "%s", "");
        return nullptr;
    }
    return std::static_pointer_cast<TVariable>(found);
}

bool ParseHelper::attachParameterMetadata(TSourceLoc loc, const std::string& name, const TPublicType& type,
                                          const ParserMetadataEntries& entries) {
    if (checkReservedName(loc, name)) markRecovered();
    const auto variable = findVariable(loc, name);
    if (!variable) return false;
    variable->appendMetadata(entries);
    if (type.basicType == EbtVoid) {
        error(loc, "illegal use of type 'void'", name.c_str(), "%s", "");
        return false;
    }
    const TType& variableType = variable->getType();
    const TypeQualifier qualifier = variableType.getQualifier();
    if (qualifier != EvqGlobalParameter && qualifier != EvqGlobalInputImage && qualifier != EvqGlobalOutputPixel &&
        qualifier != EvqGlobalInputVertex && qualifier != EvqGlobalOutputVertex) {
        std::ostringstream printed;
        printed << qualifier;
        error(loc, "cannot have metadata on this variable type", printed.str().c_str(), "%s", "");
        return false;
    }
    for (const auto& entry : entries) {
        const auto& parameter = entry.parameter();
        if (!parameter) continue;
        const QorString entryName = parameter->name();
        if (isValueRangeEntry(entryName)) {
            // A type without a value type (an image, a region, ...) matches no value.
            if (!hasValueType(variableType) || !TypeConverter::valueMatchesType(variableType, parameter)) {
                error(loc, "contains mismatched type and value", variable->plainName().c_str(), "%s", "");
                return false;
            }
        } else if (entryName == "colorSpace") {
            if (!checkColorSpaceMetadata(loc, parameter, *variable)) return false;
        }
    }
    return true;
}

bool ParseHelper::checkColorSpaceMetadata(TSourceLoc loc, const std::shared_ptr<Tidewire::ParameterBase>& parameter,
                                          const TVariable& variable) {
    if (!parameter ||
        std::strcmp(parameter->data_type_name(), Tidewire::type_name(typeid(QorString))) != 0) {
        error(loc, "color space metadata must be a string", variable.plainName().c_str(), "%s", "");
        return false;
    }
    const QorString& text = parameter->typedValue<QorString>();
    const std::string token(text.begin(), text.end());
    if (!ColorSpaceUtils::isColorSpaceString(text)) {
        error(loc, "unknown color space", token.c_str(), "%s", "");
        return false;
    }
    const ColorSpace space = ColorSpaceUtils::colorSpaceFromString(text);
    if (space != ColorSpace::NONE && variable.getType().getNominalSize() != getNumChannels(space)) {
        error(loc, "color space # channels does not match", token.c_str(), "%s", "");
        return false;
    }
    return true;
}

void ParseHelper::assignInterpolatedId(TSourceLoc loc, const std::string& name) {
    const auto variable = findVariable(loc, name);
    if (!variable) return;
    const std::string id = "_" + std::to_string(renameCounter) + "_" + name;
    ++renameCounter;
    variable->appendMetadata(
        {ParserMetadataEntry(Tidewire::Parameter<QorString>::create(QorString(id.c_str(), id.size()), "id"))});
}

}  // namespace Qor::Kernforge
