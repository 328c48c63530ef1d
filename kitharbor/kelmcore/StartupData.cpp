/*
 * Keeps process-wide values in function-local statics, each built on the first call; callers share
 * the one instance by reference. The language synchronises that construction only, not later
 * changes to the contents.
 */
#include "kitharbor/kelmcore/StartupData.h"

#include "kitharbor/zrfc/DorvOS.h"

const FileOpKeys& FileOperationKeys() {
    using kelmcore::data::Literal;
    static const FileOpKeys keys{Literal("srcPath"),     Literal("destPath"), Literal("results"),
                                 Literal("forceDelete"), Literal("recurse"),  Literal("dateTime")};
    return keys;
}

std::u16string& ProgramPath() {
    static std::u16string path;
    return path;
}

CDorvStringMap& GlobalTokens() {
    static CDorvStringMap tokens;
    return tokens;
}

void RegisterGlobalTokens(const CDorvStringMap& tokens) {
    // Entries already in the table stay, so repeated calls add up; a name "dir" lands under
    // "$dir".
    for (CDorvStringMapIterator it(tokens); !it.IsEnd(); it.Next())
        GlobalTokens().SetAt(u"$" + it.GetKey(), it.GetValue());
}

std::vector<std::u16string>& BackedUpConfigFiles() {
    static std::vector<std::u16string> files;
    return files;
}

std::u16string& InterfaceLocale() {
    static std::u16string locale;
    return locale;
}

UsageProgramData& UsageProgram() {
    static UsageProgramData data;
    return data;
}
