/*
 * Construction, ordering by name and printing of the kernel's named values.
 */
#include "framework/kernforge/backend_utils/ParameterData.h"

#include <utility>

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

// Without a sampler type the record starts as NotSampled, until setSamplerType changes it.
ParameterData::ParameterData(std::string name, std::string aliasedName, GlintworkType type,
                             int32_t id, TypeQualifier qualifier)
    : ParameterData(std::move(name), std::move(aliasedName), type, id, qualifier, NotSampled) {}

ParameterData::ParameterData(std::string name, std::string aliasedName, GlintworkType type,
                             int32_t id, TypeQualifier qualifier, SamplerType samplerType)
    : name_(std::move(name)),
      aliasedName_(std::move(aliasedName)),
      type_(type),
      qualifier_(qualifier),
      id_(id),
      samplerType_(samplerType) {}

// Only the name counts: two records with equal names but different ids are equivalent here, so a
// std::set with this order keeps just the first one inserted.
bool ParameterData::NameLess::operator()(const std::shared_ptr<ParameterData>& pThing1,
                                         const std::shared_ptr<ParameterData>& pThing2) const {
    QOR_ASSERT(pThing1 && pThing2);
    return pThing1->name() < pThing2->name();
}

// With name "a" and alias "b" the line starts with a a.k.a. "b"; with an empty alias that part is
// dropped.
std::ostream& operator<<(std::ostream& os, const ParameterData& parameter) {
    os << parameter.name();
    if (!parameter.aliasedName().empty()) os << " a.k.a. \"" << parameter.aliasedName() << '"';
    return os << "  " << parameter.type() << "  " << parameter.qualifier();
}

}  // namespace Qor::Kernforge
