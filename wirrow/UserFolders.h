// The one place where the message server asks the platform for a user or machine folder, so
// the mapping of Windows shell folders stays in the shell layer.
#pragma once

#include <filesystem>

namespace talvo::wirrow {

enum class UserFolder {
    RoamingAppData,      // the user's roaming application data (holds the data folder)
    CommonProgramFiles,  // the machine's common program files (holds the server program)
};

// The folder's path; empty when it cannot be determined.
std::filesystem::path userFolder(UserFolder folder);

}  // namespace talvo::wirrow
