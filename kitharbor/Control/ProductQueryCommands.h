// The interface content's questions about the host products and the installer's own folders:
// "externalGetSupportedProducts", "externalGetLastVersionPointProducts" and
// "externalGetKhbConfigPath". None takes arguments or changes anything; each answers with one
// reply list [request id, "0", values...] of UTF-8 texts.
#pragma once

#include "kitharbor/Control/FyrCommand.h"

#include <string>

class CGetProductsCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalGetSupportedProducts"; }
    bool parseArguments() override { return AlwaysTrue(); }
    // 21 values per usable installed host, ["1", problem] per host with a configuration problem
    // or a missing folder.
    void execute() override;
    static void AddParameter(talvo::ValueArray& reply, const std::u16string& text);
};

class GetLastVersionProductsCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalGetLastVersionPointProducts"; }
    bool parseArguments() override { return AlwaysTrue(); }
    // Six values per host of the previous suite that has a machine store folder.
    void execute() override;
    static void AddParameter(talvo::ValueArray& reply, const std::u16string& text);
    // The database id of the current host of that product name, or -1.
    static int32_t FindCurrentProductId(const std::u16string& productName);
};

class CGetKhbConfigPath : public CFyrCommand {
public:
    const char* GetName() const override { return "externalGetKhbConfigPath"; }
    bool parseArguments() override { return AlwaysTrue(); }
    // The installer's store folders, version, the previous version's configuration folder, the
    // shared data folders of this and the previous version, and the program-files folder.
    void execute() override;
};
