// One named value of a kernel as the kernel analysis sees it: a parameter, dependent, input
// image, output, vertex attribute, interpolated value, intrinsic global, function parameter or
// local variable. The kernel data owns these records (shared, made with makeShared); function
// records refer to them weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/glintwork/GlintworkType.h"

namespace Qor::Kernforge {

class ParameterData {
public:
    // How an image is sampled. The function analysis sets it on the record itself, so every
    // function and the kernel see the same value.
    enum SamplerType : int32_t {
        NotSampled = 0,
        Sample = 1,
        SampleLinear = 2,
        SampleNearest = 3,
    };

    ParameterData(std::string name, std::string aliasedName, GlintworkType type, int32_t id,
                  TypeQualifier qualifier);
    ParameterData(std::string name, std::string aliasedName, GlintworkType type, int32_t id,
                  TypeQualifier qualifier, SamplerType samplerType);
    ParameterData(const ParameterData&) = default;
    ParameterData& operator=(const ParameterData&) = default;
    ~ParameterData() = default;

    const std::string& name() const { return name_; }
    // A second name: empty when the kernel data made the record; the function analysis sets the
    // name under which a function uses a global image or output.
    const std::string& aliasedName() const { return aliasedName_; }
    GlintworkType type() const { return type_; }
    TypeQualifier qualifier() const { return qualifier_; }
    int32_t id() const { return id_; }
    SamplerType samplerType() const { return samplerType_; }

    void setAliasedName(const std::string& aliasedName) { aliasedName_ = aliasedName; }
    void setSamplerType(SamplerType samplerType) { samplerType_ = samplerType; }

    // Orders shared records by name (byte-wise); both must be present ("pThing1 && pThing2").
    struct NameLess {
        bool operator()(const std::shared_ptr<ParameterData>& a,
                        const std::shared_ptr<ParameterData>& b) const;
    };

private:
    std::string name_;
    std::string aliasedName_;
    GlintworkType type_;
    TypeQualifier qualifier_;
    int32_t id_;
    SamplerType samplerType_;
};

// name[ a.k.a. "alias"]  type  qualifier — no end of line.
std::ostream& operator<<(std::ostream& os, const ParameterData& parameter);

}  // namespace Qor::Kernforge
