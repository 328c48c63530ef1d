// The file-operation daemon's request handling: one call name and its parameter map in, the
// result map out.
#pragma once

#include "kitharbor/kelmcore/Values.h"

#include <string>

namespace filemule {

// Carries out the named file operation. Answers the "results" boolean; an unknown call name
// throws kelmcore::base::KCIllegalArgument.
bool Perform(const std::string& call, const kelmcore::data::IKCMap* params);

}  // namespace filemule
