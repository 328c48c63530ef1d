#include "outside/talvo_linguistic/UserDictionary.h"

#include <cstring>

#include "outside/talvo_linguistic/Utf.h"

namespace sorrel {
namespace {

constexpr char kNewMagic[4] = {'T', 'L', 'U', 'D'};
constexpr uint16_t kNewVersion = 6;
constexpr const char* kLanguagePrefix = "%language ";

void Put16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool Get16(uint16_t& v) {
        if (pos_ + 2 > bytes_.size()) return false;
        v = uint16_t(uint8_t(bytes_[pos_]) | uint8_t(bytes_[pos_ + 1]) << 8);
        pos_ += 2;
        return true;
    }
    bool Get32(uint32_t& v) {
        if (pos_ + 4 > bytes_.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(bytes_[pos_ + i])) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool GetBytes(size_t n, std::string& out) {
        if (n > bytes_.size() - pos_) return false;
        out = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool AtEnd() const { return pos_ == bytes_.size(); }

private:
    const std::string& bytes_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<UserDictionary> ParseOldDictionary(const std::string& text) {
    if (!detail::IsUtf8(text)) return std::nullopt;
    UserDictionary out;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            if (line != kOldDictionaryMagic) return std::nullopt;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        if (out.words.empty() && out.language.empty() && line.rfind(kLanguagePrefix, 0) == 0) {
            out.language = line.substr(std::strlen(kLanguagePrefix));
            if (out.language.empty()) return std::nullopt;
            continue;
        }
        if (line.size() > 0xFFFF) return std::nullopt;
        out.words.push_back(line);
    }
    if (first) return std::nullopt;
    return out;
}

std::string WriteOldDictionary(const UserDictionary& dictionary) {
    std::string out = std::string(kOldDictionaryMagic) + "\n";
    if (!dictionary.language.empty()) out += kLanguagePrefix + dictionary.language + "\n";
    for (const auto& word : dictionary.words) out += word + "\n";
    return out;
}

std::string WriteNewDictionary(const UserDictionary& dictionary) {
    std::string out(kNewMagic, sizeof kNewMagic);
    Put16(out, kNewVersion);
    Put16(out, uint16_t(dictionary.language.size()));
    out += dictionary.language;
    Put32(out, uint32_t(dictionary.words.size()));
    for (const auto& word : dictionary.words) {
        Put16(out, uint16_t(word.size()));
        out += word;
    }
    return out;
}

std::optional<UserDictionary> ParseNewDictionary(const std::string& bytes) {
    Reader in(bytes);
    std::string magic;
    uint16_t version = 0, languageLength = 0;
    uint32_t count = 0;
    UserDictionary out;
    if (!in.GetBytes(4, magic) || std::memcmp(magic.data(), kNewMagic, 4) != 0 || !in.Get16(version) ||
        version != kNewVersion || !in.Get16(languageLength) || !in.GetBytes(languageLength, out.language) ||
        !in.Get32(count))
        return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t length = 0;
        std::string word;
        if (!in.Get16(length) || !in.GetBytes(length, word)) return std::nullopt;
        out.words.push_back(std::move(word));
    }
    if (!in.AtEnd()) return std::nullopt;
    return out;
}

}  // namespace sorrel
