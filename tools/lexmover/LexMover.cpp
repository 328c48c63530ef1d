/*
 * Runs lexmover's command line: help and the language list are answered directly, while a
 * migration goes to the linguistic library. Main picks the mode from the number of arguments, and
 * PrintResult turns the library's success flag, code and problem list into text, with one table of
 * messages for a single file and another for the default folder. WidenArgument produces the wide
 * text Main takes from UTF-8 bytes. Main returns 0 on each of its paths, so a caller learns how a
 * migration went only from the printed text.
 */
#include "tools/lexmover/LexMover.h"

#include <algorithm>
#include <exception>
#include <istream>
#include <ostream>

#include "outside/talvo_linguistic/LinguisticManager.h"

namespace lexmover {
namespace {

constexpr const char* kVersion = "1.0.1";
// Language of a single-file migration without a third argument, and also what --list passes to
// GetLanguageName for each name.
constexpr const char* kDefaultLanguage = "en_US";

// The result texts of a migration: the first text and its line end, then the second and its.
struct ResultText {
    const char* first;
    bool firstLineEnd;
    // Null when the result has only one text; PrintResult then skips it.
    const char* second;
    bool secondLineEnd;
};

// Answer of both tables for a code they do not list, including a failure that left the code at 0.
const ResultText kUnknown{"\nERROR: Migration can not be done: Unknown Error", false, nullptr, false};

// Texts for a run over one file. For -458 the first text is followed by a line end and then the
// second without one. Code -201 is missing here because PrintResult writes its three lines itself.
ResultText SingleFileResult(short code) {
    switch (code) {
        case -458:
            return {"\n\nERROR: Migration can not be done: Failed to Create Destination User Dictionary", true,
                    "Please check that the Destination path exists and you have write permissions on it.", false};
        case -457: return {"\n\nERROR: Migration can not be done: Destination User Dictionary Already present", false, nullptr, false};
        case -456:
            return {"\n\nERROR: Migration can not be done: Unable to read from Source User Dictionary.", true,
                    "Either the Source User Dictionary is not in the old format or the Language specified is not correct.", false};
        case -455: return {"\n\nERROR: Migration can not be done: Could not allocate memory for files to migrate.", false, nullptr, false};
        case -454: return {"\n\nERROR: User Dictionary could not be migrated because some proximity files were not found", false, nullptr, false};
        case -453: return {"\n\nERROR: Migration can not be done: Source File is not valid.", false, nullptr, false};
        case -452: return {"\n\nERROR: Migration can not be done: Could not find proximity on the system.", false, nullptr, false};
        case -451:
            return {"\n\nERROR: Migration can not be done: Failed to read Source User Dictionary.\n"
                    "Please check that the Source Dictionary exists and you have read permissions on it.", false, nullptr, false};
        default: return kUnknown;
    }
}

// Texts for a run over the default folder. Several codes are worded as partial success, since one
// dictionary can fail while others are migrated; -458 and -457 share the single-file texts.
ResultText AllDictionariesResult(short code) {
    switch (code) {
        case -458:
        case -457: return SingleFileResult(code);
        case -456: return {"\n\nProcessing partially complete", false, "\nINFO: Few user dictionary could not be migrated due to proximity error.", false};
        case -455: return {"\n\nProcessing partially complete", false, "\nINFO: Could not allocate memory for few files while migrating.", false};
        case -454: return {"\n\nProcessing partially complete", false, "\nINFO: Few user dictionary could not be migrated because some proximity files were not found", false};
        case -453: return {"\n\nProcessing partially complete", false, "\nINFO: Few user dictionary invalid or corrupt.", false};
        case -452: return {"\n\nError migrating user dictionary data", false, "\nINFO: Could not find proximity on the system", false};
        // Reached only when no problem carries this code too; otherwise PrintResult names the
        // unreadable items instead of calling the folder empty.
        case -451: return {"\n\nINFO: No user dictionary data to migrate, since source dictionary folder is empty or does not exist", false, "\nProcessing complete.", false};
        case -201: return {"\n\nProcessing partially complete", false, "\nINFO: Few languages found in your user dictionary are not supported", false};
        default: return kUnknown;
    }
}

// Compared both with the code of the whole run and with the code of each problem in the list.
constexpr short kSourceUnreadable = -451;

// In the all-dictionaries mode, the dictionaries that could not be read, each with its cause,
// after the result: so that a folder with one unreadable dictionary is never taken for an empty
// one. A folder that cannot be read is named the same way.
void PrintUnreadable(std::ostream& out, const std::vector<sorrel::MigrationProblem>& unreadable) {
    for (const auto& problem : unreadable) {
        // A problem concerns the folder itself when its path equals the default folder; any other
        // path is taken as a dictionary.
        const bool folder = problem.file == sorrel::LinguisticManager::DefaultDictionaryFolder();
        out << "\nINFO: Could not read " << (folder ? "the user dictionary folder " : "the user dictionary ")
            << problem.file.string() << ": " << problem.cause;
    }
}

void PrintResult(std::ostream& out, bool singleFile, bool success, short code,
                 const std::vector<sorrel::MigrationProblem>& problems) {
    // Both must agree: success with a code other than 0 still goes on to the messages below.
    if (success && code == 0) {
        out << "\n\nProcessing complete.";
        return;
    }
    std::vector<sorrel::MigrationProblem> unreadable;
    // For a single file the list stays empty, so the next branch is skipped and the
    // PrintUnreadable call at the end prints nothing.
    if (!singleFile)
        for (const auto& problem : problems)
            if (problem.code == kSourceUnreadable) unreadable.push_back(problem);
    // Must come before the table lookup, whose text for this code says that the folder is empty or
    // does not exist.
    if (code == kSourceUnreadable && !unreadable.empty()) {
        // The first unreadable entry decides the heading: an unreadable folder means that nothing
        // could be migrated, an unreadable dictionary only that some were left out.
        const bool folder = unreadable.front().file == sorrel::LinguisticManager::DefaultDictionaryFolder();
        out << (folder ? "\n\nError migrating user dictionary data" : "\n\nProcessing partially complete");
        PrintUnreadable(out, unreadable);
        return;
    }
    if (singleFile && code == -201) {
        out << "\n\nERROR: Migration can not be done: The Language of the old format User Dictionary is not recognized."
            << std::endl
            << "Either the Language is not given or the given Language is not supported." << std::endl
            << "To see all supported language execute: \"lexmover --list\".";
        return;
    }
    const ResultText text = singleFile ? SingleFileResult(code) : AllDictionariesResult(code);
    out << text.first;
    if (text.firstLineEnd) out << std::endl;
    if (text.second) out << text.second;
    if (text.secondLineEnd) out << std::endl;
    // Dictionaries that could not be read are named even when the run's code reports something
    // else, such as -453 for a corrupt one.
    PrintUnreadable(out, unreadable);
}

// The low byte of each UTF-16 unit.
std::string Narrow(const std::u16string& text) {
    std::string out;
    // Codes such as de_DE are plain ASCII, so dropping the high byte leaves them unchanged.
    for (char16_t unit : text) out += char(unit & 0xFF);
    return out;
}

}  // namespace

std::vector<std::string> SupportedLanguages() {
    std::vector<std::string> languages{
        "en_US", "en_GB", "en_CA", "de_DE", "de_CH", "fr_FR", "fr_CA", "es_ES", "it_IT", "nl_NL", "pt_BR", "pt_PT",
        "sv_SE", "da_DK", "fi_FI", "nb_NO", "nn_NO", "pl_PL", "cs_CZ", "sk_SK", "hu_HU", "ro_RO", "bg_BG", "hr_HR",
        "sl_SI", "et_EE", "lv_LV", "lt_LT", "el_GR", "ru_RU", "tr_TR", "he_IL", "ar_AE", "ca_ES"};
    // The list above is not in order: de_DE stands before de_CH and comes after it from here on.
    std::sort(languages.begin(), languages.end());
    return languages;
}

void PrintUsage(std::ostream& out) {
    // Each entry gets a line end when printed, so a leading \n makes a blank line before it. The
    // two example commands have none and stand directly under their "On Windows:" and "On Mac:"
    // lines.
    static const char* const kLines[] = {
        "\n\n\tWordvane (lexmover) can be used to migrate the words from old User Dictionary format \n\t(used in Nv 5.5 or earlier) to the new User Dictionary format (used from Nv6 onwards).",
        "\n\tTo see the help on lexmover type:  \"lexmover --help\"",
        "\n\tUsage ::",
        "\n\t\tlexmover  [<Source File> <Destination File> [<Language>]",
        "\n\t\tIf none argument are present, lexmover will work on the default location user dictionaries.\n\t\tAll the user dictionaries present in the default location: %APPDATA%/Talvo/Linguistics/Dictionaries \n\t\twill be migrated to the new format.",
        "\n\t\tIf <Source File>, <Destination File> and the <Language> are provided, only the <Source File words> \n\t\twill be migrated and the new format user dictionary <Destination File> will be created.",
        "\n\tArguments ::",
        "\n\t\t<Source File> : Path for the old format user dictionary which you want to migrate.",
        "\n\t\t<Destination File> : Path for the destination file where you want the words to be migrated. \n\t\tThe parent folder for the destination file should be present on the machine but the destination \n\t\tfile should not be already existing.",
        "\n\t\t[<Language>]: Language of <Source File>  in \"xx_YY\" format (xx is language code and YY is country code).\n\t\tThis argument is optional. By default <Language> will be \"en_US\".",
        "\n\t\tTo view all the supported languages:  \"lexmover --list\".",
        "\n\tExample ::",
        "\n\t\tOn Windows:",
        "\t\t\tlexmover  C:/MyDicts/englishDict.udc  C:/MyDicts/NewEnglishDict.udc en_US",
        "\n\t\tOn Mac:",
        "\t\t\tlexmover  /Users/labuser/MyDicts/englishDict.udc /Users/labuser/MyDicts/NewEnglishDict.udc en_US",
    };
    for (const char* line : kLines) out << line << std::endl;
}

void PrintLanguageList(std::ostream& out) {
    sorrel::LinguisticManager manager;
    out << "\n List of Languages Supported are :: \n" << std::endl;
    for (const std::string& code : SupportedLanguages())
        out << "\t\t" << code << " (" << manager.GetLanguageName(code, kDefaultLanguage) << ")" << std::endl;
    out << std::endl;
}

int Main(const std::vector<std::u16string>& arguments, std::ostream& out, std::istream& in) {
    if (!arguments.empty()) {
        // Only the first argument is compared, so --help followed by others still prints the help.
        // Both options return before the version line and without waiting for a key.
        if (arguments[0] == u"--help") {
            PrintUsage(out);
            return 0;
        }
        if (arguments[0] == u"--list") {
            PrintLanguageList(out);
            return 0;
        }
    }
    out << "\nTalvo (R) Wordvane - Version " << kVersion;
    const size_t count = arguments.size();
    // No arguments means the default folder, two or three mean one file; one or more than three
    // fit neither and get the usage.
    if (count > 3 || count == 1) {
        PrintUsage(out);
        return 0;
    }
    const bool singleFile = count >= 2;
    sorrel::LM_FileSpec source, destination;
    if (singleFile) {
        try {
            source = sorrel::LM_FileSpec(arguments[0]);
            destination = sorrel::LM_FileSpec(arguments[1]);
        } catch (const std::exception& e) {
            out << "Exception Caught while parsing Source/Destination Directory : " << e.what() << std::endl;
        }
    }
    std::string language = kDefaultLanguage;
    if (count == 3) {
        language = Narrow(arguments[2]);
        out << "\nLanguage given is " << language << std::endl;
    } else {
        out << "\n\nLanguage not specified. Migrating assuming default language: " << '"' << language << '"' << ' '
            << std::endl;
    }
    out << "\nMigrating the User Dictionary words from the old format to the Nv6 format... ";

    short code = 0;
    bool success;
    std::vector<sorrel::MigrationProblem> problems;
    {
        sorrel::LinguisticManager manager;
        // The language goes to MigrateCustomUD only; the run over the default folder is given
        // none.
        success = singleFile ? manager.MigrateCustomUD(source, destination, language, code)
                             : manager.MigrateUD(false, code);
        // Taken after the migration and before the manager ends with this block, since PrintResult
        // needs the list afterwards.
        problems = manager.Problems();
    }
    PrintResult(out, singleFile, success, code, problems);

    // Flushed so that the prompt is visible before get() blocks. At the end of the input get()
    // returns at once, so a run without a console does not hang here.
    out << "\n\nPress return to exit..." << std::flush;
    in.get();
    return 0;
}

std::u16string WidenArgument(const std::string& argument) {
    std::u16string out;
    for (size_t i = 0; i < argument.size();) {
        // Unsigned, because a plain char may be negative from 0x80 on and would fail the range
        // tests below.
        const unsigned char lead = static_cast<unsigned char>(argument[i]);
        // Number of bytes that must follow the lead byte; -1 marks a byte that cannot start a
        // character: 0x80 to 0xC1 and 0xF5 to 0xFF.
        int following = -1;
        uint32_t value = 0, minimum = 0;
        if (lead < 0x80) { following = 0; value = lead; }
        else if (lead >= 0xC2 && lead <= 0xDF) { following = 1; value = lead & 0x1F; minimum = 0x80; }
        else if (lead >= 0xE0 && lead <= 0xEF) { following = 2; value = lead & 0x0F; minimum = 0x800; }
        else if (lead >= 0xF0 && lead <= 0xF4) { following = 3; value = lead & 0x07; minimum = 0x10000; }
        // Checked before the loop reads ahead. An argument ending in E2 82 lacks its third byte,
        // so nothing past the end is read and both bytes are kept singly.
        bool ok = following >= 0 && i + size_t(following) < argument.size();
        // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro
        // sign.
        for (int k = 1; ok && k <= following; ++k) {
            const unsigned char b = static_cast<unsigned char>(argument[i + size_t(k)]);
            ok = (b & 0xC0) == 0x80;
            value = (value << 6) | (b & 0x3F);
        }
        // The minimum rejects overlong forms: E0 80 80 would give 0, below 0x800. Encoded
        // surrogates are refused as well, so a lone surrogate in the result can only stand for a
        // raw byte.
        ok = ok && value >= minimum && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (!ok) {
            // Bytes below 0x80 are always accepted above, so the units made here run from 0xDC80
            // to 0xDCFF.
            out += char16_t(0xDC00 + lead);
            // Moves on by one byte only, so that the bytes after a bad lead are looked at afresh:
            // C3 41 gives 0xDCC3 and then 'A'.
            ++i;
            continue;
        }
        // Values beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
        // upper ten bits give 0xD83D and lower ten 0xDE00.
        if (value >= 0x10000) {
            out += char16_t(0xD800 + ((value - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            out += char16_t(value);
        }
        i += size_t(following) + 1;
    }
    return out;
}

}  // namespace lexmover
