#include "kitharbor/zrfc/DorvPath.h"

namespace {

constexpr size_t kMaxPath = 260;
constexpr size_t kMaxSplitPart = kMaxPath - 1;

size_t lastBackslash(const std::u16string& s) { return s.rfind(u'\\'); }

// Index just after the folder part: 0 when there is no backslash.
size_t nameStart(const std::u16string& s) {
    const size_t b = lastBackslash(s);
    return b == std::u16string::npos ? 0 : b + 1;
}

// Index of the dot that starts the extension, npos when the name part has none.
size_t extensionDot(const std::u16string& s) {
    const size_t dot = s.rfind(u'.');
    if (dot == std::u16string::npos || dot < nameStart(s))
        return std::u16string::npos;
    return dot;
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

std::u16string CDorvPath::GetFolderPart() const {
    size_t cut = lastBackslash(*this);
    if (cut == npos)
        cut = rfind(u':');
    return cut == npos ? std::u16string(*this) : substr(0, cut + 1);
}

std::u16string CDorvPath::GetFileName() const { return substr(nameStart(*this)); }

std::u16string CDorvPath::GetFileNameAnySeparator() const {
    size_t cut = lastBackslash(*this);
    if (cut == npos)
        cut = rfind(u'/');
    return cut == npos ? std::u16string(*this) : substr(cut + 1);
}

std::u16string CDorvPath::GetExtension() const {
    const size_t dot = extensionDot(*this);
    return dot == npos ? std::u16string() : substr(dot + 1);
}

void CDorvPath::SetFolderPart(const char16_t* folder) {
    const std::u16string name = GetFileName();
    CDorvPath result(folder);
    result.AddTrailingBackslash();
    assign(result + name);
}

void CDorvPath::SetFileName(const char16_t* name) {
    const std::u16string oldExtension = GetExtension();
    erase(nameStart(*this));
    if (name == nullptr || *name == 0)
        return;
    const std::u16string newName(name);
    append(newName);
    if (!oldExtension.empty() && newName.find(u'.') == npos) {
        push_back(u'.');
        append(oldExtension);
    }
}

void CDorvPath::SetExtension(const char16_t* extension) {
    const size_t dot = extensionDot(*this);
    if (dot != npos)
        erase(dot);
    if (extension != nullptr && *extension != 0) {
        push_back(u'.');
        append(extension);
    }
}

void CDorvPath::Append(const char16_t* component) {
    if (component == nullptr)
        return;
    std::u16string part(component);
    if (empty()) {
        assign(part);
        return;
    }
    const bool pathEnds = back() == u'\\';
    const bool partBegins = !part.empty() && part.front() == u'\\';
    if (partBegins && pathEnds)
        part.erase(0, 1);
    else if (!partBegins && !pathEnds)
        push_back(u'\\');
    append(part);
}

void CDorvPath::SplitPath(std::u16string& drive, std::u16string& folder, std::u16string& name,
                          std::u16string& extension) const {
    drive.clear();
    folder.clear();
    name.clear();
    extension.clear();
    size_t pos = 0;
    if (size() >= 2 && isAsciiLetter((*this)[0]) && (*this)[1] == u':') {
        drive = substr(0, 2);
        pos = 2;
    }
    const size_t lastSep = find_last_of(u"\\/");
    if (lastSep != npos && lastSep >= pos) {
        folder = substr(pos, lastSep + 1 - pos);
        pos = lastSep + 1;
    }
    const size_t dot = rfind(u'.');
    if (dot != npos && dot >= pos) {
        name = substr(pos, dot - pos);
        extension = substr(dot + 1);  // the splitter's leading dot is dropped
    } else {
        name = substr(pos);
    }
    // Parts longer than the splitter's buffers are cut to fit.
    for (std::u16string* part : {&drive, &folder, &name, &extension})
        if (part->size() > kMaxSplitPart)
            part->resize(kMaxSplitPart);
}

void CDorvPath::NormalizeSeparators() {
    for (auto& c : *this)
        if (c == u'/' || c == u':' || c == u'\u00A5')
            c = u'\\';
}

void CDorvPath::AddTrailingBackslash() {
    if (empty() || back() != u'\\')
        push_back(u'\\');
}

bool CDorvPath::IsValidPath() const {
    const size_t n = size();
    if (n < 3 || n > kMaxPath)
        return false;
    if (find_first_of(u"<>/|\"*?") != npos)
        return false;

    const char16_t first = (*this)[0];
    size_t start;
    if (first == u'\\') {
        if ((*this)[1] != u'\\')
            return false;
        start = 2;
    } else if (isAsciiLetter(first) && (*this)[1] == u':' && (*this)[2] == u'\\') {
        if (n == 3)
            return true;
        start = 3;
    } else {
        return false;
    }

    if (find(u':', 2) != npos)
        return false;

    size_t pos = start;
    while (pos < n) {
        size_t end = find(u'\\', pos);
        if (end == npos)
            end = n;
        if (end == pos)
            return false;  // empty component: two backslashes in a row
        const char16_t head = (*this)[pos];
        const char16_t tail = (*this)[end - 1];
        if (head == u'.' || head == u' ' || tail == u'.' || tail == u' ')
            return false;
        pos = end + 1;  // a single trailing backslash ends the walk
    }
    return true;
}
