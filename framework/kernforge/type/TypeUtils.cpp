#include "framework/kernforge/type/TypeUtils.h"

#include <limits>

#include "framework/kernforge/backend_utils/BackEndTypeUtils.h"
#include "framework/kernforge/backend_utils/ParameterData.h"
#include "framework/kernforge/type/ArrayType.h"
#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/RegionType.h"
#include "framework/kernforge/type/VectorType.h"
#include "framework/kernforge/type/VoidType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::TypeUtils {

namespace {

std::shared_ptr<Type> basicIrType(int32_t code) {
    using G = GlintworkType;
    switch (code) {
    case G::Bool: return AtomicType::create(AtomicType::Bool);
    case G::Int: return AtomicType::create(AtomicType::Int);
    case G::Float: return AtomicType::create(AtomicType::Float);
    case G::Bool2: case G::Bool3: case G::Bool4:
        return VectorType::create(AtomicType::Bool, std::size_t(code - G::Bool2 + 2));
    case G::Int2: case G::Int3: case G::Int4:
        return VectorType::create(AtomicType::Int, std::size_t(code - G::Int2 + 2));
    case G::Float2: case G::Float3: case G::Float4:
        return VectorType::create(AtomicType::Float, std::size_t(code - G::Float2 + 2));
    case G::Float2x2: case G::Float3x3: case G::Float4x4: {
        const std::size_t n = std::size_t(code - G::Float2x2 + 2);
        return MatrixType::create(n, n);
    }
    case G::Image1: case G::Image2: case G::Image3: case G::Image4:
        return ImageType::create(std::size_t(code - G::Image1 + 1));
    case G::Region: return RegionType::create();
    case kSampleOptionBasicType: return AtomicType::create(AtomicType::SampleOption);
    case G::Void: return VoidType::create();
    default: QOR_THROW("false");  // "unknown" and codes outside the table
    }
}

// The GlintworkType scalar code of an atomic kind; the sample option has none.
GlintworkType::BasicType scalarCode(const AtomicType& atomic) {
    switch (atomic.primitiveType()) {
    case AtomicType::Bool: return GlintworkType::Bool;
    case AtomicType::Float: return GlintworkType::Float;
    case AtomicType::Int: return GlintworkType::Int;
    default: QOR_THROW("Primitive type enum corruption suspected");
    }
}

}  // namespace

std::shared_ptr<Type> getType(const GlintworkType& type) {
    std::shared_ptr<Type> irType = basicIrType(type.basicType());
    if (!type.isArray()) return irType;
    // A negative size would turn into an enormous count.
    QOR_CHECK(type.arraySize() >= 0, "arraySize >= 0");
    return ArrayType::create(irType, static_cast<std::size_t>(type.arraySize()));
}

std::shared_ptr<Type> getType(const TType& type) {
    return getType(BackEndTypeUtils::getGlintworkType(type));
}

std::shared_ptr<Type> getParameterType(const ParameterData& parameter) {
    std::shared_ptr<Type> pRawType = getType(parameter.type());
    QOR_ASSERT(pRawType);
    return pRawType;
}

GlintworkType getFrontEndType(std::shared_ptr<Type> type) {
    QOR_CHECK(type != nullptr, "Untranslatable type encountered");
    if (const auto* image = dynamic_cast<const ImageType*>(type.get())) {
        const std::size_t n = image->channelCount();
        QOR_CHECK(n >= 1 && n <= 4, "Untranslatable type encountered");
        return GlintworkType::BasicType(GlintworkType::Image1 + int32_t(n) - 1);
    }
    if (const auto* atomic = dynamic_cast<const AtomicType*>(type.get())) return scalarCode(*atomic);
    if (const auto* vector = dynamic_cast<const VectorType*>(type.get())) {
        const GlintworkType::BasicType scalar = scalarCode(*vector->elementType());
        // Dimensions beyond 4 (however large) are refused by getVectorType.
        const std::size_t dim = vector->vectorDim();
        return GlintworkType::getVectorType(scalar, dim > 4 ? 5 : int32_t(dim));
    }
    QOR_THROW("Untranslatable type encountered");
}

std::shared_ptr<Type> getPixelType(std::shared_ptr<ImageType> imageType) {
    QOR_CHECK(imageType != nullptr, "pImageType");
    if (imageType->channelCount() == 1) return AtomicType::create(AtomicType::Float);
    return VectorType::create(AtomicType::Float, imageType->channelCount());
}

std::shared_ptr<ImageType> getImageType(std::shared_ptr<Type> pixelType) {
    QOR_CHECK(pixelType != nullptr, "pPixelType");
    if (pixelType->isVector()) {
        const auto pPixelVectorType = std::dynamic_pointer_cast<VectorType>(pixelType);
        QOR_CHECK(pPixelVectorType && pPixelVectorType->elementType()->isAtomicFloat(),
                  "pPixelVectorType && pPixelVectorType->elementType()->isAtomicFloat()");
        return ImageType::create(pPixelVectorType->vectorDim());
    }
    if (pixelType->isAtomicFloat()) return ImageType::create(1);
    return nullptr;
}

}  // namespace Qor::Kernforge::TypeUtils
