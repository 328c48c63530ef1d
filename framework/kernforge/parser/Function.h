// The front end's function symbol: the symbol-table entry of a built-in or user function, and
// the record of a call or constructor while its arguments are parsed. A function is keyed by
// its mangled name (name, "(" and one type code per parameter), so overloads are distinct and a
// call finds its function by the argument types alone.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/parser/Symbol.h"

namespace Qor::Kernforge {

class TSymbolTable;

// One parameter: its name (may be empty) and its type.
struct TParameter {
    std::string name;
    std::shared_ptr<TType> type;
};

// What kind of kernel function a definition is; the definition node's operator follows it.
enum FunctionSpecialKind : int32_t {
    kFunctionOrdinary = 0,
    kFunctionEvaluatePixel = 1,
    kFunctionEvaluateFragment = 2,
    kFunctionEvaluateVertex = 3,
    kFunctionMaterialEvaluateVertex = 4,
    kFunctionNeeded = 5,
    kFunctionChanged = 6,
    kFunctionGenerated = 7,
    kFunctionEvaluateDependents = 8,
};

class TFunction : public TSymbol {
public:
    // No parameters, mangled suffix "(", not defined, ordinary kind.
    static std::shared_ptr<TFunction> create(const std::string& name, const TType& returnType,
                                             BasicOperator op = EOpNull);

    TFunction(const std::string& name, const TType& returnType, BasicOperator op)
        : TSymbol(name), returnType_(returnType), op_(op) {}

    // The mangled name: the name followed by the mangled suffix.
    std::string getName() const override { return plainName() + mangledSuffix_; }
    std::string getMangledName() const { return getName(); }
    bool isFunction() const override { return true; }
    // "name: <return basic type> <mangled name>\n".
    void dump(std::ostream& os) const override;
    void print(std::ostream& os) const { dump(os); }
    // A deep copy: parameter types and return type are copied, not shared.
    std::shared_ptr<TSymbol> clone() const override;
    void relateToOperator(int32_t op) override { op_ = BasicOperator(op); }

    // Appends the parameter and its type's mangled text to the mangled suffix.
    void addParameter(const TParameter& parameter);
    void addParameter(const std::string& name, std::shared_ptr<TType> type) { addParameter(TParameter{name, std::move(type)}); }
    std::size_t getParamCount() const { return parameters_.size(); }
    const TParameter& getParam(std::size_t i) const { return parameters_.at(i); }
    const std::vector<TParameter>& parameters() const { return parameters_; }

    const TType& getReturnType() const { return returnType_; }
    TType& getReturnType() { return returnType_; }
    const std::string& mangledSuffix() const { return mangledSuffix_; }
    BasicOperator getBuiltInOp() const { return op_; }
    bool isDefined() const { return defined_; }
    void setDefined() { defined_ = true; }
    int32_t specialKind() const { return specialKind_; }
    void setSpecialKind(int32_t kind) { specialKind_ = kind; }

private:
    std::vector<TParameter> parameters_;
    TType returnType_;
    std::string mangledSuffix_ = "(";
    BasicOperator op_ = EOpNull;
    bool defined_ = false;
    int32_t specialKind_ = kFunctionOrdinary;
};

// Each symbol as its dump writes it, followed by "\n".
std::ostream& operator<<(std::ostream& os, const std::vector<std::shared_ptr<TSymbol>>& symbols);

// Inserts every symbol into the table's innermost level, in list order; a name already present
// there is not replaced.
void insertSymbols(const std::vector<std::shared_ptr<TSymbol>>& symbols, TSymbolTable& table);

}  // namespace Qor::Kernforge
