// The installer's text file: a binary file that carries a code page and converts between it
// and wide text on every read and write, with byte-order-mark and XML-declaration detection.
#pragma once

#include "kitharbor/zrfc/CFile.h"
#include "kitharbor/zrfc/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Byte-order marks: UTF-8, UTF-16 and UTF-32 in both byte orders.
// True and the code page when `bytes` (of `length` bytes) begin with a mark; UTF-32 LE is tested
// before UTF-16 LE, whose mark begins it.
bool DetectByteOrderMark(const void* bytes, size_t length, uint32_t& codePage);
size_t GetByteOrderMarkSize(uint32_t codePage);
size_t GetByteOrderMarkLength(const void* bytes, size_t length);
// Writes the code page's mark when it fits; returns its length (0: no mark or no room).
size_t MakeByteOrderMark(void* buffer, size_t bufferLength, uint32_t codePage);

// The XML declaration ("<?xml" ... "?>") at the start of the text after white space, copied
// NUL-terminated to `out` (cut to capacity - 1); returns its length, 0 when there is none.
size_t CopyXmlDeclaration(const char16_t* text, size_t length, char16_t* out, size_t capacity);
size_t CopyXmlDeclarationBytes(const char* text, size_t length, char16_t* out, size_t capacity);
size_t ExtractXmlDeclaration(const char16_t* text, size_t length, char16_t* out, size_t capacity);
size_t ExtractXmlDeclarationAfterMark(const char* text, size_t length, char16_t* out, size_t capacity);

class CDorvFile : public CFile {
public:
    explicit CDorvFile(uint32_t codePage = kCodePageAnsi) : m_codePage(codePage) {}
    ~CDorvFile() override = default;

    // A null name throws std::invalid_argument.
    void SetFilePath(const char16_t* fileName) override;
    // Reads capacityBytes/2 bytes and converts them into `buffer` (capacityBytes/2 characters);
    // returns the characters produced.
    unsigned Read(void* buffer, unsigned capacityBytes) override;
    // Converts `count` wide characters (not bytes) to the code page and writes them.
    void Write(const void* text, unsigned count) override {
        WriteString(static_cast<const char16_t*>(text), count);
    }
    void WriteString(const char16_t* text, size_t count);
    void WriteString(const std::u16string& text) { WriteString(text.data(), text.size()); }

    virtual void SetCodePage(uint32_t codePage) { m_codePage = codePage; }
    virtual uint32_t GetCodePage() const { return m_codePage; }
    virtual unsigned ReadBytes(void* buffer, unsigned count) { return CFile::Read(buffer, count); }
    // The whole file after its byte-order mark; 0 characters when reading fails.
    virtual size_t ReadAll(std::u16string& out);
    // One line of raw bytes (at most size - 1), NUL-terminated; CR LF, LF CR, CR or LF end it.
    virtual bool ReadLineBytes(char* buffer, unsigned size);
    virtual bool ReadText(char16_t* buffer, unsigned capacity) { return ReadLine(buffer, capacity); }
    // One line (at most 4,095 bytes of the file) converted into `buffer`; false at the end.
    virtual bool ReadLine(char16_t* buffer, unsigned capacity);
    // Up to 4,096 bytes converted; `endOfFile` tells whether fewer came.
    virtual unsigned ReadChunk(char16_t* buffer, unsigned capacity, bool* endOfFile = nullptr);
    virtual void WriteBytes(const void* bytes, unsigned count) { CFile::Write(bytes, count); }
    virtual void WriteRawString(const char* text);
    virtual void WriteText(const char16_t* text, size_t count, bool endLine) {
        WriteTextLines(text, count, endLine);
    }
    // Writes the text with every line end as CR LF, and a final CR LF when `endLine` is set and
    // the text does not end a line already.
    virtual void WriteTextLines(const char16_t* text, size_t count, bool endLine);
    virtual void WriteLine(const char16_t* text);
    virtual bool ReadString(std::u16string& out);
    virtual char16_t* ReadStringBuffer(char16_t* buffer, unsigned capacity);
    virtual void WriteByteOrderMark();
    virtual uint64_t SkipByteOrderMark();
    virtual bool UseByteOrderMark();
    virtual bool UseXmlEncoding();

    // Reads up to `count` bytes from the start of `file` and restores its position.
    static unsigned PeekBytes(CFile& file, void* buffer, unsigned count);
    // The mark among the first 10 bytes (a file shorter than 10 bytes has none).
    static bool ReadByteOrderMark(CFile& file, uint32_t& codePage);
    static size_t ReadXmlDeclaration(CFile& file, char16_t* out, unsigned size);
    static bool DetectXmlEncoding(CFile& file, uint32_t& codePage);
    static void InitMultiLanguage() { ::InitMultiLanguage(); }

private:
    uint32_t m_codePage;
};
