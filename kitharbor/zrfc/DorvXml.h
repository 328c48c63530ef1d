// The installer's in-memory XML tree and its writer. CDorvXmlObject is an element; comments and
// verbatim markup are node subclasses; CDorvXmlFile binds a tree to a file and a code page.
//
// Layout of the writer: one tab per nesting level, CR LF after each line, attributes in
// code-unit order of their names. Every attribute value and every element text is escaped, so
// what is written always reads back as the same tree.
#pragma once

#include "kitharbor/zrfc/DorvString.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Wide string to wide string, keys unique and ordered by UTF-16 code units (case-sensitive).
class CDorvStringMap : public std::map<std::u16string, std::u16string> {
public:
    bool Lookup(const std::u16string& key, std::u16string& value) const;
    void SetAt(const std::u16string& key, const std::u16string& value) { (*this)[key] = value; }
};

class CDorvStringMapIterator {
public:
    explicit CDorvStringMapIterator(const CDorvStringMap& map) : m_map(map), m_it(map.begin()) {}
    bool IsEnd() const { return m_it == m_map.end(); }
    std::u16string GetKey() const { return m_it->first; }
    std::u16string GetValue() const { return m_it->second; }
    void Next() { ++m_it; }

private:
    const CDorvStringMap& m_map;
    CDorvStringMap::const_iterator m_it;
};

class CDorvXmlObject {
public:
    class ChildIterator {
    public:
        explicit ChildIterator(const std::vector<CDorvXmlObject*>& children) : m_children(children) {}
        void First() { m_index = 0; }
        bool IsEnd() const { return m_index >= m_children.size(); }
        CDorvXmlObject* Current() const { return IsEnd() ? nullptr : m_children[m_index]; }
        // Moves on and answers the child it left.
        CDorvXmlObject* Next() {
            CDorvXmlObject* left = Current();
            if (!IsEnd())
                ++m_index;
            return left;
        }

    private:
        const std::vector<CDorvXmlObject*>& m_children;
        size_t m_index = 0;
    };

    CDorvXmlObject() = default;
    explicit CDorvXmlObject(const std::u16string& name) : m_name(name) {}
    CDorvXmlObject(const CDorvXmlObject& other) { CopyFrom(other); }
    CDorvXmlObject& operator=(const CDorvXmlObject&) = delete;
    virtual ~CDorvXmlObject();

    virtual CDorvXmlObject* Clone() const;
    virtual void GetName(std::u16string& out) const { out = m_name; }
    virtual void Write(int level, std::u16string& out) const;
    virtual bool AppliesTo(const std::u16string&) const { return true; }

    // Replaces children (the former ones are destroyed), attributes and fields by a deep copy.
    CDorvXmlObject& CopyFrom(const CDorvXmlObject& other);

    void SetName(const std::u16string& name) { m_name = name; }
    void SetText(const std::u16string& text) { m_text = text; }
    const std::u16string& GetText() const { return m_text; }
    bool GetCData() const { return m_cdata; }
    void SetCData(bool on) { m_cdata = on; }
    bool HasExplicitEndTag() const { return m_explicitEndTag; }
    void SetExplicitEndTag(bool on) { m_explicitEndTag = on; }

    void SetAttribute(const std::u16string& name, const std::u16string& value) { m_attributes.SetAt(name, value); }
    bool GetAttribute(const std::u16string& name, std::u16string& value) const;
    const CDorvStringMap& Attributes() const { return m_attributes; }

    // Takes ownership (a null child is kept and passed over by every walk).
    void AddChild(CDorvXmlObject* child) { m_children.push_back(child); }
    // After `reference` (null: at the end). A reference that is not a child changes nothing
    // and the child is not taken: answers false then.
    bool InsertChild(CDorvXmlObject* child, const CDorvXmlObject* reference);
    // Before `reference` (null: as the first child), with the same rule for a reference that is
    // not a child.
    bool InsertChildBefore(CDorvXmlObject* child, const CDorvXmlObject* reference);
    // As the first child; takes ownership.
    void PrependChild(CDorvXmlObject* child) { m_children.insert(m_children.begin(), child); }
    // Unlinks the first occurrence of `child` without deleting it (the caller takes it back);
    // false when it is not a child.
    bool RemoveChild(const CDorvXmlObject* child);
    // Unlinks every child without deleting them; the caller takes them back, in their order.
    std::vector<CDorvXmlObject*> TakeChildren() {
        std::vector<CDorvXmlObject*> children;
        children.swap(m_children);
        return children;
    }
    size_t GetChildCount() const { return m_children.size(); }
    const std::vector<CDorvXmlObject*>& Children() const { return m_children; }
    ChildIterator* NewIterator() const { return new ChildIterator(m_children); }
    ChildIterator* NewChildIterator() const { return NewIterator(); }

    void WriteChildren(int level, std::u16string& out) const;
    bool HasElementChildren() const;
    CDorvXmlObject* FindElement(const std::u16string& name) const;
    class CDorvXmlComment* FindComment(const std::u16string& text) const;

    // "&" "<" ">" the double quote and "'" become entity references.
    static void EscapeAttributeValue(const std::u16string& in, std::u16string& out);
    // "&" "<" ">" become entity references.
    static void EscapeText(const std::u16string& in, std::u16string& out);

protected:
    std::vector<CDorvXmlObject*> m_children;
    CDorvStringMap m_attributes;
    std::u16string m_name;
    std::u16string m_text;
    bool m_cdata = false;
    bool m_explicitEndTag = false;
};

class CDorvXmlComment : public CDorvXmlObject {
public:
    explicit CDorvXmlComment(const char16_t* text = nullptr) : m_comment(text ? text : u"") {}
    CDorvXmlObject* Clone() const override { return new CDorvXmlComment(m_comment.c_str()); }
    void GetName(std::u16string& out) const override { out = u"comment"; }
    void Write(int level, std::u16string& out) const override;
    void SetText(const std::u16string& text) { m_comment = text; }
    const std::u16string& GetCommentText() const { return m_comment; }

private:
    std::u16string m_comment;
};

class CDorvXmlMisc : public CDorvXmlObject {
public:
    explicit CDorvXmlMisc(const std::u16string& text) : m_markup(text) {}
    CDorvXmlObject* Clone() const override { return new CDorvXmlMisc(m_markup); }
    void GetName(std::u16string& out) const override { out = u"misc"; }
    void Write(int level, std::u16string& out) const override;
    const std::u16string& GetMarkup() const { return m_markup; }

private:
    std::u16string m_markup;
};

class CDorvXmlFile : public CDorvXmlObject {
public:
    CDorvXmlFile();

    uint32_t GetEncoding() const { return m_encoding; }
    void SetEncoding(uint32_t codePage) { m_encoding = codePage; }
    const std::u16string& GetDeclaration() const { return m_declaration; }
    void SetDeclaration(const std::u16string& declaration) { m_declaration = declaration; }

    // Writes the tree with the document's code page and byte-order mark: 0, or -1 when the
    // file cannot be written.
    virtual int Save(const char16_t* path);
    virtual int Load(const char16_t* path) = 0;
    int SaveText(const char16_t* path, const std::u16string& text);

protected:
    std::u16string m_declaration;
    uint32_t m_encoding;
};
