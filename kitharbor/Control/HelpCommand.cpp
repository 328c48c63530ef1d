/*
 * Opens the home page of the help viewer in the locale of the start-up command line. ShowHelp
 * shortens the locale through HelpLocale, initializes the help client with it and only then asks
 * for the page. It returns the page call's result, or -1 when the client could not be initialized.
 */
#include "kitharbor/Control/HelpCommand.h"

#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "outside/hevlin/Hevlin.h"

#include <new>

std::string HelpCommand::HelpLocale(const std::u16string& locale) {
    const std::u16string chosen = locale.empty() ? u"en_us" : locale;
    // The client's buffer holds nine characters and the terminating zero.
    std::string narrow;
    // Keeps the low byte of each character, which leaves ASCII unchanged: "en_us" passes whole,
    // while "abcdefghijk" stops at "abcdefghi".
    for (size_t i = 0; i < chosen.size() && narrow.size() < 9; ++i)
        narrow.push_back(static_cast<char>(chosen[i] & 0xFF));
    return narrow;
}

int32_t HelpCommand::ShowHelp() {
    const std::u16string locale = CStartupCLIParser::GetInstance()->GetLocale();
    std::string localeText;
    // This conversion serves the log line alone, so text that cannot be converted gets a
    // placeholder and the help still opens; HelpLocale works from the UTF-16 text.
    try {
        ConvertToNarrowString(locale, localeText);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception&) {
        localeText = "(not convertible)";
    }
    DORV_LOG_INFO("Help locale: " + localeText);

    const std::string helpLocale = HelpLocale(locale);
    if (InitializeTalvoHelpClient("Kitharbor", helpLocale.c_str(), 0, 0) != 0) {
        DORV_LOG_ERROR("Could not initialize help client library");
        return -1;
    }
    const int32_t result = DisplayTalvoHelpClientPage("HV_HOME");
    // The switch only picks the log line; the caller gets the result unchanged, including 4 and 5,
    // which are not logged.
    switch (result) {
    case 0: DORV_LOG_DEBUG("Launch help Success"); break;
    case 1: DORV_LOG_DEBUG("There is an error reported launching the Talvo Help Viewer application"); break;
    case 2: DORV_LOG_DEBUG("There is an error reported launching the default browser"); break;
    case 3: DORV_LOG_ERROR(" Invalid argument supplied "); break;
    case 4:
    case 5: break;
    case 6: DORV_LOG_ERROR("Invalid initialization "); break;
    case 7: DORV_LOG_ERROR(" PageID does not exist "); break;
    case 8: DORV_LOG_ERROR("The online URL prefix is invalid "); break;
    case 9: DORV_LOG_ERROR("Not allowed to go online"); break;
    case 10: DORV_LOG_ERROR("Not connected to internet"); break;
    case 11: DORV_LOG_ERROR("Unexpected result"); break;
    default: DORV_LOG_ERROR("UnKnown error "); break;
    }
    return result;
}
