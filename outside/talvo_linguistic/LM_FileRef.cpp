#include "outside/talvo_linguistic/LM_FileRef.h"

#include <stdexcept>

#include "outside/talvo_linguistic/Utf.h"

namespace sorrel {

LM_FileSpec::LM_FileSpec(const std::u16string& path) {
    if (path.empty()) throw std::invalid_argument("LM_FileSpec: the path is empty");
    if (path.find(u'\0') != std::u16string::npos) throw std::invalid_argument("LM_FileSpec: the path holds a zero character");
    const auto utf8 = detail::ToUtf8(path);
    if (!utf8) throw std::invalid_argument("LM_FileSpec: the path is not valid Unicode");
    path_ = *utf8;
}

LM_FileSpec::~LM_FileSpec() = default;

}  // namespace sorrel
