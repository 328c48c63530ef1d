/*
 * Splits a text in one pass, collecting word characters and closing the word at the first other
 * character.
 */
#include "kitharbor/packages/LocaleCodeList.h"

namespace {
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}
}  // namespace

int LocaleCodeList::Split(const char* text) {
    m_words.clear();
    if (!text)
        return 0;
    std::string current;
    for (const char* p = text; *p; ++p) {
        if (isWordChar(*p)) {
            current.push_back(*p);
        } else if (!current.empty()) {
            m_words.push_back(current);
            current.clear();
        }
    }
    // The text may end inside a word: "fr-FR;de" leaves "de" here.
    if (!current.empty())
        m_words.push_back(current);
    return int(m_words.size());
}
