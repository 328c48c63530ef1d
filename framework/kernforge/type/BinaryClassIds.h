// Class ids of the binary object graph: every persisted class names itself by one of these.
// The IR classes take 1 to 39 and the type classes 50 to 60, each group in alphabetical order;
// 0 marks a reference to an object met before.
#pragma once

#include <cstdint>

namespace Qor::Kernforge {

// Holds the numbers that open each object in the binary graph: a type's binaryClassId returns its
// constant from here, and ObjectGraphWriter puts it ahead of the object id. The field written is
// the id less the smallest class id of the same graph, so a graph with just ids 50 and 51 and no
// references stores 0 and 1, with base 50 in the header. Values have to stay distinct and fixed,
// since a renumbered class would no longer match graphs already written.
struct BinaryClassIds {
    // Has to equal the literal 0 that encodingOf adds to the class ids when a graph has
    // references; with another value the width and base might not cover it.
    static constexpr int32_t OBJECT_REF = 0;
    static constexpr int32_t ARGUMENT = 1;
    static constexpr int32_t ATOMIC_VALUE = 2;
    static constexpr int32_t BASIC_BLOCK = 3;
    static constexpr int32_t BASIC_BLOCK_VALUE = 4;
    static constexpr int32_t BLOCK = 5;
    static constexpr int32_t BOOL_RANGE = 6;
    static constexpr int32_t BOOL_VECTOR_RANGE = 7;
    static constexpr int32_t CONSTANT_ATOMIC_VALUE = 8;
    static constexpr int32_t CONSTANT_MATRIX_VALUE = 9;
    static constexpr int32_t CONSTANT_STRING_VALUE = 10;
    static constexpr int32_t CONSTANT_VALUE = 11;
    static constexpr int32_t CONSTANT_VECTOR_VALUE = 12;
    static constexpr int32_t DEAD_VALUE = 13;
    static constexpr int32_t FLOAT_MATRIX_RANGE = 14;
    static constexpr int32_t FLOAT_RANGE = 15;
    static constexpr int32_t FLOAT_VECTOR_RANGE = 16;
    static constexpr int32_t FUNCTION = 17;
    static constexpr int32_t FUNCTION_DECLARATION = 18;
    static constexpr int32_t FUNCTION_POINTER_VALUE = 19;
    static constexpr int32_t IDENTIFIER = 20;
    static constexpr int32_t IF_BLOCK = 21;
    static constexpr int32_t INSTRUCTION = 22;
    static constexpr int32_t INT_RANGE = 23;
    static constexpr int32_t INT_VECTOR_RANGE = 24;
    static constexpr int32_t LOOP_BLOCK = 25;
    static constexpr int32_t MATRIX_VALUE = 26;
    static constexpr int32_t METADATA_ENTRY = 27;
    static constexpr int32_t MODULE = 28;
    static constexpr int32_t MULTI_BLOCK = 29;
    static constexpr int32_t PHI_EDGE = 30;
    static constexpr int32_t PHI_FUNCTION = 31;
    static constexpr int32_t RANGE = 32;
    static constexpr int32_t SELECTION_BLOCK = 33;
    static constexpr int32_t TYPE_VALUE = 34;
    static constexpr int32_t UNRESOLVED_VALUE = 35;
    static constexpr int32_t UNSET_RANGE = 36;
    static constexpr int32_t VALUE = 37;
    static constexpr int32_t VARIABLE_VALUE = 38;
    static constexpr int32_t VECTOR_VALUE = 39;
    // 40 to 49 are not used.
    static constexpr int32_t ARRAY_TYPE = 50;
    static constexpr int32_t ATOMIC_TYPE = 51;
    static constexpr int32_t IMAGE_REF_TYPE = 52;
    static constexpr int32_t IMAGE_TYPE = 53;
    static constexpr int32_t MATRIX_TYPE = 54;
    static constexpr int32_t REGION_TYPE = 55;
    static constexpr int32_t STRING_TYPE = 56;
    static constexpr int32_t STRUCT_TYPE = 57;
    static constexpr int32_t TYPE = 58;
    static constexpr int32_t VECTOR_TYPE = 59;
    // The highest id: with OBJECT_REF in the same graph the span is 61, so a class id field takes
    // one byte. Two bytes would start at a span of 256.
    static constexpr int32_t VOID_TYPE = 60;
};

}  // namespace Qor::Kernforge
