// Which operator may be applied to which operand types: a fixed table the parse-tree builder
// asks before it makes a unary, binary or assignment node. Answers yes or no only.
#pragma once

#include <cstdint>
#include <string>

#include "framework/kernforge/common/TType.h"

namespace Qor::Kernforge {

// Built once by the library initialisation, destroyed by its termination. A lookup while the
// table does not exist raises InternalException naming the missing set.
void initializeLegalOperations();
void terminateLegalOperations();

bool isLegalUnaryOperation(int32_t op, const TType& operand);
bool isLegalBinaryOperation(int32_t op, const TType& left, const TType& right);

// The key text of a type: "image3", "float_array", "float3x3", "int", "bool4", ...
std::string legalOperationTypeName(const TType& type);

// Decimal text, minus sign for negative values.
std::string intToString(int32_t value);

}  // namespace Qor::Kernforge
