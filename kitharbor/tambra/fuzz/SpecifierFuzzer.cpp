// Fuzz target of the specifier parser: any text gives a lower-case specifier (or the empty
// one for 256 characters and more) whose parts rebuild to a text with the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kitharbor/tambra/Specifier.h"

using Specifier = Tambra::CorvaneTalk::Specifier;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    const Specifier s(text.c_str(), false);
    if (text.size() >= 256 ? !s.empty() : s.length() != text.size()) std::abort();
    const Specifier::Parts parts = Specifier::split(s.view());
    const Specifier::Parts again = Specifier::split(Specifier::join(parts).view());
    if (!(again.name == parts.name) || !(again.instance == parts.instance) || !(again.version == parts.version) ||
        !(again.locale == parts.locale) || !(again.channel == parts.channel))
        std::abort();
    Specifier changed(s);
    changed.setInstance("2");
    changed.setChannel("thread");
    if (!(changed.getInstance() == "2") || !(changed.getChannel() == "thread")) std::abort();
    return 0;
}
