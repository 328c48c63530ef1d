// The server's version banner, logged at start-up and written into the settings file.
#pragma once

namespace talvo::wirrow {

inline constexpr const char* versionBanner = "Talvo Wirrow Message Server 2.0.13 (release) (linux-x86_64)";

}  // namespace talvo::wirrow
