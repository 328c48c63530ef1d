// Process-wide start-up data of the installer: the key literals of the daemon requests, the
// application folder and program path, and the global token table.
#pragma once

#include "kitharbor/kelmcore/Values.h"
#include "kitharbor/zrfc/DorvXml.h"

#include <string>
#include <vector>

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

// The host configuration files backed up during the running installation or removal: cleared
// at the start of each, one entry per file backed up.
std::vector<std::u16string>& BackedUpConfigFiles();
// The locale chosen for the interface (empty until the front end sets it).
std::u16string& InterfaceLocale();

// What usage logging knows of its program: the library folder, the suite code of its opt-in
// key, and the display names (their number starts at 5, the list empty).
struct UsageProgramData {
    std::u16string libraryFolder;
    std::string suiteCode;
    int32_t displayNameCount = 5;
    std::vector<std::u16string> displayNames;
};
UsageProgramData& UsageProgram();
