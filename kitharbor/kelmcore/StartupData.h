// Process-wide start-up data of the installer: the key literals of the daemon requests, the
// application folder and program path, and the global token table.
#pragma once

#include "kitharbor/kelmcore/Values.h"
#include "kitharbor/zrfc/DorvXml.h"

#include <string>

// Parameter keys of the file-operation requests, made once as literals.
struct FileOpKeys {
    kelmcore::data::IKCString* srcPath;
    kelmcore::data::IKCString* destPath;
    kelmcore::data::IKCString* results;
    kelmcore::data::IKCString* forceDelete;
    kelmcore::data::IKCString* recurse;
    kelmcore::data::IKCString* dateTime;
};
const FileOpKeys& FileOperationKeys();

// The full path of the program file (set by the front end with the application folder).
std::u16string& ProgramPath();
// The tokens the host products start their token tables with.
CDorvStringMap& GlobalTokens();
// Sets GlobalTokens()["$" + name] = value for every entry of the map, in key order.
void RegisterGlobalTokens(const CDorvStringMap& tokens);
