/*
 * Reads one start tag and converts attribute values to and from their entity form. ReadStartTag
 * walks the text with a single offset, passes each quoted value through Decode and gives up with
 * nullopt at the first irregularity. Escape is the opposite direction, so an escaped value decodes
 * to the text it came from.
 */
#include "outside/kerrel_message/XmlText.h"

namespace talvo::kerrel::detail {
namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// Accepts the five named entities only; a bare ampersand, a numeric reference or a raw "<" makes
// the whole value invalid.
std::optional<std::string> Decode(std::string_view raw) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] == '<') return std::nullopt;
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        bool known = false;
        for (const auto& [entity, c] : kEntities)
            if (raw.substr(i, entity.size()) == entity) {
                out += c;
                // Skipping the whole entity keeps its result from being decoded again: "&amp;lt;"
                // becomes "&lt;" and not "<".
                i += entity.size();
                known = true;
                break;
            }
        if (!known) return std::nullopt;
    }
    return out;
}

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<StartTag> ReadStartTag(std::string_view text, std::string_view name) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (text.substr(i, 1 + name.size()) != std::string("<") + std::string(name)) return std::nullopt;
    i += 1 + name.size();
    StartTag tag;
    for (;;) {
        // Remembering the offset also catches longer names. For "<endPointX" and the name
        // "endPoint" the loop starts at the X with no blank skipped, and the tag is refused.
        const size_t before = i;
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '>') {
            // The offset counts from the start of the text, leading blanks included: " <a>" gives
            // 4.
            tag.end = i + 1;
            return tag;
        }
        if (text.substr(i, 2) == "/>") {
            tag.empty = true;
            tag.end = i + 2;
            return tag;
        }
        // An attribute needs a blank before it.
        if (i == before) return std::nullopt;
        const size_t nameStart = i;
        while (i < text.size() && IsNameChar(text[i])) ++i;
        if (i == nameStart) return std::nullopt;
        std::string attribute(text.substr(nameStart, i - nameStart));
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') return std::nullopt;
        ++i;
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
        const char quote = text[i++];
        // The value ends at the same quote it began with, so the other kind of quote and ">" may
        // stand inside it.
        const size_t close = text.find(quote, i);
        if (close == std::string_view::npos) return std::nullopt;
        auto value = Decode(text.substr(i, close - i));
        // A repeated attribute refuses the tag, so neither value silently wins.
        if (!value || tag.attributes.count(attribute)) return std::nullopt;
        tag.attributes.emplace(std::move(attribute), std::move(*value));
        i = close + 1;
    }
}

}  // namespace talvo::kerrel::detail
