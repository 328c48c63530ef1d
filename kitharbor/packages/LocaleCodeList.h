// A word list: the words of an 8-bit text in order, a word being a longest run of ASCII letters,
// digits, "_" and "-". Used to split lists of locale codes.
#pragma once

#include <string>
#include <vector>

class LocaleCodeList {
public:
    LocaleCodeList() = default;
    // The words of the text; a null text gives an empty list.
    explicit LocaleCodeList(const char* text) { Split(text); }
    // Empties the list, fills it with the words of the text and answers their number.
    int Split(const char* text);
    int GetCount() const { return int(m_words.size()); }
    const std::string& Get(int index) const { return m_words.at(size_t(index)); }
    const std::vector<std::string>& Words() const { return m_words; }

private:
    std::vector<std::string> m_words;
};
