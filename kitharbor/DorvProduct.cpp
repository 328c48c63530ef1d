#include "kitharbor/DorvProduct.h"

#include "kitharbor/zrfc/DorvString.h"

bool CDorvProduct::MatchesProduct(const std::u16string& name, const std::u16string& minimum,
                                  const std::u16string& maximum, int32_t bit) const {
    std::u16string own;
    GetProductName(own);
    if (DorvLowerCase(own) != DorvLowerCase(name))
        return false;
    CDorvVersionNumber version;
    GetVersion(version);
    const bool minimumOk = minimum.empty() || version >= CDorvVersionNumber(minimum);
    const bool maximumOk = maximum.empty() || version <= CDorvVersionNumber(maximum);
    return minimumOk && maximumOk && (bit == 0 || m_bit == 0 || bit == m_bit);
}
