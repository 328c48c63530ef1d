// CDorvOS: the interface's supported locales and the choice of the interface language.
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/UILanguage.h"

#include <cstring>
#include <deque>
#include <memory>

namespace {

struct LocaleState {
    std::deque<std::string> supported;  // a deque: the choice array points at its texts
    std::vector<std::string> snapshot;
    std::unique_ptr<std::vector<const char*>> choice;
};

LocaleState& localeState() {
    static LocaleState s;
    return s;
}

}  // namespace

void kitharbor::os_detail::ResetLocaleState() {
    LocaleState& s = localeState();
    s.supported.clear();
    s.snapshot.clear();
    s.choice.reset();
}

void CDorvOS::LoadSupportedLocales(const char* list) {
    if (list == nullptr || *list == 0)
        return;
    LocaleState& s = localeState();
    const std::string text(list);
    // Codes are taken by position: the five characters before every comma and the five after
    // the last one (fewer where the text is shorter).
    size_t last = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ',')
            continue;
        const size_t from = i >= 5 ? i - 5 : 0;
        s.supported.push_back(text.substr(from, i - from));
        last = i + 1;
    }
    s.supported.push_back(text.substr(last, 5));
}

bool CDorvOS::IsSupportedLocale(const char* code) {
    const std::string wanted = code ? code : "";
    DORV_LOG_DEBUG("The input string is ");
    DORV_LOG_DEBUG(wanted);
    for (const std::string& entry : localeState().supported) {
        DORV_LOG_DEBUG("The current string is ");
        DORV_LOG_DEBUG(entry);
        if (entry == wanted)
            return true;
    }
    return false;
}

const std::vector<std::string>& CDorvOS::SupportedLocales() {
    LocaleState& s = localeState();
    s.snapshot.assign(s.supported.begin(), s.supported.end());
    return s.snapshot;
}

std::string CDorvOS::GetUILanguage() {
    LocaleState& s = localeState();
    if (!s.choice) {
        s.choice = std::make_unique<std::vector<const char*>>();
        for (const std::string& code : s.supported)
            s.choice->push_back(code.c_str());
        s.choice->push_back(nullptr);
    }
    const char** array = s.choice->data();
    static const char* kFallback = "No valid preferred lanuage code found,use default as en_US";
    FilterLocalesByCodePage(array);
    DORV_LOG_DEBUG("=====Supported locales list items:=====");
    for (const char** p = array; *p; ++p)
        DORV_LOG_DEBUG(std::string(*p));
    if (array[0] == nullptr) {
        DORV_LOG_DEBUG(kFallback);
        return "en_US";
    }
    ApplyUserLocalePreference(array);
    if (array[0] == nullptr) {
        DORV_LOG_DEBUG(kFallback);
        return "en_US";
    }
    DORV_LOG_DEBUG(std::string("The User preferred language code is ") + array[0]);
    DORV_LOG_DEBUG(std::string(array[0]));
    return array[0];
}
