/*
 * Converts the end-point reply between its XML data part and the source, count and array held in
 * the message. ReadData checks the nesting depth, parses its own copy of the text, looks up the
 * four elements and only then replaces the members; WriteData builds the text again from them.
 * GetDataSize has to agree byte for byte with what WriteData emits, since buffers are allocated by
 * it. The array pointer is null exactly when count_ is 0, and copying keeps it so.
 */
#include "tools/pingcourier/GetEndPointsMessage.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::kerrel::impl {
namespace {

constexpr uint32_t kTagsLength = 70;  // the eight tags of the data part
constexpr int kMaxNesting = 256;

// The parser descends once per nested element; text that nests deeper than any reply does is
// refused before it is parsed, so that no input can exhaust the stack. Counts start tags
// outside comments, character data, processing instructions, declarations and attribute
// values, the way the parser sees them; errs only towards counting too deep.
bool NestsTooDeep(std::string_view text) {
    int depth = 0;
    size_t i = 0;
    auto skipPast = [&](std::string_view end) {
        const size_t at = text.find(end, i);
        i = at == std::string_view::npos ? text.size() : at + end.size();
    };
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            skipPast(">");
        } else if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            skipPast(">");
        } else {
            // An empty element counts as open until its end is seen, so 256 open elements pass and
            // a 257th start tag is refused, even "<x/>".
            if (++depth > kMaxNesting) return true;
            // The rest of the start tag; quoted values may hold '>' and "/>".
            ++i;
            char quote = 0;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                // Only the quote character that opened a value closes it. In <a x="/>"> the inner
                // "/>" is skipped and depth stays 1; taken as the tag's end, it would hide the
                // nesting.
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    if (text[i - 1] == '/' && depth > 0) --depth;
                    ++i;
                    break;
                }
            }
        }
    }
    return false;
}

std::string XmlOf(const api::EndPoint& endPoint) {
    std::vector<char> buffer(endPoint.GetXmlSize());
    endPoint.ToXml(buffer.data());
    return buffer.data();
}

// Entities decoded by the parser are escaped again when the node is printed, so Create gets
// well-formed text: appId='c&amp;d' arrives as c&amp;d, not as a bare ampersand. Siblings with
// other names are passed over.
std::vector<api::EndPoint> EndPointsIn(rapidxml::xml_node<>* parent) {
    std::vector<api::EndPoint> out;
    for (auto* node = parent->first_node("endPoint"); node; node = node->next_sibling("endPoint")) {
        std::string text;
        rapidxml::print(std::back_inserter(text), *node, rapidxml::print_no_indenting);
        out.push_back(api::EndPoint::Create(text.c_str()));
    }
    return out;
}

}  // namespace

GetEndPointsMessage::GetEndPointsMessage() { SetType(kGetEndPointsType); }

GetEndPointsMessage::GetEndPointsMessage(const GetEndPointsMessage& other)
    : api::KerrelMessage(other), source_(other.source_), count_(other.count_) {
    if (count_ > 0 && other.endPoints_) {
        endPoints_ = std::make_unique<api::EndPoint[]>(size_t(count_));
        for (int32_t i = 0; i < count_; ++i) endPoints_[i] = other.endPoints_[i];
    } else {
        count_ = 0;
    }
}

GetEndPointsMessage::~GetEndPointsMessage() = default;

api::KerrelMessage* GetEndPointsMessage::Clone() const { return new GetEndPointsMessage(*this); }

// GetXmlSize includes a terminating zero. The source's zero serves for the whole text and each
// further end point drops its own: an empty message takes 12 + 70 = 82 bytes. Any change to the
// tags in WriteData has to change kTagsLength too.
uint32_t GetEndPointsMessage::GetDataSize() const {
    uint32_t size = source_.GetXmlSize() + kTagsLength;
    for (int32_t i = 0; i < count_; ++i) size += endPoints_[i].GetXmlSize() - 1;
    return size;
}

void GetEndPointsMessage::WriteData(char* buffer) const {
    if (buffer == nullptr) return;
    std::string text = "<data><result><source>" + XmlOf(source_) + "</source><endPoints>";
    for (int32_t i = 0; i < count_; ++i) text += XmlOf(endPoints_[i]);
    text += "</endPoints></result></data>";
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

void GetEndPointsMessage::ReadData(const char* data) {
    // The null test has to come first, because building the string_view from a null pointer is
    // undefined.
    if (data == nullptr || NestsTooDeep(data)) return;
    // rapidxml parses in place: it writes into the text, and its nodes point there. The copy keeps
    // the caller's data intact and has to outlive every use of the nodes.
    std::vector<char> text(data, data + std::strlen(data) + 1);
    rapidxml::xml_document<> document;
    try {
        document.parse<rapidxml::parse_default>(text.data());
    } catch (const rapidxml::parse_error&) {
        return;
    }
    auto* dataNode = document.first_node("data");
    auto* result = dataNode ? dataNode->first_node("result") : nullptr;
    auto* endPointsNode = result ? result->first_node("endPoints") : nullptr;
    auto* sourceNode = result ? result->first_node("source") : nullptr;
    if (!endPointsNode || !sourceNode) return;

    // Both lists are complete before a member changes, and the returns above leave the old
    // contents whole.
    const auto sources = EndPointsIn(sourceNode);
    const auto endPoints = EndPointsIn(endPointsNode);
    source_ = sources.size() == 1 ? sources.front() : api::EndPoint();
    count_ = int32_t(endPoints.size());
    endPoints_.reset();
    if (count_ > 0) {
        endPoints_ = std::make_unique<api::EndPoint[]>(endPoints.size());
        std::copy(endPoints.begin(), endPoints.end(), endPoints_.get());
    }
}

}  // namespace talvo::kerrel::impl
