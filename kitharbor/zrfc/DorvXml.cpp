/*
 * Turns the element tree into indented XML text and puts that text on disk, and holds the tree's
 * copying, searching and child-list operations. Save passes one string down the tree: Write
 * appends a node's markup and calls WriteChildren, which comes back to the virtual Write of each
 * non-null child one level deeper. SaveText then encodes the finished string in m_encoding while
 * the replacement file is being filled. Parents own their children through raw pointers, so a node
 * may stand in one child list only.
 */
#include "kitharbor/zrfc/DorvXml.h"

#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The process's umask, read without changing it (another thread may be making files meanwhile).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    // The number is octal: for "Umask:" followed by a tab and 0027, strtoul skips the tab and
    // yields 027.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    // Reached when no such line could be read; a new document then gets 0666 & ~022 = 0644.
    return 022;
}

// A negative level gives no tabs; cast to size_t unclamped, it would ask for an enormous string.
void indent(int level, std::u16string& out) { out.append(static_cast<size_t>(std::max(level, 0)), u'\t'); }

constexpr const char16_t* kLineEnd = u"\r\n";

// "]]>" cannot stand inside a CDATA section: it is split across two sections.
std::u16string cdataBody(const std::u16string& text) {
    std::u16string out;
    size_t p = 0;
    for (;;) {
        const size_t at = text.find(u"]]>", p);
        if (at == std::u16string::npos)
            break;
        // Both brackets stay in the current section and the ">" opens the next one: a]]>b is cut
        // into a]] and >b. Resuming at the ">" means the same match is not found twice.
        out.append(text, p, at + 2 - p);
        out += u"]]><![CDATA[";
        p = at + 2;
    }
    out.append(text, p, std::u16string::npos);
    return out;
}

}  // namespace

bool CDorvStringMap::Lookup(const std::u16string& key, std::u16string& value) const {
    const auto it = find(key);
    if (it == end())
        return false;
    value = it->second;
    return true;
}

// Deletes the whole subtree, since each child does the same. Unlink a child with RemoveChild or
// TakeChildren first if it must outlive its parent.
CDorvXmlObject::~CDorvXmlObject() {
    for (CDorvXmlObject* child : m_children)
        delete child;
}

// A subclass that does not override this is cloned as a plain element and loses its own fields.
CDorvXmlObject* CDorvXmlObject::Clone() const { return new CDorvXmlObject(*this); }

CDorvXmlObject& CDorvXmlObject::CopyFrom(const CDorvXmlObject& other) {
    if (&other == this)
        return *this;
    // Null children are left out, so the copy can have fewer entries than the source.
    std::vector<CDorvXmlObject*> clones;
    for (const CDorvXmlObject* child : other.m_children)
        if (child != nullptr)
            if (CDorvXmlObject* copy = child->Clone())
                clones.push_back(copy);
    // The former children are destroyed: nothing else owns them.
    for (CDorvXmlObject* child : m_children)
        delete child;
    m_children = std::move(clones);
    // An attribute with an empty name is dropped, as it could not be written as valid XML.
    CDorvStringMap attributes;
    for (const auto& [name, value] : other.m_attributes)
        if (!name.empty())
            attributes.SetAt(name, value);
    m_attributes = std::move(attributes);
    m_name = other.m_name;
    m_text = other.m_text;
    m_cdata = other.m_cdata;
    m_explicitEndTag = other.m_explicitEndTag;
    return *this;
}

bool CDorvXmlObject::GetAttribute(const std::u16string& name, std::u16string& value) const {
    if (m_attributes.Lookup(name, value))
        return true;
    // Lookup leaves the output alone on a miss; here it is emptied, so only the return value tells
    // a missing attribute from an empty one.
    value.clear();
    return false;
}

bool CDorvXmlObject::InsertChild(CDorvXmlObject* child, const CDorvXmlObject* reference) {
    // Null is taken as "at the end" before the search, so a null entry in the list can never serve
    // as the reference.
    if (reference == nullptr) {
        m_children.push_back(child);
        return true;
    }
    const auto it = std::find(m_children.begin(), m_children.end(), reference);
    if (it == m_children.end())
        return false;
    m_children.insert(it + 1, child);
    return true;
}

bool CDorvXmlObject::InsertChildBefore(CDorvXmlObject* child, const CDorvXmlObject* reference) {
    if (reference == nullptr) {
        PrependChild(child);
        return true;
    }
    const auto it = std::find(m_children.begin(), m_children.end(), reference);
    if (it == m_children.end())
        return false;
    m_children.insert(it, child);
    return true;
}

bool CDorvXmlObject::RemoveChild(const CDorvXmlObject* child) {
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return false;
    m_children.erase(it);
    return true;
}

void CDorvXmlObject::WriteChildren(int level, std::u16string& out) const {
    for (const CDorvXmlObject* child : m_children)
        if (child != nullptr)
            child->Write(level + 1, out);
}

// Everything but a comment counts, verbatim markup nodes included.
bool CDorvXmlObject::HasElementChildren() const {
    for (const CDorvXmlObject* child : m_children)
        if (child != nullptr && dynamic_cast<const CDorvXmlComment*>(child) == nullptr)
            return true;
    return false;
}

// Searches depth first, ignoring case, and never tests this node itself. A child's whole subtree
// comes before its next sibling, so a match nested in the first child wins over a second child of
// that name.
CDorvXmlObject* CDorvXmlObject::FindElement(const std::u16string& name) const {
    const std::u16string wanted = DorvLowerCase(name);
    for (CDorvXmlObject* child : m_children) {
        if (child == nullptr)
            continue;
        std::u16string childName;
        child->GetName(childName);
        if (DorvLowerCase(childName) == wanted)
            return child;
        if (CDorvXmlObject* found = child->FindElement(name))
            return found;
    }
    return nullptr;
}

// Looks at direct children only, unlike FindElement, and compares the whole text without regard to
// case.
CDorvXmlComment* CDorvXmlObject::FindComment(const std::u16string& text) const {
    const std::u16string wanted = DorvLowerCase(text);
    for (CDorvXmlObject* child : m_children) {
        if (child == nullptr)
            continue;
        std::u16string childName;
        child->GetName(childName);
        auto* comment = dynamic_cast<CDorvXmlComment*>(child);
        if (childName == u"comment" && comment != nullptr &&
            DorvLowerCase(comment->GetCommentText()) == wanted)
            return comment;
    }
    return nullptr;
}

void CDorvXmlObject::EscapeAttributeValue(const std::u16string& in, std::u16string& out) {
    // The output is emptied before the input is read, so the two must be different strings.
    out.clear();
    for (char16_t c : in) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&apos;"; break;
        // Line ends and tabs in a value would be normalised to blanks by a reader.
        case u'\r': out += u"&#13;"; break;
        case u'\n': out += u"&#10;"; break;
        case u'\t': out += u"&#9;"; break;
        default: out.push_back(c);
        }
    }
}

void CDorvXmlObject::EscapeText(const std::u16string& in, std::u16string& out) {
    out.clear();
    for (char16_t c : in) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        // A reader turns a raw CR into LF, so it goes out as a character reference.
        case u'\r': out += u"&#13;"; break;
        default: out.push_back(c);
        }
    }
}

void CDorvXmlObject::Write(int level, std::u16string& out) const {
    std::u16string name;
    GetName(name);
    indent(level, out);
    out += u"<";
    out += name;
    std::u16string escaped;
    for (const auto& [attribute, value] : m_attributes) {
        EscapeAttributeValue(value, escaped);
        out += u" ";
        out += attribute;
        out += u"=\"";
        out += escaped;
        out += u"\"";
    }
    // The short form needs all three: no text, no children and no request for an end tag.
    if (m_text.empty() && m_children.empty() && !m_explicitEndTag) {
        out += u" />";
        out += kLineEnd;
        return;
    }
    out += u">";
    if (m_text.empty()) {
        out += kLineEnd;
    } else if (m_cdata) {
        out += kLineEnd;
        indent(level + 1, out);
        out += u"<![CDATA[";
        out += cdataBody(m_text);
        out += u"]]>";
        out += kLineEnd;
        indent(level, out);
    } else {
        // Plain text follows the start tag directly, because a line end or tabs put here would be
        // read back as part of the text.
        EscapeText(m_text, escaped);
        out += escaped;
    }
    // The text is one string written ahead of all children; its place among them is not recorded.
    WriteChildren(level, out);
    if (m_text.empty())
        indent(level, out);
    out += u"</";
    out += name;
    out += u">";
    out += kLineEnd;
}

void CDorvXmlComment::Write(int level, std::u16string& out) const {
    // "--" cannot stand inside a comment, nor "-" at its end: a blank goes between.
    std::u16string body;
    for (char16_t c : m_comment) {
        // Checking the last character written handles runs too: "---" becomes "- - -". A final "-"
        // is parted from the end mark by the blank written below.
        if (c == u'-' && !body.empty() && body.back() == u'-')
            body.push_back(u' ');
        body.push_back(c);
    }
    indent(level, out);
    out += u"<!-- ";
    out += body;
    out += u" -->";
    out += kLineEnd;
}

void CDorvXmlMisc::Write(int level, std::u16string& out) const {
    indent(level, out);
    // Goes out unescaped, so the node must hold finished markup.
    out += m_markup;
    out += kLineEnd;
}

CDorvXmlFile::CDorvXmlFile() : m_encoding(GetAnsiCodePage()) {}

int CDorvXmlFile::Save(const char16_t* path) {
    std::u16string text;
    Write(0, text);
    return SaveText(path, text);
}

int CDorvXmlFile::SaveText(const char16_t* path, const std::u16string& text) {
    if (path == nullptr)
        return -1;
    std::error_code ec;
    // On failure the path comes back empty, which leaves the folder unopened and ends in -1.
    const std::filesystem::path native = std::filesystem::absolute(kitharbor::os_detail::Native(path), ec);
    std::string name;
    const kitharbor::safe::Fd folder = native.empty() ? kitharbor::safe::Fd() : kitharbor::safe::OpenParent(native, name);
    if (!folder)
        return -1;
    // The document replaces what stands there in one step, written whole beside it first
    // (kitharbor::safe::WriteFileAt): a save cut off part-way leaves the file as it was, and a
    // command's journal records what will stand there before it does. It keeps the mode of the
    // file it replaces (writable for its owner); a new one gets what the umask allows.
    struct stat st {};
    mode_t mode = 0;
    // The name is looked up relative to the opened folder, the same one the write uses. A symbolic
    // link is examined itself, not its target, and so is refused as not being a regular file.
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode))
            return -1;
        // A read-only 0444 file becomes 0644.
        mode = (st.st_mode & 07777) | S_IWUSR;
    } else if (errno == ENOENT) {
        // Only a missing file counts as new; with a umask of 027 it gets 0640.
        mode = 0666 & ~currentUmask();
    } else {
        return -1;
    }
    const auto fill = [&](int out) {
        // The CDorvFile gets a descriptor of its own, so "out" stays usable for the fchmod below.
        const int fd = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return false;
        CDorvFile file(m_encoding);
        file.Attach(fd, path);
        try {
            file.WriteByteOrderMark();
            file.WriteString(text);
        } catch (const CFileException& failure) {
            errno = failure.OsError();
            return false;  // a short write is reported, not taken for a saved document
        }
        // fchmod ignores the umask, so the mode is set exactly as computed above; if it fails, the
        // save fails.
        return ::fchmod(out, mode) == 0;
    };
    return kitharbor::safe::WriteFileAt(folder.get(), name, fill, true, false) ? 0 : -1;
}
