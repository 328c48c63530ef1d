// The commands through which the interface content changes extensions: building a package
// ("externalPackageExtension"), removing, enabling and disabling an installed extension
// ("externalRemoveExtension", "externalEnableExtension", "externalDisableExtension"),
// installing a package ("externalInstallExtension"), loading every product's extensions for
// display ("externalLoadExtension"), converting a legacy package ("externalConvertExtension")
// and setting the exit code of a command-line run ("externalQueryCommandResult"). Also the
// process's block-list query, which asks the content to read a product's "BlockExtensions.xml".
//
// Each command checks its call on the main thread (parseArguments) and works on the executor
// thread (execute). The executor puts a call's own values back on the command before execute,
// so execute reads its arguments again from them rather than trusting fields a later call may
// have overwritten.
#pragma once

#include "kitharbor/Control/FyrCommand.h"
#include "kitharbor/Control/GetBlockExtensions.h"

#include <cstdint>
#include <string>
#include <vector>

class CDorvKitharbor;
class CDorvProduct;

// The first installed product, in the manager's order, whose display name is exactly `name`;
// the products named "Stelbrand 3" and "Stelbrand 4" (in any letter case) are never chosen.
CDorvProduct* FindTargetProductByName(CDorvKitharbor* manager, const std::u16string& name);

// Values [id, installation-file path, package path, kind "ktz"/"ktp"]; replies [id, "0"] or
// [id, "1"].
class CPackageCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalPackageExtension"; }
    // Four values, each valid UTF-8; otherwise false (no reply).
    bool parseArguments() override;
    void execute() override;

protected:
    bool read(const talvo::ValueArray& values);

    std::u16string m_sourcePath;
    std::u16string m_targetPath;
    std::u16string m_packageType;
};

// Values [id, product name, (unused), installation-file name, version, time-out] and an optional
// sub-session flag; replies [id, "0", extension id, product id], [id, "1", "-1", "-1"] when the
// product or the extension is not found, [id, "2"] when the core fails. The base of the enable
// and disable commands, which share its fields and argument layout.
class CRemoveExCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalRemoveExtension"; }
    bool parseArguments() override;
    void execute() override;
    bool ChangesHost() const override { return true; }
    // [id, "0"/"1", extension id, product id] to the callback.
    virtual void SetResponse(bool ok, int32_t extId, int32_t prodId);

protected:
    // Fills the fields from `values`; `logWord` names the command in the log lines ("Remove",
    // "Enable", "Disable"); `maxCount` is the largest accepted number of values. Logs only when
    // `log` is set (parseArguments; execute reads the same values again silently).
    bool read(const talvo::ValueArray& values, const char* logWord, size_t maxCount, bool log);
    // The product and the extension the call names, or the ERROR lines and false; also false,
    // saying so with the command's closing text `closing`, while a change of that extension
    // waits for a later run.
    bool findTarget(CDorvKitharbor* manager, const char* logWord, uint32_t closing, CDorvProduct*& product,
                    class CDorvExtension*& extension);

    std::u16string m_productName;
    std::u16string m_unused;
    std::u16string m_extensionFileName;
    std::u16string m_versionText;
    int32_t m_timeout = 30;
    bool m_isSubSession = false;
    int32_t m_callerMode = 0;
    bool m_isInstallStep = false;
};

// The remove command's values plus an install-step flag (value 7) and a caller mode (value 8).
// Replies as the remove command; a core failure answers [id, "2", "1"/"0"] with the core's
// `succeeded` flag.
class CEnableExCommand : public CRemoveExCommand {
public:
    const char* GetName() const override { return "externalEnableExtension"; }
    bool parseArguments() override;
    void execute() override;
    void SetResponse(bool ok, int32_t extId, int32_t prodId) override;
};

// As the enable command; replies carry a fifth value, "1" when the operation may go on. An
// extension that is not enabled is left alone: [id, "0", "-1", "-1", "1"].
class CDisableExCommand : public CRemoveExCommand {
public:
    const char* GetName() const override { return "externalDisableExtension"; }
    bool parseArguments() override;
    void execute() override;
    void SetResponse(bool ok, int32_t extId, int32_t prodId) override { SetResponse(ok, extId, prodId, true); }
    void SetResponse(bool ok, int32_t extId, int32_t prodId, bool proceed);
};

// Values [id, product name, package path, time-out, all users, ask scope, allow disabled needs];
// replies [id, "0", product, installation-file copy, reported product entries...] or [id, "2"].
class CInstallExCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalInstallExtension"; }
    bool parseArguments() override;
    void execute() override;
    bool ChangesHost() const override { return true; }

    // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" replaced in this order, one pass each.
    static std::u16string DecodeXmlEntities(const std::u16string& text);

protected:
    bool read(const talvo::ValueArray& values, bool log);

    std::u16string m_productName;
    std::u16string m_packagePath;
    bool m_installForAllUsers = false;
    bool m_askInstallScope = false;
    int32_t m_timeout = 30;
    bool m_allowDisabledNeeds = false;
};

// Loads every product's extensions and answers [id, "0"].
class LoadExtensionCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalLoadExtension"; }
    bool parseArguments() override { return AlwaysTrue(); }
    void execute() override;
    // It writes the rows of what it finds stored.
    bool ChangesHost() const override { return true; }
    void SendLoadResult(bool ok);
};

// Values [id, source package, target package]; replies [id, "0"] or [id, "1"]. A call with
// fewer values is refused without a reply.
class CConvertCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalConvertExtension"; }
    bool parseArguments() override;
    void execute() override;

private:
    bool read(const talvo::ValueArray& values);

    std::u16string m_sourcePath;
    std::u16string m_targetPath;
};

// Values [id, code]: sets the exit code unless the code is empty or "0"; without a code the
// previous call's code is used again. Replies [id, "0", exit code].
class QueryCommandResultCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalQueryCommandResult"; }
    bool parseArguments() override;
    void execute() override;
    void SetResponse(bool ok);

private:
    std::u16string m_resultText;
};

// The process's block-list query: asks the content ("fyrParseXML") to read the file and makes
// records of three texts from its answer. Blocks the calling thread (never the main thread)
// until the content has answered.
class CGetBlockExtensionsCommand : public CFyrCommand, public CGetBlockExtensions_Impl {
public:
    const char* GetName() const override { return "fyrParseXML"; }
    const char* GetCallBackName() const override { return "externalCallBack"; }
    bool parseArguments() override { return AlwaysTrue(); }
    void execute() override {}

    void Query(const std::u16string& path, const std::u16string& queryName,
               std::vector<CDorvBlockedExtension>& entries) override;
    // The records of an answer [id, code, name, version, author, ...]: none when it holds only
    // the id or its code is "1" or "2"; values that do not fill a group are ignored.
    static void DecodeAnswer(const talvo::ValueArray& answer, std::vector<CDorvBlockedExtension>& entries);
};
