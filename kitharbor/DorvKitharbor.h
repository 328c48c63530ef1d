// The installer core, as far as the extension model's install steps reach it: taking an
// installed extension out of a product (removal or disable), enabling it again, and handing an
// extension back to a product's list of installed extensions. The manager object implements
// these; tests supply a core of their own.
#pragma once

#include <cstdint>

class CDorvExtension;
class CDorvProduct;

class CDorvKitharbor {
public:
    virtual ~CDorvKitharbor() = default;

    // Takes `extension` out of `product`: removes it (`remove` true) or disables it. 0 on success.
    virtual int32_t UninstallExtension(CDorvProduct* product, CDorvExtension* extension, bool reloadHost,
                                       bool inBatch, bool finishSteps, bool remove, bool removeStoreFiles,
                                       int32_t* restartNeeded, bool showProgress, int32_t waitSeconds,
                                       bool notifyHost, bool isSubSession, int32_t callerMode, bool isInstallStep,
                                       bool* proceed) = 0;
    // 0 on success.
    virtual int32_t DisableExtension(CDorvProduct* product, CDorvExtension* extension, bool showProgress,
                                     int32_t timeout, bool notifyHost, bool isSubSession, bool isInstallStep,
                                     int32_t callerMode, bool* proceed) = 0;
    // 0 on success.
    virtual int32_t EnableExtension(CDorvProduct* product, CDorvExtension* extension, int32_t timeout,
                                    bool isSubSession, bool isInstallStep, int32_t callerMode, bool* succeeded) = 0;
    // Appends `extension` to the product's list of installed extensions, which owns it from then
    // on; a product with an id writes it into the extension.
    virtual void AddInstalledExtension(CDorvProduct* product, CDorvExtension* extension) = 0;
};
