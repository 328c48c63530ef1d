// The two user-dictionary formats.
//
// Old format (up to Nv 5.5), UTF-8 text, one entry per line (LF or CR LF):
//   %TalvoUD-5
//   %language de_DE          (optional)
//   word
//   ...
// Empty lines are skipped.
//
// New format (Nv6 on), little-endian binary:
//   "TLUD", uint16 version 6, uint16 language length, the language's bytes,
//   uint32 word count, then per word uint16 length and its UTF-8 bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorrel {

struct UserDictionary {
    std::string language;  // empty when the old file does not say
    std::vector<std::string> words;
};

inline constexpr const char* kOldDictionaryMagic = "%TalvoUD-5";

// The old form from its text; nothing when it is not in that form or not well-formed UTF-8.
std::optional<UserDictionary> ParseOldDictionary(const std::string& text);
std::string WriteOldDictionary(const UserDictionary& dictionary);

std::string WriteNewDictionary(const UserDictionary& dictionary);
// The new form from its bytes; nothing when they are not in that form.
std::optional<UserDictionary> ParseNewDictionary(const std::string& bytes);

}  // namespace sorrel
