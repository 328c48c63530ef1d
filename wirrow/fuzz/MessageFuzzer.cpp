// Fuzz target of the message reader: the bytes are fed to a keyed parser in two pieces (as a
// connection receives them), and read whole with and without keys. A read either completes,
// waits for more, or raises the numeric conversion error; it never crashes or hangs.
#include <boost/lexical_cast.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "wirrow/Message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string key = "00112233445566778899AABBCCDDEEFF";
    static const std::string vector = "FFEEDDCCBBAA99887766554433221100";
    static const std::string none;
    const std::string text(reinterpret_cast<const char*>(data), size);
    using talvo::wirrow::Message;
    using talvo::wirrow::MessageParser;

    try {
        Message m;
        MessageParser parser(key, vector);
        const char* first = text.data();
        const char* last = text.data() + text.size();
        const char* middle = first + text.size() / 2;
        for (const char* end : {middle, last}) {
            while (first != end) {
                auto [result, stop] = parser.parse(m, first, end);
                first = stop;
                if (result == MessageParser::Result::Complete) {
                    std::string plain;
                    m.writePlain(plain);
                }
            }
        }
    } catch (const boost::bad_lexical_cast&) {
    }
    for (const std::string* k : {&key, &none}) {
        try {
            Message m;
            m.read(*k, *k == key ? vector : none, text);
        } catch (const boost::bad_lexical_cast&) {
        }
    }
    return 0;
}
