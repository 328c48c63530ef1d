#include "kitharbor/zrfc/DorvXMLParser.h"

#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/Unicode.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

using kitharbor::os_detail::FromUtf8;
using kitharbor::os_detail::ToUtf8;

// Expat is a UTF-8 build: every text it hands over is converted to UTF-16 here, before a
// virtual operation sees it.
struct CDorvXMLParser::Callbacks {
    static CDorvXMLParser* self(void* data) { return static_cast<CDorvXMLParser*>(data); }

    static void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** atts) {
        if (data == nullptr)
            return;
        std::vector<std::u16string> texts;
        for (const XML_Char** a = atts; a && *a; ++a)
            texts.push_back(FromUtf8(*a));
        std::vector<const char16_t*> array;
        for (const std::u16string& t : texts)
            array.push_back(t.c_str());
        array.push_back(nullptr);
        const std::u16string wideName = FromUtf8(name);
        self(data)->OnStartElement(wideName.c_str(), array.data());
        self(data)->m_cursor = nullptr;  // the array ends with this call
    }
    static void XMLCALL endElement(void* data, const XML_Char* name) {
        if (data != nullptr)
            self(data)->OnEndElement(FromUtf8(name).c_str());
    }
    static void XMLCALL characterData(void* data, const XML_Char* s, int len) {
        if (data == nullptr)
            return;
        const std::u16string text = FromUtf8(std::string(s, static_cast<size_t>(len)));
        self(data)->OnCharacterData(text.c_str(), static_cast<int>(text.size()));
    }
    static void XMLCALL startCData(void* data) {
        if (data != nullptr)
            self(data)->OnStartCData();
    }
    static void XMLCALL endCData(void* data) {
        if (data != nullptr)
            self(data)->OnEndCData();
    }
    static void XMLCALL comment(void* data, const XML_Char* text) {
        if (data != nullptr)
            self(data)->OnComment(FromUtf8(text).c_str());
    }
    static void XMLCALL startDoctype(void* data, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
        if (data != nullptr)
            self(data)->OnDocumentType(FromUtf8(name != nullptr ? name : "").c_str());
    }
    static void XMLCALL defaultHandler(void* data, const XML_Char* s, int len) {
        if (data == nullptr)
            return;
        const std::u16string text = FromUtf8(std::string(s, static_cast<size_t>(len)));
        self(data)->OnDefault(text.c_str(), static_cast<int>(text.size()));
    }

    static void install(CDorvXMLParser* parser) {
        XML_Parser p = parser->m_parser;
        XML_SetUserData(p, parser);
        XML_SetElementHandler(p, startElement, endElement);
        XML_SetCharacterDataHandler(p, characterData);
        XML_SetCdataSectionHandler(p, startCData, endCData);
        XML_SetCommentHandler(p, comment);
        XML_SetStartDoctypeDeclHandler(p, startDoctype);
        // A default handler also keeps internal entities of a document type unexpanded: they
        // reach OnDefault as their reference text.
        XML_SetDefaultHandler(p, defaultHandler);
    }
};

namespace {

// The text is handed over as UTF-16 in the machine's byte order.
constexpr const XML_Char* kProtocolEncoding = "UTF-16LE";
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16 text is handed to Expat as UTF-16LE");

bool isTrimmed(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string trim(const std::u16string& line) {
    size_t b = 0, e = line.size();
    while (b < e && isTrimmed(line[b]))
        ++b;
    while (e > b && isTrimmed(line[e - 1]))
        --e;
    return line.substr(b, e - b);
}

constexpr unsigned kLineCapacity = 4096;

// Expat's memory comes through these, so that a parse that failed because an allocation failed
// (a process short of memory or address space) says so: Expat itself may then report the token
// it could not store as an invalid one.
thread_local bool t_allocationFailed = false;

void* XMLCALL notingMalloc(size_t size) {
    void* memory = std::malloc(size);
    if (memory == nullptr && size != 0)
        t_allocationFailed = true;
    return memory;
}

void* XMLCALL notingRealloc(void* memory, size_t size) {
    void* grown = std::realloc(memory, size);
    if (grown == nullptr && size != 0)
        t_allocationFailed = true;
    return grown;
}

void XMLCALL plainFree(void* memory) { std::free(memory); }

const XML_Memory_Handling_Suite kNotingMemory{notingMalloc, notingRealloc, plainFree};

// The rest of the file, converted chunk by chunk (a character cut by a chunk's end is read
// again with the next chunk).
void readChunks(CDorvFile& input, std::u16string& out) {
    std::vector<char16_t> buffer(kLineCapacity + 1);
    bool atEnd = false;
    while (!atEnd) {
        const unsigned got = input.ReadChunk(buffer.data(), kLineCapacity + 1, &atEnd);
        if (got == 0 && !atEnd)
            break;
        out.append(buffer.data(), got);
    }
}

// The bytes up to the first CR or LF (which is consumed); false when the file has no byte
// left.
bool readFirstLineBytes(CDorvFile& input, std::string& bytes) {
    char block[kLineCapacity];
    bool any = false;
    for (;;) {
        const uint64_t position = input.GetPosition();
        const unsigned got = input.ReadBytes(block, sizeof block);
        if (got == 0)
            return any;
        any = true;
        for (unsigned i = 0; i < got; ++i) {
            if (block[i] == '\r' || block[i] == '\n') {
                bytes.append(block, i);
                input.Seek(static_cast<int64_t>(position + i + 1), CFile::begin);
                return true;
            }
        }
        bytes.append(block, got);
    }
}

// 0 when the file's bytes (after a UTF-8 byte-order mark) are well-formed UTF-8, else the
// line (from 1) that holds the first bad byte.
unsigned long illFormedUtf8Line(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const size_t bad = start + talvo::find_ill_formed_utf8(bytes.data() + start, bytes.size() - start);
    if (bad == bytes.size())
        return 0;
    return 1 + static_cast<unsigned long>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bad), '\n'));
}

}  // namespace

CDorvXMLParser::CDorvXMLParser() : m_encoding(GetAnsiCodePage()) {
    m_parser = XML_ParserCreate_MM(kProtocolEncoding, &kNotingMemory, nullptr);
    if (m_parser != nullptr)
        Callbacks::install(this);
}

CDorvXMLParser::~CDorvXMLParser() {
    if (m_parser != nullptr)
        XML_ParserFree(m_parser);
}

const char16_t* CDorvXMLParser::BeginAttributes(const char16_t** attributes) {
    m_cursor = attributes;
    return m_cursor ? *m_cursor : nullptr;
}

const char16_t* CDorvXMLParser::NextAttributeToken() {
    // The cursor never moves past the closing null entry.
    if (m_cursor == nullptr || *m_cursor == nullptr)
        return nullptr;
    return *++m_cursor;
}

const char16_t* CDorvXMLParser::NextAttributeValue() { return NextAttributeToken(); }

void CDorvXMLParser::StopParse(const std::u16string& reason) {
    if (m_stopped || m_parser == nullptr)
        return;
    m_stopped = true;
    m_errorText = reason;
    m_errorLine = XML_GetCurrentLineNumber(m_parser);
    m_errorColumn = XML_GetCurrentColumnNumber(m_parser);
    XML_StopParser(m_parser, XML_FALSE);
}

int CDorvXMLParser::ParseText(const char16_t* text, size_t count, bool final) {
    if (m_parser == nullptr) {
        m_errorText = u"out of memory";
        return 0;
    }
    if (count > static_cast<size_t>(INT_MAX) / 2) {
        m_errorText = u"document too large";
        return 0;
    }
    m_used = true;
    t_allocationFailed = false;
    const int status = XML_Parse(m_parser, reinterpret_cast<const char*>(text),
                                 static_cast<int>(count * 2), final ? 1 : 0);
    if (status != XML_STATUS_OK && m_errorText.empty()) {
        m_errorText = FromUtf8(XML_ErrorString(t_allocationFailed ? XML_ERROR_NO_MEMORY : XML_GetErrorCode(m_parser)));
        m_errorLine = XML_GetCurrentLineNumber(m_parser);
        m_errorColumn = XML_GetCurrentColumnNumber(m_parser);
    }
    return status == XML_STATUS_OK ? 1 : 0;
}

int CDorvXMLParser::ParseFile(const char16_t* path, bool wrap) {
    if (path == nullptr)
        return -1;
    m_errorText.clear();
    m_errorLine = m_errorColumn = 0;
    m_stopped = false;

    CDorvFile input(kCodePageUtf8);
    if (!input.Open(path, CFile::modeRead))
        return -1;
    uint32_t cp = GetAnsiCodePage();
    bool marked = false;
    std::u16string text;
    try {
        if (input.UseByteOrderMark()) {
            cp = input.GetCodePage();
            marked = true;
            input.SkipByteOrderMark();
        }
        // The first line: in the mark's code page, else as UTF-8 bytes up to the first line end.
        std::u16string rest;
        std::u16string line;
        if (marked) {
            input.SetCodePage(cp);
            readChunks(input, rest);
            const size_t end = rest.find_first_of(u"\r\n");
            line = rest.substr(0, end);
            rest.erase(0, end == std::u16string::npos ? rest.size() : end);
        } else {
            std::string bytes;
            if (!readFirstLineBytes(input, bytes))
                return -1;
            ConvertToUnicode(kCodePageUtf8, bytes.data(), bytes.size(), line);
        }
        if (marked && line.empty() && rest.empty())
            return -1;

        std::u16string decl = u"<?xml  version='1.0'  encoding='utf-8'  ?>";
        char16_t declaration[kLineCapacity];
        if (ExtractXmlDeclaration(line.data(), line.size(), declaration, kLineCapacity) > 0) {
            size_t start = 0;
            while (start < line.size() && isTrimmed(line[start]))
                ++start;
            decl = line.substr(start);
            m_declaration = decl;
            line.clear();
            uint32_t declared = 0;
            // A byte-order mark says how the bytes are encoded; a declaration naming another
            // encoding cannot override it.
            if (!marked && CharsetToCodePage(decl.data(), decl.size(), declared))
                cp = declared;
            m_encoding = cp;
        }
        if (m_requireWellFormedText && cp == kCodePageUtf8) {
            if (const unsigned long line = illFormedUtf8Line(kitharbor::os_detail::Native(path))) {
                m_errorText = u"text that is not well-formed UTF-8";
                m_errorLine = line;
                return kIllFormedText;
            }
        }
        if (!marked) {
            input.SetCodePage(cp);
            readChunks(input, rest);
        }

        // The normalised document is built in memory (no temporary file), as UTF-16.
        text = decl + u"\r\n";
        if (wrap)
            text += u"<wrapper>\r\n";

        bool inCData = false;
        auto takeLine = [&](const std::u16string& raw) -> int {
            std::u16string t = trim(raw);
            if (t.empty())
                return 0;
            if (!inCData && t.find(u"<![CDATA[") != std::u16string::npos)
                inCData = true;
            const int r = inCData ? PreprocessCDataLine(t) : PreprocessLine(t);
            if (r != 0)
                return r;
            if (inCData && t.find(u"]]>") != std::u16string::npos)
                inCData = false;
            if (!t.empty()) {
                text += t;
                text += u"\r\n";
            }
            return 0;
        };

        if (int r = takeLine(line); r != 0)
            return r;
        // The other lines, split at CR LF, LF or CR; lines of any length stay whole.
        size_t start = 0;
        for (size_t i = 0; i <= rest.size(); ++i) {
            if (i < rest.size() && rest[i] != u'\r' && rest[i] != u'\n')
                continue;
            if (int r = takeLine(rest.substr(start, i - start)); r != 0)
                return r;
            start = i + 1;
        }
    } catch (const CFileException&) {
        return -1;
    }
    if (wrap)
        text += u"</wrapper>\r\n";
    input.Close();

    if (m_used) {
        XML_ParserReset(m_parser, kProtocolEncoding);
        Callbacks::install(this);
    }
    if (ParseText(text.data(), text.size(), true) == 0) {
        // The tree keeps what was built before the error; the caller can read the error.
        char where[64];
        std::snprintf(where, sizeof where, " at line %lu, column %lu", m_errorLine, m_errorColumn);
        std::string message = "XML error in " + ToUtf8(path) + ": " + ToUtf8(m_errorText) + where;
        DORV_LOG_ERROR(message);
    }
    return m_stopped ? -2 : 0;
}
