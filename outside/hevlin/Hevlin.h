// Stand-in for the help client library hevlin. A client initialises it once with its product key
// and locale, then asks for pages by identifier; a page is opened as the web address
//   https://help.talvo.example/<product key>/<locale>/<page id>
// handed as one argument to the platform's web-address opener (platform::process::openUrl).
//
// Product keys hold letters and digits, locales letters and '_' (at most nine characters), page
// identifiers letters, digits and '_'; anything else is refused, so no text of a caller ever
// changes the shape of the address.
#pragma once

#include <cstdint>

extern "C" {
// 0 on success; 1 when the product key or the locale is missing or not of the form above. The
// two values are reserved and must be 0 (else 1).
int32_t InitializeTalvoHelpClient(const char* productKey, const char* locale, int32_t reserved1,
                                  int32_t reserved2);
// 0 the page went to the opener; 2 the opener could not be started; 3 the identifier is
// missing or malformed; 6 not initialised; 7 the identifier names no page of the help.
int32_t DisplayTalvoHelpClientPage(const char* pageId);
// Forgets the initialisation (test programs).
void ResetTalvoHelpClient();
}
