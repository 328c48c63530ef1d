/*
 * Turns journal text into records and back again. For writing, appendLine escapes and joins fields
 * into one line; for reading, parse checks the first line, then splits each complete line with
 * fieldsOf, which unescapes every field. The header sets the flags in Parsed, and these later
 * choose the rules rollBack undoes by. Lines that describe the command fill the members of Parsed,
 * and the rest stay in file order as entries, because rollBack walks them from last to first.
 */
#include "kitharbor/DorvInstallJournalFormat.h"

#include "kitharbor/DorvInstallJournalIdentity.h"
#include "kitharbor/zrfc/Unicode.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace kitharbor::journal {

void appendEscaped(std::string& out, const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    if (std::none_of(text.begin(), text.end(), [](char c) { return c == '%' || c == '\t' || c == '\r' || c == '\n'; })) {
        out += text;
        return;
    }
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\r' || c == '\n') {
            // '%' is escaped too, so that reading is unambiguous: a tab becomes "%09", while a
            // literal "%09" becomes "%2509" and reads back unchanged.
            out += '%';
            out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits have to be there: in "a%4" the '%' is at 1 and 1 + 2 is not below the size
        // 3, so it is kept as plain text.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at raw tabs first and unescapes afterwards, so an escaped tab stays inside its field. The
// result holds at least one field, even for an empty line, which lets parse read fields[0]
// unchecked.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(unescape(line.substr(start, tab - start)));
        start = tab + 1;
    }
    fields.push_back(unescape(line.substr(start)));
    return fields;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    try {
        talvo::convert_utf16_to_utf8(text.begin(), text.end(), std::back_inserter(out));
    } catch (const std::runtime_error&) {
        out.clear();  // no path of ours is ill-formed UTF-16; such a text names nothing on disk
    }
    return out;
}

std::u16string utf16(const std::string& text) {
    try {
        return talvo::utf8_to_utf16(text);
    } catch (const std::runtime_error&) {
        // Ill-formed UTF-8 reads as empty text, so a caller cannot tell it from an empty field.
        return {};
    }
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The text has to be longer than the suffix: a file named just ".journal" does not match, so a
    // stem is never empty.
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// Cuts by length without looking at the ending; rollBackFolder calls it only after endsWith has
// matched kSuffix.
std::string stemOf(const std::string& journalName) {
    return journalName.substr(0, journalName.size() - std::strlen(kSuffix));
}

bool readPieces(int fd, const std::function<bool(const char*, size_t)>& take) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal has failed for no lasting reason and is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!take(buffer.data(), static_cast<size_t>(got)))
            return false;
    }
}

void appendLine(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += '\t';
        appendEscaped(out, fields[i]);
    }
    out += '\n';
}

CDorvInstallJournal::Command commandOf(const std::string& name) {
    // The position in kCommandNames is cast to the enum value, so both have to keep the same
    // order. An unknown name reads as install.
    for (size_t i = 0; i < std::size(kCommandNames); ++i)
        if (name == kCommandNames[i])
            return static_cast<CDorvInstallJournal::Command>(i);
    return CDorvInstallJournal::Command::install;
}

Parsed parse(const std::string& content) {
    Parsed p;
    const size_t headerEnd = content.find('\n');
    if (headerEnd == std::string::npos)
        return p;
    const std::string header = content.substr(0, headerEnd);
    if (header != kHeader && header != kHeader4 && header != kHeader3 && header != kHeader2 &&
        header != kEarlierHeader) {
        // A later build's journal is no journal to undo by these rules, but it is one: said.
        uint64_t format = 0;
        const size_t stem = std::strlen(kHeaderStem);
        // With 7 after the stem, newer becomes 7 while valid stays false. The cap at 1000000 keeps
        // the cast to int in range.
        if (header.compare(0, stem, kHeaderStem) == 0 && numberOf(std::string_view(header).substr(stem), format) &&
            format > static_cast<uint64_t>(kFormat))
            p.newer = format > 1000000 ? 1000000 : static_cast<int>(format);
        return p;
    }
    p.valid = true;
    p.earlier = header == kEarlierHeader;
    // The flags build on each other: formats 5 and 4 set contents and exact, 3 sets exact alone, 2
    // neither, and 1 sets only earlier beside valid.
    p.contents = header == kHeader || header == kHeader4;
    p.exact = p.contents || header == kHeader3;
    // Complete lines only: a line cut off by the kill announced a change that had not begun.
    for (size_t start = headerEnd + 1, end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> fields = fieldsOf(content.substr(start, end - start));
        // A keyword without a value falls through to the entries, where rollBack skips lines of
        // fewer than two fields. A keyword given twice keeps its last value.
        if (fields[0] == "extension" && fields.size() >= 2)
            p.which.extension = utf16(fields[1]);
        else if (fields[0] == "product" && fields.size() >= 2)
            p.which.product = utf16(fields[1]);
        else if (fields[0] == "record" && fields.size() >= 2)
            p.record = utf16(fields[1]);
        else if (fields[0] == "command" && fields.size() >= 2)
            p.which.command = commandOf(fields[1]);
        else if (fields[0] == "installation-file" && fields.size() >= 2)
            p.which.file = utf16(fields[1]);
        else
            p.entries.push_back(std::move(fields));
    }
    return p;
}

}  // namespace kitharbor::journal
