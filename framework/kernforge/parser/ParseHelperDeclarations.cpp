// The parse context's declaration checks (scope, qualifiers, reserved names, arrays, const
// initialisation, parameter qualifiers) and the operations that declare and initialise
// variables, grow unsized arrays, turn identifiers into nodes and build constructor calls.
#include <algorithm>
#include <limits>

#include "framework/kernforge/parse_tree/ConstantFolding.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SymbolTable.h"

namespace Qor::Kernforge {

// Checks a declaration, enters its name in the symbol table and later turns names and constructor
// calls into tree nodes. The check methods return true once they have reported an error and false
// to go on, while insertVariable returns true when it succeeded. Constant values travel through
// the TVariable: initializeVariable stores them there and makeVariableNode reads them back as a
// constant node. Unsized arrays depend on order: setArrayMaxSize registers the nodes that index an
// array and raises their maximum size, and a later declareArray compares its explicit size with
// those maxima before it writes it to the same nodes.
bool ParseHelper::checkDeclarationScope(const TPublicType& type, const std::string& name, TSourceLoc loc) {
    const char* token = name.c_str();
    auto fail = [&](const char* reason, const char* tok) {
        error(loc, reason, tok, "%s", "");
        return true;
    };
    const TypeQualifier q = type.qualifier;
    // The qualifier is filtered first, so the tests further down in this block deal with just
    // these five qualifiers. A kernel-scope variable with another one is refused whatever its
    // type.
    if (imageKernelCount != 0 && !inFunctionDefinition) {
        if (q != EvqConst && q != EvqGlobalParameter && q != EvqGlobalDependent && q != EvqGlobalInputImage &&
            q != EvqGlobalOutputPixel)
            return fail("only parameters, dependents and constants allowed at kernel scope", token);
        if (q == EvqGlobalInputImage && !type.sampler) return fail("requires image input type", token);
        // The vector size is not part of the test: a float of size 1 or of size 4 passes, while a
        // matrix, array or sampler of floats does not.
        if (q == EvqGlobalOutputPixel &&
            !(type.basicType == EbtFloat && !type.matrix && !type.array && !type.sampler))
            return fail("requires pixel or float output type", token);
        if (q == EvqGlobalParameter || q == EvqGlobalDependent) {
            // This word takes the place of the variable's name in the first three messages below;
            // the array message still shows the name.
            const char* kind = q == EvqGlobalParameter ? "parameter" : "dependent";
            if (type.sampler) return fail("can not have image type", kind);
            if (type.basicType == EbtImageRef) return fail("can not have imageRef type", kind);
            if (type.basicType == EbtRegion) return fail("can not have region type", kind);
            // Both conditions must hold for an array to pass: the elements are floats and have
            // size 1. An array of float with size 4 elements is refused like an array of ints.
            if (type.array && (type.basicType != EbtFloat || type.size > 1))
                return fail("only a float type of array is supported", token);
        }
        if (q == EvqConst) {
            if (type.array)
                return fail("no const arrays allowed (only parameter or dependent variable can be declared as an array)",
                            token);
            if (type.sampler) return fail("can not have image type", "const");
        }
    }
    // This test stands on its own after the kernel one. If both counts are non-zero, a parameter
    // accepted above is still refused here.
    if (libraryCount != 0 && !inFunctionDefinition && q != EvqConst)
        return fail("only constants allowed at library scope", token);
    // Inside a function both scope blocks above are skipped, so the qualifier plays no part and
    // just the array and sampler flags are looked at.
    if (inFunctionDefinition) {
        if (type.array)
            return fail("no local arrays allowed (only parameter or dependent variable can be declared as an array)",
                        token);
        if (type.sampler) return fail("no local images allowed", token);
    }
    return false;
}

// The caller decides whether the scope is global and passes the answer in; nothing is looked up
// here. True means the error was reported.
bool ParseHelper::checkGlobalScope(TSourceLoc loc, bool global, const std::string& token) {
    if (global) return false;
    error(loc, "only allowed at global scope", token.c_str(), "%s", "");
    return true;
}

bool ParseHelper::checkReservedName(TSourceLoc loc, const std::string& name) {
    // The built-in declarations are compiled with one or two levels and may use these names.
    if (symbolTable == nullptr || symbolTable->levelCount() <= 2) return false;
    // The comparison also holds for names shorter than three characters: "gl" or an empty name
    // compares unequal and passes.
    if (name.compare(0, 3, "gl_") == 0) {
        error(loc, "reserved built-in name", "gl_", "%s", "");
        return true;
    }
    // Two underscores anywhere in the name give a warning and the name is still accepted, so the
    // result stays false.
    if (name.find("__") != std::string::npos) warning(loc, "Two consecutive underscores are reserved for future use.");
    return false;
}

// True means the variable is now in the table, the reverse of the check methods. Callers therefore
// test for a false result and leave.
bool ParseHelper::insertVariable(TSourceLoc loc, const std::shared_ptr<TVariable>& variable) {
    const std::string& name = variable->plainName();
    // Sharing a name with a function is no reason to refuse. The insertion below alone decides the
    // result.
    if (symbolTable->isFunctionName(name)) warning(loc, "'" + name + "' : function already exists with this name");
    if (!symbolTable->insert(variable)) {
        error(loc, "redefinition", name.c_str(), "%s", "");
        return false;
    }
    return true;
}

// What size holds after a failure depends on the cause: it is untouched if the expression is no
// constant int, 1 if the value was zero or negative, and the requested value if the combined limit
// was exceeded. Only an accepted size is added to combinedArraySize.
bool ParseHelper::checkArraySize(TSourceLoc loc, const ParseTreeTypedPtr& sizeExpression, int32_t& size) {
    const auto constant = getAsConstantUnion(sizeExpression);
    // The tests run in this order because each one makes the next legal: the node must exist
    // before its type is read, and the value list must be non-empty before front() is called on
    // it.
    if (!constant || constant->getBasicType() != EbtInt || !constant->getUnionArrayPointer() ||
        constant->getUnionArrayPointer()->empty()) {
        error(loc, "array size must be a constant integer expression", "", "%s", "");
        return true;
    }
    size = constant->getUnionArrayPointer()->front().getIConst();
    if (size <= 0) {
        error(loc, "array size must be a positive integer", "", "%s", "");
        // A usable size lets a caller that continues after the error work with a valid array of
        // one element.
        size = 1;
        return true;
    }
    // The total only grows; once past the limit it stays just above it, so it never wraps and
    // every later array is refused as well.
    if (size > kMaxCombinedArraySize - combinedArraySize) {
        // From now on the room left works out as -1. Since size is at least 1 when it is compared,
        // the branch is taken again on every later call.
        combinedArraySize = kMaxCombinedArraySize + 1;
        const std::string reason = "combined size of arrays must be less than " + std::to_string(kMaxCombinedArraySize);
        error(loc, reason.c_str(), "", "%s", "");
        return true;
    }
    combinedArraySize += size;
    return false;
}

// Refuses a type that already carries an array dimension, and shows the full type in place of a
// name because no name is passed in.
bool ParseHelper::checkArrayOfArrays(TSourceLoc loc, const TPublicType& type) {
    if (!type.array) return false;
    error(loc, "cannot declare arrays of arrays", TType(type).getCompleteString().c_str(), "%s", "");
    return true;
}

// Either completes an unsized array from the same scope or creates a new variable. A name found in
// an outer scope takes the second path and is hidden by the new one. The out parameter is set
// before the final void test, so after that one failure the caller already holds the variable.
bool ParseHelper::declareArray(TSourceLoc loc, const std::string& name, const TPublicType& type,
                               std::shared_ptr<TVariable>& variable) {
    const char* token = name.c_str();
    auto fail = [&](const char* reason) {
        error(loc, reason, token, "%s", "");
        return true;
    };
    bool sameScope = false;
    const auto found = symbolTable->find(name, nullptr, &sameScope);
    if (found && sameScope) {
        if (!found->isVariable()) return fail("variable expected");
        auto existing = std::static_pointer_cast<TVariable>(found);
        TType& existingType = existing->getType();
        if (!existingType.isArray()) return fail("redeclaring non-array as array");
        // A size below 1 marks an array declared without a size. Declaring a[] and then a[4]
        // passes this line, while a[4] followed by a[4] stops here.
        if (existingType.getArraySize() >= 1) return fail("redeclaration of array with size");
        // Completing an array may add its size but must keep the element type, since nodes built
        // from the first declaration already rely on it.
        if (existingType.getBasicType() != type.basicType || existingType.getNominalSize() != type.size ||
            existingType.isMatrix() != type.matrix)
            return fail("redeclaration of array with a different type");
        const int32_t newSize = type.arraySize;
        // The followers' maxima come from setArrayMaxSize. If a[5] was used earlier its maximum is
        // 6, so declaring size 4 fails and size 6 passes. All followers are tested before the next
        // loop changes one, so a refusal at this point leaves the nodes as they were.
        for (const auto& follower : existing->arrayFollowers())
            if (follower->getTypePointer()->getMaxArraySize() > newSize)
                return fail("higher index value already used for the array");
        // Nodes built before the size was known have their own type pointers, so the size must be
        // written to them as well as to the variable.
        for (const auto& follower : existing->arrayFollowers()) follower->getTypePointer()->setArraySize(newSize);
        if (newSize != 0) existingType.setArraySize(newSize);
        variable = existing;
    } else {
        // A reserved name ends the declaration here and nothing is inserted. The check is needed
        // just for new names, because a redeclared one is in the table already.
        if (checkReservedName(loc, name)) return true;
        auto created = TVariable::create(name, TType(type), loc);
        // An arraySize of 0 means that no size was given. Skipping the call leaves the array open
        // for a later declaration to complete.
        if (type.arraySize != 0) created->getType().setArraySize(type.arraySize);
        if (!symbolTable->insert(created)) return fail("INTERNAL ERROR inserting new symbol");
        variable = created;
    }
    // This comes after the insertion, so the name remains known to the symbol table even though
    // the declaration is reported as failed.
    if (type.basicType == EbtVoid) return fail("illegal use of type 'void'");
    return false;
}

// The type is changed as well as tested: the qualifier becomes local so that the declaration can
// go on as an ordinary variable. A second call with the same type then returns false and does not
// repeat the error.
bool ParseHelper::checkConstInitialised(TSourceLoc loc, const std::string& name, TPublicType& type) {
    if (type.qualifier != EvqConst) return false;
    type.qualifier = EvqLocal;
    error(loc, "variables with qualifier 'const' must be initialized", name.c_str(), "%s", "");
    return true;
}

// Merges the two qualifiers written before a parameter into one. A local storage qualifier adds
// nothing and lets the parameter qualifier through; const combines with an input parameter alone.
// On failure parameterType keeps the qualifier it had.
bool ParseHelper::applyParameterQualifier(TSourceLoc loc, TypeQualifier storage, TypeQualifier parameterQualifier,
                                          TType& parameterType) {
    if (storage == EvqConst) {
        if (parameterQualifier != EvqFunctionParameterIn) {
            error(loc, "qualifier not allowed with ", "const", "%s", getQualifierString(parameterQualifier));
            return true;
        }
        // This separate qualifier is what lets checkSelectedLValue refuse an assignment to the
        // parameter inside the function body.
        parameterQualifier = EvqFunctionParameterConst;
    } else if (storage != EvqLocal) {
        error(loc, "qualifier not allowed on function parameter", getQualifierString(storage), "%s", "");
        return true;
    }
    parameterType.changeQualifier(parameterQualifier);
    return false;
}

// Declares a variable without an initialiser. The name is inserted before the void test, so a void
// variable is reported but its name stays declared.
bool ParseHelper::declareVariable(TSourceLoc loc, const std::string& name, const TPublicType& type) {
    // A reserved name does not stop the declaration here, in contrast to declareArray and
    // initializeVariable. The error is marked as recovered and the variable is still inserted.
    if (checkReservedName(loc, name)) markRecovered();
    const auto variable = TVariable::create(name, TType(type), loc);
    if (!insertVariable(loc, variable)) return true;
    if (type.basicType == EbtVoid) {
        error(loc, "illegal use of type 'void'", name.c_str(), "%s", "");
        return true;
    }
    return false;
}

// A type that is not const passes at once. For a const one the answer is whatever the extension
// check returns for this extension.
bool ParseHelper::checkConstArray(TSourceLoc loc, const TPublicType& type) {
    if (type.qualifier != EvqConst) return false;
    return checkExtensionUse(loc, "GL_3DL_array_objects");
}

// A null variable asks for the declaration to be made here; otherwise the one passed in is
// initialised. The out parameter node is set just for a local or member, where an assignment must
// be executed. A const succeeds with node untouched, because its value is kept in the variable
// instead.
bool ParseHelper::initializeVariable(TSourceLoc loc, const std::string& name, const TPublicType& type,
                                     const ParseTreeTypedPtr& initializer, ParseTreeTypedPtr& node,
                                     std::shared_ptr<TVariable> variable) {
    if (!variable) {
        if (checkReservedName(loc, name)) return true;
        if (type.basicType == EbtVoid) {
            error(loc, "illegal use of type 'void'", name.c_str(), "%s", "");
            return true;
        }
        variable = TVariable::create(name, TType(type), loc);
        if (!insertVariable(loc, variable)) return true;
    }
    // A missing initialiser was reported where it went missing.
    if (!initializer) return true;

    TType& variableType = variable->getType();
    const TypeQualifier qualifier = variableType.getQualifier();
    if (qualifier == EvqConst) {
        // The variable is already in the table, so a failed const is turned into a local.
        // Otherwise makeVariableNode would replace later uses of the name with constant values
        // that were never stored.
        auto demote = [&]() {
            variableType.changeQualifier(EvqLocal);
            return true;
        };
        if (initializer->getQualifier() != EvqConst) {
            error(loc, " assigning non-constant to", "=", "'%s'", variableType.getCompleteString().c_str());
            return demote();
        }
        if (!(initializer->getType() == variableType)) {
            error(loc, " non-matching types for const initializer ", variableType.getQualifierString(), "%s", "");
            return demote();
        }
        if (const auto constant = getAsConstantUnion(initializer)) {
            const auto& values = constant->getUnionArrayPointer();
            // A single value is copied into element 0 of the array the variable already has. A
            // struct goes the other way even with one member, as does everything of more than one
            // value, and takes the initialiser's array as a whole.
            if (variableType.getObjectSize() == 1 && variableType.getBasicType() != EbtStruct) {
                const auto& own = variable->constantValues();
                if (values && !values->empty() && !own->empty()) (*own)[0] = values->front();
            } else {
                variable->setConstantValues(values);
            }
            return false;
        }
        // The initialiser can also be a const symbol that has not been replaced by its values.
        // They are then fetched from the variable now found under that name.
        if (const auto symbol = getAsSymbol(initializer)) {
            const auto found = symbolTable->find(symbol->getName());
            if (found && found->isVariable()) {
                variable->setConstantValues(std::static_pointer_cast<TVariable>(found)->constantValues());
                return false;
            }
        }
        // Reached when the initialiser is const by qualifier but is neither a constant node nor
        // the name of a variable, so there are no values to take over.
        error(loc, " cannot assign to", "=", "'%s'", variableType.getCompleteString().c_str());
        return demote();
    }
    // These variables get their value at run time, so the initialiser becomes an ordinary
    // assignment to a symbol node made for the new variable.
    if (qualifier == EvqLocal || qualifier == EvqMember) {
        const auto symbol = getAsTyped(treeBuilder().AddSymbol(variable->getUniqueId(), variable->plainName(),
                                                               variableType, loc));
        auto assignment = treeBuilder().AddAssign(EOpAssign, symbol, initializer, loc, currentDiagnostics());
        if (!assignment) {
            reportAssignmentError(loc, "=", variableType.getCompleteString(), initializer->getCompleteString());
            return true;
        }
        node = assignment;
        return false;
    }
    // Other qualifiers, such as a global parameter, end here. The variable keeps its qualifier and
    // stays declared.
    error(loc, " cannot initialize this type of qualifier ", variableType.getQualifierString(), "%s", "");
    return true;
}

// Notes that an array was indexed, so that a later declaration can check its size against the use.
// With update false the node is still registered and the texture coordinate limit still tested,
// but no maximum changes.
bool ParseHelper::setArrayMaxSize(const ParseTreeTypedPtr& symbolNode, int32_t index, bool update, TSourceLoc loc) {
    const auto symbol = getAsSymbol(symbolNode);
    // A node that is no symbol gives an empty name here, which keeps the error below printable
    // without touching a null pointer.
    const std::string name = symbol ? symbol->getName() : std::string();
    const auto found = symbol ? symbolTable->find(name) : nullptr;
    if (!found || !found->isVariable()) {
        error(loc, " undeclared identifier", name.c_str(), "%s", "");
        return true;
    }
    const auto variable = std::static_pointer_cast<TVariable>(found);
    // Registration comes before the limit test, so the node remains a follower even if the index
    // is refused. It is through this list that declareArray reaches nodes that were built earlier.
    variable->addArrayFollower(symbolNode);

    if (name == "gl_TexCoord") {
        const auto limit = symbolTable->find("gl_MaxTextureCoords");
        if (!limit || !limit->isVariable()) {
            currentDiagnostics().emplace_back(loc.id, loc.line, "gl_MaxTextureCoords not defined", kInfoError);
            return true;
        }
        const auto& values = std::static_pointer_cast<TVariable>(limit)->constantValues();
        const int32_t max = values->empty() ? 0 : values->front().getIConst();
        // The limit is a count and the index starts at 0: with a limit of 8, index 7 passes and
        // index 8 is refused.
        if (index >= max) {
            error(loc, "", "[", "gl_TexCoord can only have a max array size of up to gl_MaxTextureCoords");
            return true;
        }
    }
    if (update) {
        // The maximum only grows, and an index at the top of the int range does not wrap.
        const int32_t size = index == std::numeric_limits<int32_t>::max() ? index : index + 1;
        auto grow = [size](TType& t) {
            if (size > t.getMaxArraySize()) t.setMaxArraySize(size);
        };
        // The variable's type is raised along with those of all nodes registered so far. Index 5
        // gives size 6, and a later index 2 asks for 3 and changes nothing.
        grow(variable->getType());
        for (const auto& follower : variable->arrayFollowers()) grow(*follower->getTypePointer());
    }
    return false;
}

// Returns a node even for an unknown name or one that is no variable, so the parse can continue
// after the error.
ParseTreeTypedPtr ParseHelper::makeVariableNode(const std::shared_ptr<TSymbol>& found, const std::string& name,
                                                TSourceLoc loc) {
    std::shared_ptr<TSymbol> symbol = found;
    if (!symbol) {
        error(loc, "undeclared identifier", name.c_str(), "%s", "");
        markRecovered();
        auto substitute = TVariable::create(name, TType(EbtFloat), loc);
        symbolTable->insert(substitute);
        symbol = substitute;
    }
    if (!symbol->isVariable()) {
        error(loc, "variable expected", name.c_str(), "%s", "");
        markRecovered();
        // The parse goes on with a harmless value in the name's place.
        auto zero = createConstUnionArray(1);
        (*zero)[0].setFConst(0.0f);
        return treeBuilder().AddConstantUnion(zero, TType(EbtFloat, EvqConst), loc);
    }
    const auto variable = std::static_pointer_cast<TVariable>(symbol);
    // A const name is replaced by its stored values at once, which lets constructors over it be
    // folded. The name is lost in the process, so an attempt to assign to it is reported by
    // checkSelectedLValue without one.
    if (variable->getType().getQualifier() == EvqConst)
        return treeBuilder().AddConstantUnion(variable->constantValues(), variable->getType(), loc);
    return getAsTyped(treeBuilder().AddSymbol(variable->getUniqueId(), variable->plainName(), variable->getType(), loc));
}

// Converts the arguments one by one, gives the result its constructor operator and folds it to a
// constant where possible. Arrays go through convertConstructorArgument, which demands the exact
// element type; other types go through buildConstructor, which converts.
ParseTreeTypedPtr ParseHelper::makeBuiltInCall(const ParseTreeNodePtr& arguments, const TType& type,
                                               BasicOperator op, TSourceLoc loc) {
    if (!arguments) return nullptr;
    TType elementType = type;
    if (type.isArray()) elementType.clearArrayness();
    const auto sequence = getAsAggregate(arguments);
    // An aggregate is an argument list only while its operator is EOpNull and it has two or more
    // children. One whose operator is already set, such as a nested constructor call, is itself a
    // single argument.
    const bool single = !sequence || sequence->getOp() != EOpNull || sequence->getSequence().size() < 2;
    if (single) {
        const ParseTreeTypedPtr built = type.isArray()
                                            ? convertConstructorArgument(arguments, elementType, 1, loc, false)
                                            : buildConstructor(type, op, arguments, loc, false);
        // A result that is no aggregate, such as a plain conversion, is returned as built. A null
        // from the folding means the unfolded node has to be used.
        if (const auto aggregate = getAsAggregate(built))
            if (auto folded = foldConstantConstructor(aggregate, type)) return folded;
        return built;
    }
    auto& children = sequence->getSequence();
    for (std::size_t i = 0; i < children.size(); ++i) {
        // The last argument is true because the children need no aggregate of their own; the
        // sequence around them becomes the constructor below. Argument numbers in messages start
        // at 1, hence i + 1.
        const ParseTreeTypedPtr converted =
            type.isArray() ? convertConstructorArgument(children[i], elementType, int32_t(i + 1), loc, true)
                           : buildConstructor(type, op, children[i], loc, true);
        // A child that could not be converted stays in place, so the list has no null entries. Its
        // error was reported during the conversion.
        if (converted) children[i] = converted;
    }
    const auto aggregate = treeBuilder().SetAggregateOperator(sequence, op, loc);
    if (auto folded = foldConstantConstructor(aggregate, type)) return folded;
    return aggregate;
}

ParseTreeTypedPtr ParseHelper::foldConstantConstructor(const std::shared_ptr<ParseTreeAggregate>& aggregate,
                                                       const TType& type) {
    if (!aggregate) return nullptr;
    const bool allConstant = isConstantConstructor(aggregate);
    // The type is set before the early return on purpose of order: makeBuiltInCall hands back this
    // same aggregate when nothing is folded, and it must carry the constructed type by then.
    aggregate->setType(type);
    if (!allConstant) return nullptr;
    // The clamp keeps a negative size from turning into a huge unsigned count.
    auto values = createConstUnionArray(std::size_t(std::max(type.getObjectSize(), 0)));
    const bool single = aggregate->getSequence().size() < 2;
    // The namespace has to be written out, because the plain name would find this member and not
    // the free function. A true result means the folding failed, and the caller then keeps the
    // aggregate.
    if (Kernforge::foldConstantConstructor(aggregate, values, type, single, currentDiagnostics())) return nullptr;
    return treeBuilder().AddConstantUnion(values, type, aggregate->sourceLoc());
}

}  // namespace Qor::Kernforge
