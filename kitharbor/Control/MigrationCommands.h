// The migration command ("externalMigratePreferredExtension"), which installs the packages found
// in the host products' preferred folders, and the operation notice
// ("fyrNotifyOperationBeginOrEnd"), through which the interface content tells the installer
// which kind of operation it begins or ends.
#pragma once

#include "kitharbor/Control/FyrCommand.h"

#include <string>

class MigratePreferredExtensionCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalMigratePreferredExtension"; }
    bool parseArguments() override { return AlwaysTrue(); }
    // Runs the migration and answers "0" whatever it did.
    void execute() override;
    bool ChangesHost() const override { return true; }
};

// Values [request id, operation name, begin flag, option flag]; the flags are true only as
// exactly "1". No reply.
class CNotifyOperationBeginOrEnd : public CFyrCommand {
public:
    const char* GetName() const override { return "fyrNotifyOperationBeginOrEnd"; }
    bool parseArguments() override;
    void execute() override;

private:
    std::u16string m_operationName;
    bool m_begin = false;
    bool m_option = false;
};
