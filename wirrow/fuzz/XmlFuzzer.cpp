// Fuzz target of the XML reader: the bytes are read as an application-directory document
// (prolog, root element, and every level below it), and as a bare fragment. Malformed input
// ends in talvo::stream_error_t or std::runtime_error, never in a crash or hang.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "wirrow/XMLArchive.h"
#include "wirrow/xml/XmlParser.h"

namespace {

// Descends into every element, as the archive's handlers do, and resolves every attribute.
talvo::byte_range_t descend(const talvo::byte_range_t&, const talvo::byte_range_t&,
                            const talvo::attribute_set_t& attributes, const talvo::byte_range_t& value) {
    for (const auto& pair : attributes.pairs()) talvo::wirrow::XMLArchive::unescape(pair.second.str());
    auto parser = talvo::create_xml_parser(value.begin, value.end, talvo::source_position_t("Configuration"),
                                           talvo::always_true, descend);
    parser.run_content();
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        talvo::wirrow::XMLArchive::ApplicationMap apps;
        talvo::wirrow::XMLArchive::GroupSet groups;
        talvo::wirrow::XMLArchive::read(text, apps, groups);
    } catch (const std::logic_error&) {
    } catch (const std::runtime_error&) {
    }
    try {
        const auto* b = reinterpret_cast<const unsigned char*>(text.data());
        auto parser = talvo::create_xml_parser(b, b + text.size(), talvo::source_position_t("Fuzz"),
                                               talvo::always_true, descend);
        parser.run_content();
    } catch (const std::logic_error&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
