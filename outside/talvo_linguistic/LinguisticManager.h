// The linguistic library's manager: user-dictionary migration and language names.
//
// Folders (see platform/shell): user dictionaries in the default location
// <RoamingAppData>/Talvo/Linguistics/Dictionaries ("*.udc" old, "*.tud" new); the proximity
// engine's data in <CommonAppData>/Talvo/Linguistics/Proximity, one "<language>.prx" per
// language.
//
// Result codes: 0 done; -201 language not supported; -451 source unreadable (all
// dictionaries: nothing to migrate); -452 no proximity folder; -453 source not in the old form;
// -454 no proximity file for the language; -455 source too large to take in; -456 source in
// another language than the one given; -457 destination already there; -458 destination cannot
// be created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "outside/talvo_linguistic/LM_FileRef.h"
#include "outside/talvo_linguistic/LM_UniString.h"

namespace sorrel {

// Old dictionaries larger than this are refused with -455.
inline constexpr uintmax_t kMaxDictionaryBytes = 4u << 20;

class LinguisticManager {
public:
    LinguisticManager();
    ~LinguisticManager();

    // Migrates every old dictionary of the default location into a new one beside it (same
    // name, ".tud"), each in the language it declares, else "en_US". With replaceExisting false
    // an existing new dictionary is left alone and counts as -457. Reports the first failure's
    // code and goes on with the others; true when none failed, also when there was nothing to
    // migrate (code -451).
    bool MigrateUD(bool replaceExisting, short& code);

    // Migrates one old dictionary into a new file, which must not exist yet. False with code 0
    // when either file name is empty.
    bool MigrateCustomUD(const LM_FileSpec& source, const LM_FileSpec& destination, const std::string& language,
                         short& code);

    // The language's English name ("German (Germany)"); the code itself for an unknown one.
    // Names exist in English only, whatever the display language.
    LM_UniString GetLanguageName(const std::string& code, const std::string& displayLanguage);

    static std::filesystem::path DefaultDictionaryFolder();
    static std::filesystem::path ProximityFolder();
};

}  // namespace sorrel
