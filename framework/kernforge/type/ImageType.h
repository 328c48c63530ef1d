// Input images of a given channel count.
#pragma once

#include <cstddef>

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

// Describes an input image by its channel count alone, which decides equality, printed text and
// persisted data. New objects come from create, which checks the count before it calls the
// protected constructor.
class ImageType : public Type {
public:
    // A channel count of 0 is refused ("channelCount must be > 0").
    static std::shared_ptr<ImageType> create(std::size_t channelCount);

    ImageType(const ImageType&) = default;
    ImageType& operator=(const ImageType&) = default;
    ~ImageType() override = default;

    std::size_t channelCount() const { return channelCount_; }

    int32_t binaryClassId() const override;
    bool isImage() const override { return true; }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    // Does no check of its own, so a derived class that calls it has to pass a count above 0.
    explicit ImageType(std::size_t channelCount) : channelCount_(channelCount) {}
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    uint64_t channelCount_;
};

}  // namespace Qor::Kernforge
