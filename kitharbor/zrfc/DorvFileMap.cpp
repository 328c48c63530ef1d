#include "kitharbor/zrfc/DorvFileMap.h"

#include "kitharbor/zrfc/DorvString.h"

#include <cstring>

FourCharCode FourCharCodeFromText(const char16_t* text) {
    FourCharCode code{};
    if (text == nullptr)
        return code;
    // One byte per character; the field holds four, so a longer text is cut to its first four
    // instead of writing past the field.
    uint8_t bytes[4];
    size_t n = 0;
    for (const char16_t* p = text; *p != 0 && n < 4; ++p)
        bytes[n++] = *p < 0x80 ? static_cast<uint8_t>(*p) : static_cast<uint8_t>('?');
    std::memcpy(code.data() + (4 - n), bytes, n);
    return code;
}

CDorvXmlObject* CDorvFileMapEntry::Clone() const { return new CDorvFileMapEntry(*this); }

CDorvXmlObject* CDorvFileMap::Clone() const {
    auto* copy = new CDorvFileMap();
    copy->CopyFrom(*this);
    copy->SetDeclaration(GetDeclaration());
    copy->SetEncoding(GetEncoding());
    return copy;
}

int CDorvFileMap::Load(const char16_t* path) {
    CDorvFileMapXMLParser parser(this);
    return parser.ParseFile(path, false);
}

bool CDorvFileMap::FindMapping(const std::u16string& extension, uint8_t (&creator)[4],
                               uint8_t (&type)[4]) const {
    const std::u16string wanted = DorvLowerCase(extension);
    for (const CDorvXmlObject* child : m_children) {
        const auto* entry = dynamic_cast<const CDorvFileMapEntry*>(child);
        if (entry == nullptr || DorvLowerCase(entry->GetExtension()) != wanted)
            continue;
        std::memcpy(creator, entry->GetCreator().data(), 4);
        std::memcpy(type, entry->GetType().data(), 4);
        return true;
    }
    return false;
}

void CDorvFileMapXMLParser::OnStartElement(const char16_t* name, const char16_t** attributes) {
    if (m_map == nullptr || name == nullptr || DorvLowerCase(name) != u"mapping")
        return;
    auto* entry = new CDorvFileMapEntry();
    for (const char16_t* attribute = BeginAttributes(attributes); attribute != nullptr;
         attribute = NextAttributeToken()) {
        const std::u16string key = DorvLowerCase(attribute);
        if (key == u"ext") {
            const char16_t* value = NextAttributeValue();
            entry->SetExtension(value ? value : u"");
        } else if (key == u"creator") {
            entry->SetCreator(NextAttributeValue());
        } else if (key == u"type") {
            entry->SetType(NextAttributeValue());
        } else {
            NextAttributeToken();  // the value of an attribute nobody reads
        }
    }
    m_map->AddChild(entry);
}
