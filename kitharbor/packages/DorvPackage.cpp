/*
 * Holds what both package kinds share: path fields limited in length, and the mapping between kind
 * numbers, kind names and classes.
 */
#include "kitharbor/packages/DorvPackage.h"

#include "kitharbor/packages/DorvKtpPackage.h"
#include "kitharbor/packages/DorvKtzPackage.h"

#include <cstring>

void CDorvPackage::SetLimited(std::u16string& field, const char16_t* text) {
    field.clear();
    if (!text)
        return;
    std::u16string value(text);
    // A longer text leaves the field empty instead of cutting it: 260 characters are stored, 261
    // are not.
    if (value.size() <= kMaxPath)
        field = value;
}

void CDorvPackage::GetPackagePath(char16_t* buffer) const {
    if (!buffer)
        return;
    std::memcpy(buffer, m_packagePath.c_str(), (m_packagePath.size() + 1) * sizeof(char16_t));
}

int CDorvPackage::GetPackageType(const char16_t* kind) {
    if (!kind)
        return 0;
    const CDorvString text(kind);
    // With the length fixed at three, a match at 0 covers the whole text.
    if (text.size() == 3 && text.FindNoCase(u"ktp") == 0)
        return 2;
    if (text.size() == 3 && text.FindNoCase(u"ktz") == 0)
        return 1;
    return 0;
}

const char16_t* CDorvPackage::GetPackageTypeName(int kind) {
    return kind == 1 ? u"ktz" : kind == 2 ? u"ktp" : u"unk";
}

CDorvPackage* CDorvPackage::CreatePackage(int kind, const char16_t* packagePath) {
    if (kind == 1)
        return new CDorvKtzPackage(packagePath);
    return new CDorvKtpPackage(packagePath);
}
