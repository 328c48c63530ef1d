// Per-user identifiers, the digest text, and the message server's per-user data paths.
//
// Every user has two identifiers shared by all of the suite's messaging programs: "UserID",
// which separates one user's mailslots from another's, and "MD5ID", the key of message digests
// and encrypted payloads. Both live under the current user's key "Software\Talvo\IAC" of the
// key store (owner-only files) and are created on first use from the cryptographic generator.
#pragma once

#include <filesystem>
#include <string>

namespace talvo::wirrow {

// The key the identifiers live under, in the current user's hive.
inline constexpr const char* kIacKey = "Software\\Talvo\\IAC";

// A fresh identifier (32 upper-case hexadecimal digits), not stored anywhere; empty when the
// generator fails. The default of the WIRROW setting.
std::string newRandomId();
// The value `name` under kIacKey, created with newRandomId() when missing; at most 40
// characters, up to the first NUL. Empty when the key can be neither opened nor created.
std::string readIacValue(const std::string& name);
// Why kIacKey can be neither opened nor created (the key store's own cause); empty when it can.
std::string iacKeyProblem();
std::string userId();  // "UserID"
std::string md5Id();   // "MD5ID"
// The digest text of `text` (see md5HexText); empty on failure.
std::string md5Hex(const std::string& text);

// Sets `path` to the data folder (roaming application data, "Talvo", "Wirrow"), creating the
// two levels (owner-only) when missing; leaves `path` as it was when the application-data
// folder cannot be determined. A level that cannot be created throws
// std::filesystem::filesystem_error.
void dataFolder(std::filesystem::path& path);
void iniFilePath(std::filesystem::path& path, const std::string& baseName);  // data folder / base + ".ini"
void xmlFilePath(std::filesystem::path& path, const std::string& baseName);  // data folder / base + ".xml"
void launchFilePath(std::filesystem::path& path);                            // data folder / "launch.wirrow"

// The default server program (common program files, "Talvo", "Wirrow", "Wirrow.exe") as
// UTF-8 when that file exists; else empty.
std::string defaultServerPath();
// The first word of a command line (Windows splitting rules) when it names an existing file,
// as written there; else empty.
std::string programPathFromCommandLine(const std::string& commandLine);
// The user's locale as language "_" country in lower case ("en_us"); empty when unknown.
std::string userLocale();

}  // namespace talvo::wirrow
