#include "outside/talvo_linguistic/LM_UniString.h"

#include "outside/talvo_linguistic/Utf.h"

namespace sorrel {

std::ostream& operator<<(std::ostream& out, const LM_UniString& text) {
    return out << *detail::ToUtf8(text.Text(), true);
}

}  // namespace sorrel
