// Feeds arbitrary bytes (as a peer could send them) through the UTF-8 decoder and the text
// builders: every input ends in text or "decode failed", never a crash, and text decoded
// whole encodes back to UTF-8 that decodes to the same characters.
#include "kitharbor/kelmcore/TextBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelmcore;
    if (size > 1 << 20)
        return 0;
    int32_t n = int32_t(size);
    impl::UTF16BuilderT<255> chars;
    try {
        chars.AppendBytes(data, n, util::UTF8());
    } catch (const base::KCIllegalArgument&) {
        if (chars.Length() != 0)
            std::abort();  // a failed append keeps nothing
        return 0;
    }
    impl::UTF8BuilderT<1023> bytes;
    bytes.AppendChars(chars.Chars(), chars.Length());
    impl::UTF16BuilderT<255> again;
    again.AppendBytes(reinterpret_cast<const uint8_t*>(bytes.Text()), bytes.Length(), util::UTF8());
    if (again.Length() != chars.Length() ||
        std::char_traits<char16_t>::compare(again.Chars(), chars.Chars(), size_t(chars.Length())) != 0)
        std::abort();
    return 0;
}
