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

// ---- source formats ----

namespace {
constexpr int32_t kNotSourceFormatFile = 11;
constexpr int32_t kNoEntryName = 13;
constexpr int32_t kNoSection = 18;
constexpr int32_t kEntryNotEnded = 21;

// After the tag ending at `gt`: past the line end when it comes before the next "<", else up to
// the next "<", else just after the tag.
size_t PastTag(const std::u16string& lower, size_t gt) {
    const size_t lineEnd = lower.find(u"\r\n", gt + 1);
    const size_t next = lower.find(u'<', gt + 1);
    if (lineEnd != std::u16string::npos && (next == std::u16string::npos || lineEnd < next))
        return lineEnd + 2;
    return next != std::u16string::npos ? next : gt + 1;
}
}  // namespace

bool CDorvSourceFormatChange::FindSection(CDorvXmlFile* document, const std::u16string& start,
                                          const std::u16string& end, Section& section) {
    auto* file = dynamic_cast<CDorvTextConfigFile*>(document);
    if (file == nullptr)
        return false;
    const std::u16string lower = DorvLowerCase(file->GetText());
    const size_t marker = lower.find(DorvLowerCase(start));
    if (marker == std::u16string::npos)
        return false;
    const size_t after = marker + start.size();
    const size_t tag = lower.find(u'<', after);
    const size_t lineEnd = lower.find(u"\r\n", after);
    if (tag != std::u16string::npos && (lineEnd == std::u16string::npos || tag < lineEnd))
        section.begin = tag;
    else if (lineEnd != std::u16string::npos)
        section.begin = lineEnd + 2;
    else
        section.begin = after;
    const size_t endMarker = lower.find(DorvLowerCase(end), section.begin);
    if (endMarker == std::u16string::npos)
        return false;
    section.end = endMarker;
    section.text = lower.substr(section.begin, endMarker - section.begin);
    return true;
}

int32_t CDorvSourceFormatChange::RemoveEntry(CDorvXmlFile* document, const std::u16string& start,
                                             const std::u16string& end) const {
    auto* file = dynamic_cast<CDorvTextConfigFile*>(document);
    if (file == nullptr)
        return kNotSourceFormatFile;
    std::u16string name;
    GetEntryName(name);
    if (name.empty())
        return kNoEntryName;
    Section section;
    if (!FindSection(document, start, end, section))
        return kNoSection;
    const std::u16string lowerName = DorvLowerCase(name);
    size_t found = section.text.find(u"<" + lowerName + u" ");
    if (found == std::u16string::npos)
        found = section.text.find(u"<" + lowerName + u">");
    if (found == std::u16string::npos)
        return config_change::kDone;
    std::u16string text = file->GetText();
    const std::u16string lower = DorvLowerCase(text);
    const size_t from = section.begin + found;
    // The entry's own ">": one past the next "<" would belong to another tag or to the next
    // section's marker, and cutting up to it would take them out too.
    const size_t gt = lower.find(u'>', from);
    const size_t nextTag = lower.find(u'<', from + 1);
    if (gt == std::u16string::npos || (nextTag != std::u16string::npos && nextTag < gt))
        return kEntryNotEnded;
    size_t to = gt + 1;
    const size_t lineEnd = lower.find(u"\r\n", gt + 1);
    const size_t next = lower.find(u'<', gt + 1);
    if (lineEnd != std::u16string::npos && (next == std::u16string::npos || lineEnd < next))
        to = lineEnd + 2;
    text.erase(from, to - from);
    file->SetText(text);
    return config_change::kDone;
}

int32_t CDorvSourceFormatChange::InsertEntry(CDorvXmlFile* document, const std::u16string& start,
                                             const std::u16string& end) const {
    auto* file = dynamic_cast<CDorvTextConfigFile*>(document);
    if (file == nullptr)
        return kNotSourceFormatFile;
    std::u16string name;
    GetEntryName(name);
    if (name.empty())
        return kNoEntryName;
    RemoveEntry(document, start, end);
    std::u16string entry;
    BuildEntry(entry, true);
    Section section;
    if (!FindSection(document, start, end, section))
        return kNoSection;
    std::u16string text = file->GetText();
    const std::u16string lower = DorvLowerCase(text);
    const std::u16string lowerName = DorvLowerCase(name);
    size_t place = section.begin;
    for (size_t at = section.begin;;) {
        const size_t tag = lower.find(u'<', at);
        if (tag == std::u16string::npos || tag >= section.end)
            break;
        const size_t nameEnd = lower.find_first_of(u" >", tag + 1);
        const size_t gt = lower.find(u'>', tag + 1);
        const size_t nextTag = lower.find(u'<', tag + 1);
        if (nameEnd == std::u16string::npos || gt == std::u16string::npos ||
            (nextTag != std::u16string::npos && nextTag < gt))
            break;  // a tag that does not end before the next one: the place stays before it
        const std::u16string tagName = lower.substr(tag + 1, nameEnd - tag - 1);
        if (tagName != u"!--") {
            if (tagName > lowerName)
                break;
            place = PastTag(lower, gt);
        }
        at = gt + 1;
    }
    text.insert(place, entry);
    file->SetText(text);
    return config_change::kDone;
}

namespace {
void AppendQuoted(std::u16string& out, const char16_t* name, const std::u16string& value) {
    out += u" ";
    out += name;
    out += u"=\"" + value + u"\"";
}
}  // namespace

void CDorvSourceFormatChangeElementInsert::BuildEntry(std::u16string& out, bool lineEnd) const {
    out = u"<" + Property(u"name");
    if (!Property(u"break").empty())
        AppendQuoted(out, u"break", Property(u"break"));
    if (Property(u"indent") == u"true")
        out += u" indent";
    const std::u16string group = Property(u"indentGroup");
    if (group.size() == 1 && group[0] >= u'1' && group[0] <= u'8')
        AppendQuoted(out, u"igroup", group);
    if (!Property(u"namecase").empty())
        AppendQuoted(out, u"namecase", Property(u"namecase"));
    if (Property(u"noformat") == u"true")
        out += u" noformat";
    out += u">";
    if (lineEnd)
        out += u"\r\n";
}

void CDorvSourceFormatChangeAttributeInsert::BuildEntry(std::u16string& out, bool lineEnd) const {
    out = u"<" + Property(u"name");
    if (!Property(u"namecase").empty())
        AppendQuoted(out, u"namecase", Property(u"namecase"));
    if (Property(u"samecase") == u"true")
        out += u" samecase";
    out += u">";
    if (lineEnd)
        out += u"\r\n";
}

void CDorvSourceFormatChangeElementRemove::BuildEntry(std::u16string& out, bool) const { out.clear(); }
void CDorvSourceFormatChangeAttributeRemove::BuildEntry(std::u16string& out, bool) const { out.clear(); }
