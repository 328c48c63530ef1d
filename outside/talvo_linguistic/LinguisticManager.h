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
//
// A new dictionary grants no more than its old one (its read and write permissions), is written
// whole into a file of no name in its destination's folder (or, where the file system cannot do
// that, under a name of its own, ".lexmover-<process>-<n>", locked while it is written) and only
// then takes the destination's name, by a link or rename that replaces nothing: a run cut off
// leaves no destination behind, and what it left under a name of its own (this user's, locked by
// no live run) the next migration into that folder removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/talvo_linguistic/LM_FileRef.h"
#include "outside/talvo_linguistic/LM_UniString.h"

namespace sorrel {

// Old dictionaries larger than this are refused with -455.
inline constexpr uintmax_t kMaxDictionaryBytes = 4u << 20;

// A dictionary (or the default folder) that a migration could not migrate: its result code
// and, for one that could not be read, the cause ("Permission denied").
struct MigrationProblem {
    std::filesystem::path file;
    short code = 0;
    std::string cause;
};

class LinguisticManager {
public:
    LinguisticManager();
    ~LinguisticManager();

    // Migrates every old dictionary of the default location (the regular files "*.udc"; others
    // of that name are passed over) into a new one beside it (same name, ".tud"), each in the
    // language it declares, else "en_US". With replaceExisting false an existing new dictionary
    // is left alone and counts as -457. Reports the first failure's code and goes on with the
    // others; true when none failed, also when there was nothing to migrate (code -451, no
    // problem). A dictionary, or the folder, that cannot be read counts as -451 too, with a
    // problem that names it.
    bool MigrateUD(bool replaceExisting, short& code);

    // Migrates one old dictionary into a new file, which must not exist yet. False with code 0
    // when either file name is empty.
    bool MigrateCustomUD(const LM_FileSpec& source, const LM_FileSpec& destination, const std::string& language,
                         short& code);

    // What the last migration could not migrate, in the order met.
    const std::vector<MigrationProblem>& Problems() const { return problems_; }

    // The language's English name ("German (Germany)"); the code itself for an unknown one.
    // Names exist in English only, whatever the display language.
    LM_UniString GetLanguageName(const std::string& code, const std::string& displayLanguage);

    static std::filesystem::path DefaultDictionaryFolder();
    static std::filesystem::path ProximityFolder();

private:
    std::vector<MigrationProblem> problems_;
};

}  // namespace sorrel
