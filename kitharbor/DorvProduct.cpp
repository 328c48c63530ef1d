// The product model: construction, the error text, the token map and its resolution, folder
// lists from configuration keys, and the base answers of the virtual operations.
#include "kitharbor/DorvProduct.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/tambra/Specifier.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <algorithm>
#include <vector>

namespace {

// A token runs from its "$" to the next backslash or the end of the text.
std::u16string tokenAt(const std::u16string& text, size_t position) {
    const size_t end = text.find(u'\\', position);
    return text.substr(position, end == std::u16string::npos ? std::u16string::npos : end - position);
}

std::u16string withoutLastCharacter(const std::u16string& text) {
    return text.empty() ? text : text.substr(0, text.size() - 1);
}

// Finds the first configuration token of a text in one walk: the tokens of a run of text
// without backslash are the run's endings that start at a "$", so walking back from the run's
// end over the token names read backwards meets every one of them, instead of copying and
// looking up the rest of the run once per "$".
class TokenNameMatcher {
public:
    explicit TokenNameMatcher(const CDorvStringMap& names) {
        // Only a name that starts with "$" and holds no backslash can be the text of a token.
        for (const auto& entry : names)
            if (!entry.first.empty() && entry.first[0] == u'$' && entry.first.find(u'\\') == std::u16string::npos)
                m_reversed.emplace_back(entry.first.rbegin(), entry.first.rend());
        std::sort(m_reversed.begin(), m_reversed.end());
    }

    // The position of the first token whose lower-cased text is a name; npos when none is.
    size_t firstToken(const std::u16string& text) const {
        if (m_reversed.empty())
            return std::u16string::npos;
        const std::u16string lower = DorvLowerCase(text);
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find(u'\\', start);
            if (end == std::u16string::npos)
                end = text.size();
            // The names in [first, last) end with the `depth` units read back from the run's end;
            // in sorted order a name that is exactly those units comes first.
            auto first = m_reversed.begin(), last = m_reversed.end();
            size_t found = std::u16string::npos;
            for (size_t at = end, depth = 0; at > start && first != last; ++depth) {
                const char16_t unit = lower[--at];
                first = std::lower_bound(first, last, unit, [depth](const std::u16string& name, char16_t u) {
                    return name.size() <= depth || name[depth] < u;
                });
                last = std::upper_bound(first, last, unit, [depth](char16_t u, const std::u16string& name) {
                    return u < name[depth];
                });
                if (first != last && first->size() == depth + 1 && text[at] == u'$')
                    found = at;  // a longer token further back wins: it starts first
            }
            if (found != std::u16string::npos)
                return found;
            start = end + 1;
        }
        return std::u16string::npos;
    }

private:
    std::vector<std::u16string> m_reversed;
};

// The position of the first token of `text` that `matcher` knows; -1 when none is.
int32_t firstTokenPosition(const TokenNameMatcher& matcher, const std::u16string& text) {
    const size_t position = matcher.firstToken(text);
    return position == std::u16string::npos ? -1 : static_cast<int32_t>(position);
}

// The starts of the occurrences of `token` in `text` from left to right, each search going on
// after the end of the last one found (Knuth-Morris-Pratt: linear in both texts).
std::vector<size_t> occurrencesOf(const std::u16string& token, const std::u16string& text) {
    std::vector<size_t> starts;
    const size_t m = token.size();
    if (m == 0)
        return starts;
    std::vector<size_t> border(m, 0);  // longest proper border of token[0..i]
    for (size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && token[i] != token[k])
            k = border[k - 1];
        if (token[i] == token[k])
            ++k;
        border[i] = k;
    }
    for (size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != token[k])
            k = border[k - 1];
        if (text[i] == token[k])
            ++k;
        if (k == m) {
            starts.push_back(i + 1 - m);
            k = 0;  // occurrences do not overlap
        }
    }
    return starts;
}

}  // namespace

std::u16string CDorvFolder::GetParent(const std::u16string& path) {
    std::u16string text = path;
    if (!text.empty() && text.back() == u'\\')
        text.pop_back();
    const size_t p = text.rfind(u'\\');
    return p == std::u16string::npos ? std::u16string() : text.substr(0, p);
}

CDorvProduct::CDorvProduct() {
    CDorvPath shared;
    if (!CDorvOS::GetSharedDataFolder(shared))
        shared.clear();
    m_values[u"$sharedtarndatafolder"] = withoutLastCharacter(shared);
    GetCommonDataToken();
}

CDorvProduct::~CDorvProduct() = default;

void CDorvProduct::GetCommonDataToken() {
    CDorvPath common;
    if (!CDorvOS::GetCommonAppDataFolder(common))
        common.clear();
    m_values[u"$sharedcommondatafolder"] = withoutLastCharacter(common);
}

void CDorvProduct::UpdateSharedDataToken() {
    CDorvPath profile;
    if (!CDorvOS::GetAllUsersProfileFolder(profile))
        profile.clear();
    m_values.erase(u"$sharedtarndatafolder");
    m_values[u"$sharedtarndatafolder"] = withoutLastCharacter(profile);
}

bool CDorvProduct::GetErrorMessage(std::u16string& out) const {
    if (m_errorText.empty())
        return false;
    out = m_errorText;
    return true;
}

void CDorvProduct::SetConfigFileError(const std::u16string& folder) {
    CDorvPath path(folder);
    path.Append(u"KhbxConfig.xml");
    m_errorText = FormatResourceText(4193, {path});
}

void CDorvProduct::AddConfigurationValues(const CDorvStringMap& values) {
    for (const auto& [name, value] : values)
        m_values[name] = value;
}

void CDorvProduct::CopyResolvedTokens(CDorvStringMap& map) const {
    for (const auto& [name, value] : m_resolvedTokens)
        map[name] = value;
}

int32_t CDorvProduct::FindConfigurationToken(const std::u16string& text) const {
    return firstTokenPosition(TokenNameMatcher(m_configTokenNames), text);
}

bool CDorvProduct::ResolveTokenValue(const std::u16string& name, std::u16string& value) const {
    if (!m_configTokenNames.count(DorvLowerCase(name)))
        return true;

    // First pass: configuration tokens may name other configuration tokens, ten replacements
    // deep; each replaces every occurrence of its text. The token names stay the same
    // throughout, so they are sorted for matching once.
    const TokenNameMatcher matcher(m_configTokenNames);
    int replacements = 0;
    for (int32_t position = firstTokenPosition(matcher, value); position >= 0;
         position = firstTokenPosition(matcher, value)) {
        if (++replacements > 10)
            return false;
        const std::u16string token = tokenAt(value, static_cast<size_t>(position));
        const auto found = m_values.find(DorvLowerCase(token));
        if (found == m_values.end())
            return false;
        const std::vector<size_t> starts = occurrencesOf(token, value);
        if (value.size() - starts.size() * token.size() + starts.size() * found->second.size() > kMaxResolvedLength)
            return false;
        std::u16string replaced;
        size_t from = 0;
        for (const size_t at : starts) {
            replaced.append(value, from, at - from);
            replaced += found->second;
            from = at + token.size();
        }
        replaced.append(value, from, std::u16string::npos);
        value = std::move(replaced);
    }

    // Second pass: every "$" token left, in turn; "$locale" expands the value into one text per
    // locale code, joined by tabs.
    replacements = 0;
    for (size_t position = value.find(u'$'); position != std::u16string::npos;) {
        if (++replacements > 10)
            return false;
        const std::u16string token = tokenAt(value, position);
        const auto found = m_values.find(DorvLowerCase(token));
        if (found == m_values.end())
            return false;
        const std::u16string before = value.substr(0, position);
        const std::u16string after = value.substr(position + token.size());
        if (DorvLowerCase(token) != u"$locale") {
            value = before + found->second + after;
        } else {
            CDorvStringVector codes;
            CDorvOS::SplitString(found->second, u",", codes);
            std::u16string joined;
            for (size_t i = 0; i < codes.size(); ++i) {
                if (i)
                    joined += u'\t';
                joined += before + codes[i] + after;
                if (joined.size() > kMaxResolvedLength)
                    return false;
            }
            value = joined;
        }
        if (value.size() > kMaxResolvedLength)
            return false;
        const size_t next = position + found->second.size();
        position = next > value.size() ? std::u16string::npos : value.find(u'$', next);
    }
    return true;
}

bool CDorvProduct::ResolveTokens(CDorvStringMap& target) {
    for (const auto& [name, value] : m_values) {
        if (IsIgnoredToken(name) || IsHiddenToken(name) || name.empty() || name[0] != u'$')
            continue;
        std::u16string copy = value;
        const std::u16string bare = name.substr(1);
        if (!ResolveTokenValue(name, copy)) {
            PRODUCT_DEBUG(u"Token " + bare + u" has unresolved value, contains $,the invalid value is " + copy);
            m_errorText = FormatResourceText(4185, {m_name, bare, copy});
            return false;
        }
        target[bare] = copy;
    }
    return true;
}

bool CDorvProduct::ValidateFolderList(CDorvFolderListRecord record) {
    CDorvStringVector items;
    CDorvOS::SplitString(record.path, u"\t", items);
    std::u16string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        CDorvPath item(items[i]);
        if (!item.IsValid()) {
            m_errorText = FormatResourceText(4185, {record.displayName, record.keyName, record.rawValue});
            record.path.clear();
            return false;
        }
        item.AddTrailingBackslash();
        if (i)
            joined += u'\t';
        joined += item;
    }
    record.path = joined;
    return true;
}

bool CDorvProduct::ReadDisplayName() {
    const auto found = m_values.find(u"displayname");
    if (found != m_values.end()) {
        m_name = found->second;
        ResolveTokenValue(u"displayname", m_name);
    }
    PRODUCT_DEBUG(u"Display Name for " + m_targetName + u" is " + m_name);
    return !m_name.empty();
}

void CDorvProduct::GetLocale(std::u16string& out) const {
    out.clear();
    for (const auto& [name, value] : m_values) {
        if (DorvLowerCase(name) == u"$locale") {
            out = value;
            break;
        }
    }
    if (out.empty())
        PRODUCT_DEBUG(u"Locale for " + m_name + u" is empty");
}

bool CDorvProduct::IsRunning() const {
    std::string narrow;
    for (char16_t c : m_targetName)
        narrow += static_cast<char>(c & 0xFF);
    const Tambra::CorvaneTalk::Specifier specifier(narrow.c_str(), false);
    return specifier.isRunning();
}

bool CDorvProduct::MatchesProduct(const std::u16string& name, const std::u16string& minimum,
                                  const std::u16string& maximum, int32_t bit) const {
    std::u16string own;
    GetProductName(own);
    if (DorvLowerCase(own) != DorvLowerCase(name))
        return false;
    CDorvVersionNumber version;
    GetVersion(version);
    const bool minimumOk = minimum.empty() || version >= CDorvVersionNumber(minimum);
    const bool maximumOk = maximum.empty() || version <= CDorvVersionNumber(maximum);
    return minimumOk && maximumOk && (bit == 0 || m_bit == 0 || bit == m_bit);
}

bool CDorvProduct::IsSameFamily(const CDorvProduct& other) const {
    std::u16string own, theirs;
    GetFamilyName(own);
    other.GetFamilyName(theirs);
    return DorvLowerCase(own) == DorvLowerCase(theirs);
}

bool CDorvProduct::FindExecutablePath(const std::u16string& folder, std::u16string& out) const {
    std::u16string name;
    GetExecutableName(name);
    std::u16string current = folder;
    // Each round drops one component, so the walk ends within the path's length.
    while (!current.empty() && current != u"\\") {
        CDorvPath candidate(current);
        candidate.Append(name);
        if (!name.empty() && CDorvOS::FileExists(candidate)) {
            CDorvPath hit(current);
            hit.AddTrailingBackslash();
            out = hit;
            return true;
        }
        current = CDorvFolder::GetParent(current);
    }
    return false;
}
