// The file-extension and FTP extension-map items: line edits of the host's plain-text files.
// Searches run in a lower-case copy of the text and the edits are made at the same positions
// in the text itself.
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvTextConfigFile.h"
#include "kitharbor/zrfc/DorvString.h"

namespace {

constexpr int32_t kNotExtensionsFile = 27;
constexpr int32_t kNotFtpMapFile = 28;
constexpr int32_t kFtpInsertWithoutExtension = 22;
constexpr int32_t kFtpRemoveWithoutExtension = 23;
constexpr int32_t kInsertWithoutExtension = 24;
constexpr int32_t kInsertWithoutDescription = 25;
constexpr int32_t kRemoveWithoutExtension = 26;

// The text with a final "\r\n".
std::u16string Prepared(const std::u16string& text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0)
        return text;
    return text + u"\r\n";
}

int32_t RemoveExtension(CDorvTextConfigFile& file, const std::u16string& extension,
                        const std::u16string& description) {
    if (extension.empty())
        return kRemoveWithoutExtension;
    const std::u16string wanted = DorvLowerCase(extension);
    const std::u16string wantedDescription = DorvLowerCase(description);
    // Every entry of the extension goes, one per pass.
    for (bool cut = true; cut;) {
        cut = false;
        std::u16string text = Prepared(file.GetText());
        const std::u16string lower = DorvLowerCase(text);
        for (size_t p = lower.find(wanted); p != std::u16string::npos; p = lower.find(wanted, p + 1)) {
            const size_t q = p + wanted.size();
            const bool starts = p == 0 || lower[p - 1] == u',' || (p >= 2 && lower.compare(p - 2, 2, u"\r\n") == 0);
            const bool ends = q + 1 < lower.size() && (lower[q] == u',' || lower[q] == u':');
            const size_t colon = lower.find(u':', p);
            const size_t lineEnd = lower.find(u"\r\n", p);
            if (!starts || !ends || colon == std::u16string::npos || lineEnd == std::u16string::npos ||
                colon == 0 || lineEnd == 0 || colon > lineEnd)
                continue;
            if (!wantedDescription.empty() && lower.substr(colon + 1, lineEnd - colon - 1) != wantedDescription)
                continue;
            if (p > 0 && text[p - 1] == u',')
                text.erase(p - 1, q - p + 1);
            else if (text[q] == u',')
                text.erase(p, q - p + 1);
            else
                text.erase(p, lineEnd + 2 - p);
            file.SetText(text);
            cut = true;
            break;
        }
    }
    return config_change::kDone;
}

int32_t RemoveFtpLine(CDorvTextConfigFile& file, const std::u16string& extension) {
    if (extension.empty())
        return kFtpRemoveWithoutExtension;
    std::u16string text = Prepared(file.GetText());
    const std::u16string lower = DorvLowerCase(text);
    const std::u16string head = DorvLowerCase(extension) + u"\t";
    for (size_t start = 0; start < lower.size();) {
        const size_t end = lower.find(u"\r\n", start);
        const size_t next = end == std::u16string::npos ? lower.size() : end + 2;
        if (lower.compare(start, head.size(), head) == 0) {
            text.erase(start, next - start);
            file.SetText(text);
            break;
        }
        start = next;
    }
    return config_change::kDone;
}

}  // namespace

int32_t CDorvExtensionsChangeRemove::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    auto* file = dynamic_cast<CDorvTextConfigFile*>(document);
    if (file == nullptr)
        return kNotExtensionsFile;
    return RemoveExtension(*file, Property(u"extension"), Property(u"description"));
}

int32_t CDorvExtensionsChangeInsert::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    auto* file = dynamic_cast<CDorvTextConfigFile*>(document);
    if (file == nullptr)
        return kNotExtensionsFile;
    const std::u16string extension = Property(u"extension");
    const std::u16string description = Property(u"description");
    if (extension.empty())
        return kInsertWithoutExtension;
    if (description.empty())
        return kInsertWithoutDescription;
    RemoveExtension(*file, extension, description);
    std::u16string text = Prepared(file->GetText());
    const size_t at = DorvLowerCase(text).find(u":" + DorvLowerCase(description));
    if (at == std::u16string::npos)
        text += extension + u":" + description + u"\r\n";
    else
        text.insert(at, u"," + extension);
    file->SetText(text);
    return config_change::kDone;
}

int32_t CDorvExtensionsChangeInsert::Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    auto* file = dynamic_cast<CDorvTextConfigFile*>(document);
    if (file == nullptr)
        return kNotExtensionsFile;
    return RemoveExtension(*file, Property(u"extension"), Property(u"description"));
}

int32_t CDorvFTPExtensionMapChangeRemove::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    auto* file = dynamic_cast<CDorvTextConfigFile*>(document);
    if (file == nullptr)
        return kNotFtpMapFile;
    return RemoveFtpLine(*file, Property(u"extension"));
}

int32_t CDorvFTPExtensionMapChangeInsert::Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    auto* file = dynamic_cast<CDorvTextConfigFile*>(document);
    if (file == nullptr)
        return kNotFtpMapFile;
    const std::u16string extension = Property(u"extension");
    if (extension.empty())
        return kFtpInsertWithoutExtension;
    RemoveFtpLine(*file, extension);
    std::u16string text = Prepared(file->GetText());
    const std::u16string lower = DorvLowerCase(text);
    const std::u16string wanted = DorvLowerCase(extension);
    size_t place = 0;
    for (size_t start = 0; start < lower.size();) {
        const size_t end = lower.find(u"\r\n", start);
        const size_t next = end == std::u16string::npos ? lower.size() : end + 2;
        const size_t lineEnd = end == std::u16string::npos ? lower.size() : end;
        const size_t tab = lower.find(u'\t', start);
        if (tab != std::u16string::npos && tab < lineEnd) {
            if (lower.substr(start, tab - start) > wanted)
                break;
            place = next;
        }
        start = next;
    }
    // "type" holds the reader's lower-case "ascii" or "binary"; binary is the default.
    const bool ascii = Property(u"type") == u"ascii";
    text.insert(place, extension + u"\t" + (ascii ? u"ASCII" : u"BINARY") + u"\r\n");
    file->SetText(text);
    return config_change::kDone;
}

int32_t CDorvFTPExtensionMapChangeInsert::Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) {
    auto* file = dynamic_cast<CDorvTextConfigFile*>(document);
    if (file == nullptr)
        return kNotFtpMapFile;
    return RemoveFtpLine(*file, Property(u"extension"));
}
