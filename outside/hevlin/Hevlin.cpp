#include "outside/hevlin/Hevlin.h"

#include "platform/process/Process.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;
bool g_initialized = false;
std::string g_product;
std::string g_locale;

// The pages the help has.
const char* const kPages[] = {"HV_HOME"};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allOf(const char* text, size_t maxLength, bool (*accept)(char)) {
    if (text == nullptr || *text == '\0') return false;
    const size_t length = std::strlen(text);
    if (length > maxLength) return false;
    for (size_t i = 0; i < length; ++i)
        if (!accept(text[i])) return false;
    return true;
}

}  // namespace

extern "C" {

int32_t InitializeTalvoHelpClient(const char* productKey, const char* locale, int32_t reserved1,
                                  int32_t reserved2) {
    if (reserved1 != 0 || reserved2 != 0) return 1;
    if (!allOf(productKey, 64, [](char c) { return isLetter(c) || isDigit(c); })) return 1;
    if (!allOf(locale, 9, [](char c) { return isLetter(c) || c == '_'; })) return 1;
    std::lock_guard<std::mutex> lock(g_lock);
    g_product = productKey;
    g_locale = locale;
    g_initialized = true;
    return 0;
}

int32_t DisplayTalvoHelpClientPage(const char* pageId) {
    std::string address;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_initialized) return 6;
        if (!allOf(pageId, 64, [](char c) { return isLetter(c) || isDigit(c) || c == '_'; })) return 3;
        bool known = false;
        for (const char* page : kPages) known = known || std::strcmp(page, pageId) == 0;
        if (!known) return 7;
        address = "https://help.talvo.example/" + g_product + "/" + g_locale + "/" + pageId;
    }
    return platform::process::openUrl(address) ? 0 : 2;
}

void ResetTalvoHelpClient() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_initialized = false;
    g_product.clear();
    g_locale.clear();
}

}
