// Feeds arbitrary bytes to the foundation's readers of files: the file map ("FileMap.xml"), the
// text file with a code page (every way of reading it) and the date texts. The first byte picks
// the code page and whether the file's own mark or declaration chooses it.
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvFileMap.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

}  // namespace

// What the readers delivered, summed, so that every character is looked at.
unsigned g_sum = 0;

namespace {

// A drive root of this run's own, removed when the program ends.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/zrfc-file-fuzz-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            path = made;
        platform::shell::setRoot(path);
        std::error_code ec;
        fs::create_directories(path / "c", ec);
        InitMultiLanguage();
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    fs::path path;
};

unsigned touch(const char16_t* text, size_t length) {
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += text[i];
    return sum;
}

void readEveryWay(uint32_t codePage, bool detect) {
    unsigned& sum = g_sum;
    {
        CDorvFile file(codePage);
        if (!file.Open(u"C:\\in.txt", CFile::modeRead))
            return;
        if (detect && !file.UseByteOrderMark())
            file.UseXmlEncoding();
        std::u16string all;
        file.ReadAll(all);
        sum += touch(all.data(), all.size());
    }
    {
        CDorvFile file(codePage);
        if (!file.Open(u"C:\\in.txt", CFile::modeRead))
            return;
        file.SkipByteOrderMark();
        char16_t line[37];
        while (file.ReadLine(line, std::size(line)))
            sum += line[0];
    }
    {
        CDorvFile file(codePage);
        if (!file.Open(u"C:\\in.txt", CFile::modeRead))
            return;
        char16_t chunk[53];
        bool end = false;
        for (int guard = 0; !end && guard < 100000; ++guard) {
            const unsigned got = file.ReadChunk(chunk, std::size(chunk), &end);
            sum += touch(chunk, got <= std::size(chunk) ? got : 0);
            if (got == 0)
                break;
        }
    }
    {
        CDorvFile file(codePage);
        if (!file.Open(u"C:\\in.txt", CFile::modeRead))
            return;
        std::u16string text;
        for (int guard = 0; guard < 100000 && file.ReadString(text); ++guard)
            sum += touch(text.data(), text.size());
        char bytes[29];
        file.SeekToBegin();
        while (file.ReadLineBytes(bytes, sizeof bytes))
            sum += uint8_t(bytes[0]);
    }
    {
        CFile raw;
        if (raw.Open(u"C:\\in.txt", CFile::modeRead)) {
            uint32_t detected = 0;
            CDorvFile::DetectXmlEncoding(raw, detected);
            char16_t declaration[64];
            raw.SeekToBegin();
            sum += unsigned(CDorvFile::ReadXmlDeclaration(raw, declaration, std::size(declaration)));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (scratch.path.empty() || size == 0)
        return 0;
    static constexpr uint32_t kCodePages[] = {65001, 1200, 1201, 12000, 12001, 1252, 932, 936, 949, 950, 54936};
    const uint32_t codePage = kCodePages[(data[0] >> 1) % std::size(kCodePages)];
    const bool detect = data[0] & 1;
    {
        std::FILE* f = std::fopen((scratch.path / "c" / "in.txt").c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    readEveryWay(codePage, detect);

    CDorvFileMap map;
    map.Load(u"C:\\in.txt");
    uint8_t creator[4], type[4];
    map.FindMapping(u"txt", creator, type);

    // Date texts: whatever is read prints as a text that reads back to the same fields.
    std::u16string text(size - 1, u'\0');
    for (size_t i = 1; i < size; ++i)
        text[i - 1] = char16_t(data[i]);
    CDorvDateTime time;
    time.FromString(text);
    CDorvDateTime again;
    again.FromString(time.ToString());
    if (!(again == time))
        __builtin_trap();
    try {
        (void)time.ToTime();
    } catch (const std::out_of_range&) {
    }
    return 0;
}
