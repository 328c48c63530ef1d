#include "kitharbor/zrfc/DorvFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Mark {
    uint32_t codePage;
    const char* bytes;
    size_t length;
};

// In the order of detection: the UTF-32 LE mark begins with the UTF-16 LE one.
constexpr Mark kMarks[] = {
    {kCodePageUtf8, "\xEF\xBB\xBF", 3},
    {kCodePageUtf32LE, "\xFF\xFE\x00\x00", 4},
    {kCodePageUtf32BE, "\x00\x00\xFE\xFF", 4},
    {kCodePageUtf16LE, "\xFF\xFE", 2},
    {kCodePageUtf16BE, "\xFE\xFF", 2},
};

const Mark* findMark(const void* bytes, size_t length) {
    if (bytes == nullptr)
        return nullptr;
    for (const Mark& m : kMarks)
        if (length >= m.length && std::memcmp(bytes, m.bytes, m.length) == 0)
            return &m;
    return nullptr;
}

bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

template <class Char>
size_t copyDeclaration(const Char* text, size_t length, char16_t* out, size_t capacity) {
    if (text == nullptr)
        return 0;
    auto at = [text](size_t i) {
        return static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
    };
    size_t start = 0;
    while (start < length && isSpace(at(start)))
        ++start;
    static constexpr char16_t kOpen[] = u"<?xml";
    if (length - start < 5)
        return 0;
    for (size_t i = 0; i < 5; ++i)
        if (at(start + i) != kOpen[i])
            return 0;
    size_t close = start + 5;
    while (close + 1 < length && !(at(close) == u'?' && at(close + 1) == u'>'))
        ++close;
    if (close + 1 >= length)
        return 0;
    size_t declLength = close + 2 - start;
    if (out == nullptr || capacity == 0)
        return 0;
    declLength = std::min(declLength, capacity - 1);
    for (size_t i = 0; i < declLength; ++i)
        out[i] = at(start + i);
    out[declLength] = 0;
    return declLength;
}

bool isLineEnd(char16_t c) { return c == u'\r' || c == u'\n'; }

// Every line end (CR LF, LF CR, CR or LF) as CR LF, and a final one when wanted.
std::u16string withCrLfLines(const char16_t* text, size_t count, bool endLine) {
    std::u16string out;
    if (text != nullptr && count > 0) {
        out.reserve(count + count / 8 + 2);
        for (size_t i = 0; i < count; ++i) {
            const char16_t c = text[i];
            if (!isLineEnd(c)) {
                out.push_back(c);
                continue;
            }
            out += u"\r\n";
            if (i + 1 < count && isLineEnd(text[i + 1]) && text[i + 1] != c)
                ++i;  // CR LF and LF CR are one line end
        }
    }
    const bool endsLine = text != nullptr && count > 0 && isLineEnd(text[count - 1]);
    if (endLine && !endsLine)
        out += u"\r\n";
    return out;
}

size_t unitSizeOf(uint32_t cp) {
    if (cp == kCodePageUtf16LE || cp == kCodePageUtf16BE)
        return 2;
    if (cp == kCodePageUtf32LE || cp == kCodePageUtf32BE)
        return 4;
    return 1;
}

// The value of the code unit at `p` in a UTF-16 or UTF-32 code page.
uint32_t unitAt(const unsigned char* p, uint32_t cp) {
    switch (cp) {
    case kCodePageUtf16LE: return p[0] | (p[1] << 8);
    case kCodePageUtf16BE: return (p[0] << 8) | p[1];
    case kCodePageUtf32LE: return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    default: return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    }
}

constexpr unsigned kLineBytes = 4096;

}  // namespace

bool DetectByteOrderMark(const void* bytes, size_t length, uint32_t& codePage) {
    const Mark* m = findMark(bytes, length);
    if (m == nullptr)
        return false;
    codePage = m->codePage;
    return true;
}

size_t GetByteOrderMarkSize(uint32_t codePage) {
    for (const Mark& m : kMarks)
        if (m.codePage == codePage)
            return m.length;
    return 0;
}

size_t GetByteOrderMarkLength(const void* bytes, size_t length) {
    const Mark* m = findMark(bytes, length);
    return m ? m->length : 0;
}

size_t MakeByteOrderMark(void* buffer, size_t bufferLength, uint32_t codePage) {
    const size_t length = GetByteOrderMarkSize(codePage);
    if (length == 0 || buffer == nullptr || bufferLength < length)
        return 0;
    for (const Mark& m : kMarks)
        if (m.codePage == codePage)
            std::memcpy(buffer, m.bytes, length);
    return length;
}

size_t CopyXmlDeclaration(const char16_t* text, size_t length, char16_t* out, size_t capacity) {
    return copyDeclaration(text, length, out, capacity);
}

size_t CopyXmlDeclarationBytes(const char* text, size_t length, char16_t* out, size_t capacity) {
    return copyDeclaration(text, length, out, capacity);
}

size_t ExtractXmlDeclaration(const char16_t* text, size_t length, char16_t* out, size_t capacity) {
    return CopyXmlDeclaration(text, length, out, capacity);
}

size_t ExtractXmlDeclarationAfterMark(const char* text, size_t length, char16_t* out, size_t capacity) {
    if (text == nullptr)
        return 0;
    const size_t mark = GetByteOrderMarkLength(text, length);
    return CopyXmlDeclarationBytes(text + mark, length - mark, out, capacity);
}

void CDorvFile::SetFilePath(const char16_t* fileName) {
    if (fileName == nullptr)
        throw std::invalid_argument("CDorvFile::SetFilePath: null file name");
    CFile::SetFilePath(fileName);
}

unsigned CDorvFile::Read(void* buffer, unsigned capacityBytes) {
    const unsigned count = capacityBytes / 2;
    if (buffer == nullptr || count == 0)
        return 0;
    std::vector<char> bytes(count);
    const unsigned got = ReadBytes(bytes.data(), count);
    if (got == 0)
        return 0;
    return static_cast<unsigned>(
        ConvertBytesToUnicode(m_codePage, bytes.data(), got, static_cast<char16_t*>(buffer), count));
}

void CDorvFile::WriteString(const char16_t* text, size_t count) {
    if (text == nullptr || count == 0)
        return;
    // UTF-8 takes at most four bytes a character, so one pass does; any other code page is sized
    // by a counting pass: two bytes a character would cut UTF-32 and GB18030 text short.
    const size_t needed = IsUtf8CodePage(m_codePage) ? GetConversionBufferSize(m_codePage, count)
                                                     : ConvertUnicodeToBytes(m_codePage, text, count, nullptr, 0);
    std::vector<char> bytes(needed + 1);
    const size_t produced = ConvertUnicodeToBytes(m_codePage, text, count, bytes.data(), bytes.size());
    if (produced > 0)
        WriteBytes(bytes.data(), static_cast<unsigned>(produced));
}

size_t CDorvFile::ReadAll(std::u16string& out) {
    size_t count = 0;
    try {
        SeekToBegin();
        const uint64_t start = SkipByteOrderMark();
        const uint64_t length = GetLength();
        const size_t bytes = static_cast<size_t>(length - std::min(start, length));
        if (bytes >= UINT32_MAX) {
            out.clear();  // beyond what one read call takes: not a text file of ours
            return 0;
        }
        std::vector<char> raw(bytes + 1);
        const unsigned got = ReadBytes(raw.data(), static_cast<unsigned>(raw.size()));
        out.assign(bytes + 1, u'\0');
        count = got == 0 ? 0 : ConvertBytesToUnicode(m_codePage, raw.data(), got, out.data(), out.size());
    } catch (const CFileException&) {
        count = 0;
    }
    out.resize(count);
    return count;
}

bool CDorvFile::ReadLineBytes(char* buffer, unsigned size) {
    if (buffer == nullptr || size <= 1)
        return false;
    const uint64_t start = GetPosition();
    const unsigned got = ReadBytes(buffer, size - 1);
    if (got == 0)
        return false;
    buffer[got] = 0;
    unsigned i = 0;
    while (i < got && buffer[i] != '\r' && buffer[i] != '\n')
        ++i;
    if (i == got)
        return true;  // no line end: a longer line comes in pieces
    unsigned endLength = 1;
    if (i + 1 < got && (buffer[i + 1] == '\r' || buffer[i + 1] == '\n') && buffer[i + 1] != buffer[i])
        endLength = 2;
    buffer[i] = 0;
    Seek(static_cast<int64_t>(start + i + endLength), begin);
    return true;
}

bool CDorvFile::ReadLine(char16_t* buffer, unsigned capacity) {
    const size_t unit = unitSizeOf(m_codePage);
    if (buffer == nullptr || capacity == 0)
        return false;
    const uint64_t start = GetPosition();

    if (unit > 1) {
        // UTF-16 and UTF-32: line ends are whole code units, not bytes.
        std::vector<unsigned char> raw(kLineBytes);
        unsigned got = ReadBytes(raw.data(), kLineBytes);
        got -= got % unit;
        if (got == 0)
            return false;
        size_t i = 0;
        while (i < got && unitAt(&raw[i], m_codePage) != '\r' && unitAt(&raw[i], m_codePage) != '\n')
            i += unit;
        size_t next = i;
        if (i < got) {
            next = i + unit;
            if (next < got) {
                const uint32_t a = unitAt(&raw[i], m_codePage), b = unitAt(&raw[next], m_codePage);
                if ((b == '\r' || b == '\n') && b != a)
                    next += unit;
            }
        }
        size_t tail = 0;
        size_t produced = ConvertBytesToUnicodeChunk(m_codePage, raw.data(), i, buffer, capacity, tail);
        if (tail > 0 && i == got && got == kLineBytes && tail < i)
            next = i - tail;  // a surrogate pair cut by the chunk is read with the next piece
        else if (tail > 0)
            produced = ConvertBytesToUnicode(m_codePage, raw.data(), i, buffer, capacity);
        if (produced < capacity)
            buffer[produced] = 0;
        else
            buffer[capacity - 1] = 0;
        Seek(static_cast<int64_t>(start + next), begin);
        return true;
    }

    char raw[kLineBytes];
    if (!ReadLineBytes(raw, kLineBytes))
        return false;
    const size_t length = std::strlen(raw);
    // A piece of a longer line (no line end within a full read) may end inside a character.
    const bool piece = length == kLineBytes - 1 && GetPosition() == start + length;
    size_t tail = 0;
    size_t produced = ConvertBytesToUnicodeChunk(m_codePage, raw, length, buffer, capacity, tail);
    if (tail > 0 && piece && tail < length)
        Seek(static_cast<int64_t>(start + length - tail), begin);  // read it with the next piece
    else if (tail > 0)
        produced = ConvertBytesToUnicode(m_codePage, raw, length, buffer, capacity);
    if (produced < capacity)
        buffer[produced] = 0;
    else
        buffer[capacity - 1] = 0;
    return true;
}

unsigned CDorvFile::ReadChunk(char16_t* buffer, unsigned capacity, bool* endOfFile) {
    std::vector<char> raw(kLineBytes);
    const unsigned got = ReadBytes(raw.data(), kLineBytes);
    const bool atEnd = got < kLineBytes;
    if (endOfFile != nullptr)
        *endOfFile = atEnd;
    if (got == 0)
        return 0;
    if (atEnd)
        return static_cast<unsigned>(ConvertBytesToUnicode(m_codePage, raw.data(), got, buffer, capacity));
    size_t tail = 0;
    size_t produced = ConvertBytesToUnicodeChunk(m_codePage, raw.data(), got, buffer, capacity, tail);
    if (tail > 0 && tail < got)
        Seek(-static_cast<int64_t>(tail), current);  // the cut character starts the next chunk
    else if (tail > 0)
        produced = ConvertBytesToUnicode(m_codePage, raw.data(), got, buffer, capacity);
    return static_cast<unsigned>(produced);
}

void CDorvFile::WriteRawString(const char* text) {
    if (text != nullptr)
        WriteBytes(text, static_cast<unsigned>(std::strlen(text)));
}

void CDorvFile::WriteTextLines(const char16_t* text, size_t count, bool endLine) {
    // Line ends are normalised on the wide text, so that UTF-16 and UTF-32 files get whole
    // CR LF characters too; for the 8-bit code pages the bytes are the same as normalising the
    // converted bytes.
    const std::u16string lines = withCrLfLines(text, count, endLine);
    WriteString(lines.data(), lines.size());
}

void CDorvFile::WriteLine(const char16_t* text) {
    WriteTextLines(text, text ? std::char_traits<char16_t>::length(text) : 0, true);
}

bool CDorvFile::ReadString(std::u16string& out) {
    std::vector<char16_t> buffer(kLineBytes);
    if (!ReadLine(buffer.data(), kLineBytes))
        return false;
    out.assign(buffer.data());
    return true;
}

char16_t* CDorvFile::ReadStringBuffer(char16_t* buffer, unsigned capacity) {
    return ReadLine(buffer, capacity) ? buffer : nullptr;
}

void CDorvFile::WriteByteOrderMark() {
    unsigned char mark[4];
    const size_t length = MakeByteOrderMark(mark, sizeof mark, m_codePage);
    if (length > 0)
        WriteBytes(mark, static_cast<unsigned>(length));
}

uint64_t CDorvFile::SkipByteOrderMark() {
    const uint64_t position = GetPosition();
    if (position != 0)
        return position;
    unsigned char head[4];
    const unsigned got = ReadBytes(head, sizeof head);
    // Marks are recognised in files shorter than four bytes as well: a file that holds only a
    // mark is an empty text.
    const size_t mark = GetByteOrderMarkLength(head, got);
    return Seek(static_cast<int64_t>(mark), begin);
}

bool CDorvFile::UseByteOrderMark() {
    uint32_t cp = m_codePage;
    if (!ReadByteOrderMark(*this, cp))
        return false;
    m_codePage = cp;
    return true;
}

bool CDorvFile::UseXmlEncoding() {
    uint32_t cp = m_codePage;
    if (!DetectXmlEncoding(*this, cp))
        return false;
    m_codePage = cp;
    return true;
}

unsigned CDorvFile::PeekBytes(CFile& file, void* buffer, unsigned count) {
    const uint64_t position = file.GetPosition();
    file.SeekToBegin();
    const unsigned got = file.CFile::Read(buffer, count);
    file.Seek(static_cast<int64_t>(position), begin);
    return got;
}

bool CDorvFile::ReadByteOrderMark(CFile& file, uint32_t& codePage) {
    unsigned char head[10];
    const unsigned got = PeekBytes(file, head, sizeof head);
    // Files shorter than the ten bytes looked at keep their mark too (a short UTF-16 text is
    // not to be read as ANSI).
    return DetectByteOrderMark(head, got, codePage);
}

size_t CDorvFile::ReadXmlDeclaration(CFile& file, char16_t* out, unsigned size) {
    if (out == nullptr || size == 0)
        return 0;
    std::vector<char> bytes(size + 1);
    unsigned got = PeekBytes(file, bytes.data(), size);
    if (got == size)
        --got;
    bytes[got] = 0;
    return ExtractXmlDeclarationAfterMark(bytes.data(), got, out, size);
}

bool CDorvFile::DetectXmlEncoding(CFile& file, uint32_t& codePage) {
    constexpr unsigned kDeclarationBytes = 512;
    std::vector<char16_t> declaration(kDeclarationBytes);
    const size_t length = ReadXmlDeclaration(file, declaration.data(), kDeclarationBytes);
    if (length == 0)
        return false;
    return CharsetToCodePage(declaration.data(), length, codePage);
}
