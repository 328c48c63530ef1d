#include "kitharbor/zrfc/DorvOS.h"

void CDorvOS::SplitString(const std::u16string& source, const char16_t* separator,
                          CDorvStringVector& pieces) {
    const std::u16string sep = separator ? separator : u"";
    if (sep.empty()) {
        // Finding an empty separator would never advance.
        if (!source.empty())
            pieces.Add(source);
        return;
    }
    size_t p = 0;
    for (;;) {
        const size_t i = source.find(sep, p);
        if (i == std::u16string::npos)
            break;
        pieces.Add(source.substr(p, i - p));
        p = i + sep.size();
    }
    if (p < source.size())
        pieces.Add(source.substr(p));
}

void CDorvOS::AppendAnsiChars(const char* text, std::u16string& out) {
    if (text == nullptr)
        return;
    for (const char* p = text; *p != 0; ++p)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
}
