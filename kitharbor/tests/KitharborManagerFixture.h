// The manager object as the tests hold it: the operations that take an extension out of a
// product or enable it again belong to their own commands; here they only record their calls.
#pragma once

#include "kitharbor/DorvKitharbor.h"

namespace kitharbor_test {

class Manager : public CDorvKitharbor {
public:
    int32_t UninstallExtension(CDorvProduct*, CDorvExtension*, bool, bool, bool, bool, bool, int32_t*, bool, int32_t,
                               bool, bool, int32_t, bool, bool*) override {
        return -1;
    }
    int32_t DisableExtension(CDorvProduct*, CDorvExtension*, bool, int32_t, bool, bool, bool, int32_t,
                             bool*) override {
        return -1;
    }
    int32_t EnableExtension(CDorvProduct*, CDorvExtension*, int32_t, bool, bool, int32_t, bool*) override {
        return -1;
    }
    // Files a host of the test's own as a usable product; the manager owns it from then on.
    void AddProduct(CDorvProduct* product) { m_products.push_back(product); }
};

}  // namespace kitharbor_test
