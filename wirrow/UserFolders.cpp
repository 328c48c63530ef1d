/*
 * Maps the server's own folder names to the platform's known folders and turns a failed lookup
 * into an empty path.
 */
#include "wirrow/UserFolders.h"

#include "platform/shell/ShellFolders.h"

namespace talvo::wirrow {

std::filesystem::path userFolder(UserFolder folder) {
    try {
        switch (folder) {
            case UserFolder::RoamingAppData:
                return platform::shell::knownFolder(platform::shell::KnownFolder::RoamingAppData);
            case UserFolder::CommonProgramFiles:
                return platform::shell::knownFolder(platform::shell::KnownFolder::ProgramFilesCommon);
        }
    } catch (const std::exception&) {
    }
    // Reached after a std::exception or a value outside the enumeration.
    return {};
}

}  // namespace talvo::wirrow
