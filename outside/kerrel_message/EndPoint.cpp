/*
 * Converts an end point to and from its one-element XML form. Reading is strict: the element must
 * fill the whole text apart from blanks after it, and a failed check gives the empty end point.
 * Writing goes through one private method that both the size query and the copy call, so the two
 * agree.
 */
#include "outside/kerrel_message/EndPoint.h"

#include <charconv>
#include <cstring>

#include "outside/kerrel_message/XmlText.h"

namespace talvo::kerrel::api {
namespace {

template <class Number>
bool ParseNumber(const std::string& text, Number& out) {
    // from_chars would accept a minus for signed types. Comparing end with the end of the text
    // rejects trailing characters, as in 12x; a value too large for Number sets error.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

EndPoint::EndPoint(std::string appId, int32_t processId, uint32_t instance)
    : appId_(std::move(appId)), processId_(processId), instance_(instance) {}

EndPoint EndPoint::Create(const char* xml) {
    if (xml == nullptr) return {};
    const std::string_view text(xml);
    const auto tag = detail::ReadStartTag(text, "endPoint");
    if (!tag) return {};
    size_t rest = tag->end;
    if (!tag->empty) {
        while (rest < text.size() && detail::IsBlank(text[rest])) ++rest;
        if (text.substr(rest, 11) != "</endPoint>") return {};
        rest += 11;
    }
    while (rest < text.size() && detail::IsBlank(text[rest])) ++rest;
    if (rest != text.size()) return {};
    const auto appId = tag->attributes.find("appId");
    const auto processId = tag->attributes.find("processId");
    const auto instance = tag->attributes.find("instance");
    EndPoint out;
    // Numbers are parsed straight into out, but each failure returns a fresh empty end point, so
    // half-filled values never get out.
    if (appId == tag->attributes.end() || appId->second.empty() || processId == tag->attributes.end() ||
        !ParseNumber(processId->second, out.processId_) || out.processId_ <= 0)
        return {};
    // A missing instance stays 0; one that is present but malformed rejects the whole element.
    if (instance != tag->attributes.end() && !ParseNumber(instance->second, out.instance_)) return {};
    out.appId_ = appId->second;
    return out;
}

std::string EndPoint::Xml() const {
    if (IsEmpty()) return "<endPoint/>";
    return "<endPoint appId=\"" + detail::Escape(appId_) + "\" processId=\"" + std::to_string(processId_) +
           "\" instance=\"" + std::to_string(instance_) + "\"/>";
}

uint32_t EndPoint::GetXmlSize() const { return uint32_t(Xml().size() + 1); }

// The buffer must hold GetXmlSize() bytes, terminating zero included.
void EndPoint::ToXml(char* buffer) const {
    if (buffer == nullptr) return;
    const std::string xml = Xml();
    std::memcpy(buffer, xml.c_str(), xml.size() + 1);
}

}  // namespace talvo::kerrel::api
