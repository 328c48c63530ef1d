// An element of the installation file with its own properties, kept in document order with
// the values as the file held them (after the reader's rewrites) and written back raw; the
// language ("xml:lang") comes last. Positioned items keep a position (1 before, 2 after, 3
// prepend to, 4 append to) and its reference id, written under the position's own attribute.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// An element of the installation file with its own properties.
class CDorvKtiElement : public CDorvXmlObject {
public:
    explicit CDorvKtiElement(const char16_t* elementName) : m_elementName(elementName) {}
    explicit CDorvKtiElement(const std::u16string& elementName) : m_elementName(elementName) {}
    CDorvKtiElement(const CDorvKtiElement&) = default;
    void GetName(std::u16string& out) const override { out = m_elementName; }
    void Write(int level, std::u16string& out) const override;

    // Sets (or replaces) a property; a new one goes after those already set.
    void SetProperty(const std::u16string& name, const std::u16string& value);
    bool GetProperty(const std::u16string& name, std::u16string& value) const;
    // The property's value, empty when it is not set.
    std::u16string Property(const std::u16string& name) const;
    void RemoveProperty(const std::u16string& name);
    const std::vector<std::pair<std::u16string, std::u16string>>& Properties() const { return m_properties; }

    int32_t GetPosition() const { return m_position; }
    const std::u16string& GetReferenceId() const { return m_referenceId; }
    void SetPosition(int32_t position, const std::u16string& referenceId) {
        m_position = position;
        m_referenceId = referenceId;
    }
    const std::u16string& GetLanguage() const { return m_language; }
    void SetLanguage(const std::u16string& language) { m_language = language; }
    // True when either language is empty, else when both are equal without letter case.
    bool AppliesTo(const std::u16string& language) const override;

protected:
    // The attribute text after the element name: position, properties, language.
    void WriteKtiAttributes(std::u16string& out) const;
    void SetStoredElementName(const std::u16string& name) { m_elementName = name; }

private:
    std::u16string m_elementName;
    std::vector<std::pair<std::u16string, std::u16string>> m_properties;
    int32_t m_position = 0;
    std::u16string m_referenceId;
    std::u16string m_language;
};
