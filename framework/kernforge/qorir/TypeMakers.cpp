/*
 * Builds the fixed IR types by passing constant kinds and sizes to the create functions of the
 * type classes. Vectors share one helper, while the other makers call their type class directly.
 */
#include "framework/kernforge/qorir/TypeMakers.h"

#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/ImageRefType.h"
#include "framework/kernforge/type/ImageType.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/RegionType.h"
#include "framework/kernforge/type/VectorType.h"
#include "framework/kernforge/type/VoidType.h"

namespace Qor::Kernforge {

namespace {
// The element type is created anew for each vector, so two vectors do not share one through this
// helper. For example, makeFloat3Type passes Float and 3 and gets a vector of three Float
// elements.
std::shared_ptr<Type> vectorOf(AtomicType::PrimitiveType kind, std::size_t size) {
    return VectorType::create(AtomicType::create(kind), size);
}
}  // namespace

// Scalars are plain atomic types and do not go through vectorOf.
std::shared_ptr<Type> makeBoolType() { return AtomicType::create(AtomicType::Bool); }
std::shared_ptr<Type> makeFloatType() { return AtomicType::create(AtomicType::Float); }
std::shared_ptr<Type> makeIntType() { return AtomicType::create(AtomicType::Int); }
std::shared_ptr<Type> makeSampleOptionType() { return AtomicType::create(AtomicType::SampleOption); }
std::shared_ptr<Type> makeBool2Type() { return vectorOf(AtomicType::Bool, 2); }
std::shared_ptr<Type> makeBool3Type() { return vectorOf(AtomicType::Bool, 3); }
std::shared_ptr<Type> makeBool4Type() { return vectorOf(AtomicType::Bool, 4); }
std::shared_ptr<Type> makeFloat2Type() { return vectorOf(AtomicType::Float, 2); }
std::shared_ptr<Type> makeFloat3Type() { return vectorOf(AtomicType::Float, 3); }
std::shared_ptr<Type> makeFloat4Type() { return vectorOf(AtomicType::Float, 4); }
std::shared_ptr<Type> makeInt2Type() { return vectorOf(AtomicType::Int, 2); }
std::shared_ptr<Type> makeInt3Type() { return vectorOf(AtomicType::Int, 3); }
std::shared_ptr<Type> makeInt4Type() { return vectorOf(AtomicType::Int, 4); }
// Only the two dimensions are passed; the element kind in the maker's name is not an argument and
// is left to MatrixType.
std::shared_ptr<Type> makeFloat2x2Type() { return MatrixType::create(2, 2); }
std::shared_ptr<Type> makeFloat3x3Type() { return MatrixType::create(3, 3); }
std::shared_ptr<Type> makeFloat4x4Type() { return MatrixType::create(4, 4); }
// The digit in the name is the argument handed to ImageType. It starts at 1, whereas the vector
// makers start at 2.
std::shared_ptr<Type> makeImage1Type() { return ImageType::create(1); }
std::shared_ptr<Type> makeImage2Type() { return ImageType::create(2); }
std::shared_ptr<Type> makeImage3Type() { return ImageType::create(3); }
std::shared_ptr<Type> makeImage4Type() { return ImageType::create(4); }
std::shared_ptr<Type> makeImageRefType() { return ImageRefType::create(); }
std::shared_ptr<Type> makeRegionType() { return RegionType::create(); }
std::shared_ptr<Type> makeVoidType() { return VoidType::create(); }

}  // namespace Qor::Kernforge
