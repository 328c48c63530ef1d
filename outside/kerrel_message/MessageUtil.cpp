/*
 * Turns the XML text of one message into a new message object, or into null with a reason. The
 * start tag is parsed from the front, the end tag is matched from the back, and what lies between
 * is kept undecoded as the data part. The message is allocated only after every check has passed,
 * so a refusal leaves nothing to free.
 */
#include "outside/kerrel_message/MessageUtil.h"

#include "outside/kerrel_message/XmlText.h"

namespace talvo::kerrel::api {
namespace {

// The plain message class, with the type set from outside the hierarchy.
class ParsedMessage : public KerrelMessage {
public:
    explicit ParsedMessage(const std::string& type) { SetType(type.c_str()); }
};

}  // namespace

KerrelMessage* MessageUtil::CreateMessage(const char* xml) { return CreateMessage(xml, nullptr); }

KerrelMessage* MessageUtil::CreateMessage(const char* xml, std::string* problem) {
    auto refuse = [problem](const char* why) -> KerrelMessage* {
        if (problem != nullptr) *problem = why;
        return nullptr;
    };
    if (xml == nullptr || *xml == '\0') return refuse("it is empty");
    std::string_view text(xml);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const auto tag = detail::ReadStartTag(text, "kerrelMessage");
    if (!tag) return refuse("it does not begin with a kerrelMessage start tag");
    const auto type = tag->attributes.find("type");
    if (type == tag->attributes.end() || type->second.empty()) return refuse("its type is missing or empty");
    const auto appId = tag->attributes.find("appId");

    std::string_view data;
    if (!tag->empty) {
        constexpr std::string_view kFooter = "</kerrelMessage>";
        size_t end = text.size();
        while (end > tag->end && detail::IsBlank(text[end - 1])) --end;
        // The length is tested first: it keeps the two tags from overlapping and the subtraction
        // from wrapping below zero.
        if (end < tag->end + kFooter.size() || text.substr(end - kFooter.size(), kFooter.size()) != kFooter)
            return refuse("it ends before its end tag");
        data = text.substr(tag->end, end - kFooter.size() - tag->end);
        // These are prefix searches, so an inner element named kerrelMessageList would be refused
        // as well.
        if (data.find("<kerrelMessage") != std::string_view::npos ||
            data.find("</kerrelMessage") != std::string_view::npos)
            return refuse("it holds a second message");
    } else {
        for (size_t i = tag->end; i < text.size(); ++i)
            if (!detail::IsBlank(text[i])) return refuse("text follows the message");
    }
    auto* message = new ParsedMessage(type->second);
    message->SetAppId(appId != tag->attributes.end() ? appId->second.c_str() : "");
    // The view ends in the middle of the caller's text, without a zero there, so it is copied
    // before being passed as a C string.
    message->ReadData(std::string(data).c_str());
    return message;
}

}  // namespace talvo::kerrel::api
