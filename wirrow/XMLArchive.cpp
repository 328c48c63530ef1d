/*
 * Keeps per-application values and a set of group names in an XML file in the user's data folder.
 * Saving builds the whole text in memory and passes it on to be written in one go. Loading runs a
 * chain of nested parsers, one for each level: onConfiguration opens the root, onOther picks the
 * kind of section by its code, and onData or onGroup takes the entries. The handlers pass their
 * results out through the maps and sets they capture by reference, and the ranges they return are
 * empty.
 */
#include "wirrow/XMLArchive.h"

#include <sys/stat.h>

#include <boost/date_time/posix_time/conversion.hpp>
#include <cstdio>
#include <cstring>

#include "wirrow/Settings.h"
#include "wirrow/SettingsFile.h"
#include "wirrow/TextFile.h"
#include "wirrow/UserIdentity.h"

namespace talvo::wirrow {
namespace {

const char kConfiguration[] = "Configuration";
const char kOther[] = "Other";
const char kData[] = "Data";
const char kCodeAttribute[] = "talvoCode";
const char kKeyAttribute[] = "key";
const char kCodePrefix[] = "/talvo/corvanetalk/";
// Without the terminating NUL that sizeof counts: 20 - 1 = 19.
const size_t kCodePrefixLength = sizeof kCodePrefix - 1;

// The range is not NUL-terminated, so the lengths are compared first and then the bytes.
bool isName(const byte_range_t& name, const char* text) {
    const size_t n = std::strlen(text);
    return name.size() == n && std::memcmp(name.begin, text, n) == 0;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Reads one nested level: a parser over the content with the given handler.
void readLevel(const byte_range_t& value, element_handler_t handler) {
    auto parser = create_xml_parser(value.begin, value.end, source_position_t("Configuration"), always_true,
                                    std::move(handler));
    parser.run_content();
}

}  // namespace

// Finding the path also creates missing data folders, so this can throw
// std::filesystem::filesystem_error.
XMLArchive::XMLArchive(Settings& settings) { xmlFilePath(path_, settings.baseName); }

// Used for attribute values and element text alike, hence both kinds of quote are replaced too.
std::string XMLArchive::escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Undoes escape() in a single pass, so text that looks like a reference after replacement is left
// alone: "&amp;lt;" becomes "&lt;", not "<". Other references, numeric ones included, stay as
// written.
std::string XMLArchive::unescape(const std::string& text) {
    static const struct { const char* reference; char c; } kReferences[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            bool replaced = false;
            for (const auto& r : kReferences) {
                const size_t n = std::strlen(r.reference);
                if (text.compare(i + 1, n, r.reference) == 0) {
                    out.push_back(r.c);
                    // Leaves i on the semicolon; the loop's own step moves past it.
                    i += n;
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

bool XMLArchive::save(const ApplicationMap& applications, const GroupSet& groups) const {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<Configuration>\n";
    for (const auto& [application, values] : applications) {
        // Empty names and values are left out here and below, since loading would not take them
        // back; an application whose values are all empty still gets its section.
        if (application.empty() || values.empty()) continue;
        text += "\t<Other talvoCode=\"";
        text += kCodePrefix;
        text += escape(application) + "\">\n";
        for (const auto& [name, value] : values) {
            if (name.empty() || value.empty()) continue;
            text += "\t\t<Data key=\"" + escape(name) + "\">" + escape(value) + "</Data>\n";
        }
        text += "\t</Other>\n";
    }
    if (!groups.empty()) {
        text += "\t<Other talvoCode=\"";
        text += kCodePrefix;
        text += "groups\">\n";
        unsigned number = 0;
        for (const auto& group : groups) {
            if (group.empty()) continue;
            char key[32];
            // Numbers count only the groups written, from Group001 on; three digits are a minimum,
            // so the thousandth is Group1000. Loading looks only at the "Group" prefix, so the
            // numbers carry no meaning.
            std::snprintf(key, sizeof key, "Group%03u", ++number);
            text += "\t\t<Data key=\"" + std::string(key) + "\">" + escape(group) + "</Data>\n";
        }
        text += "\t</Other>\n";
    }
    text += "</Configuration>\n";
    writeTextFile(path_, text, 0600);
    return true;
}

// Adds to what the caller's containers already hold; nothing is cleared first. False means that no
// file was found, and the containers are then untouched.
bool XMLArchive::load(ApplicationMap& applications, GroupSet& groups) const {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return false;
    // A file that exists but cannot be read is parsed as empty text.
    read(readTextFile(path_).value_or(std::string()), applications, groups);
    return true;
}

void XMLArchive::read(const std::string& text, ApplicationMap& applications, GroupSet& groups) {
    // The document ends at its first zero byte.
    const std::string document = text.substr(0, text.find('\0'));
    // The parser gets bare pointers into `document`, which therefore has to live until
    // read_element has returned.
    auto parser = create_xml_parser(
        bytes(document), bytes(document) + document.size(), source_position_t("Document"), always_true,
        [&](const byte_range_t&, const byte_range_t& name, const attribute_set_t&, const byte_range_t& value) {
            return onConfiguration(applications, groups, name, value);
        });
    parser.lexer().set_skip_space(true);
    parser.read_prolog();
    byte_range_t out;
    parser.read_element(out);
}

boost::posix_time::ptime XMLArchive::timeStamp() const {
    struct stat st {};
    // A file that cannot be examined gives the agreed "no file" value instead of an error.
    if (::stat(path_.c_str(), &st) != 0) return noFileTime();
    // Whole seconds in UTC; two saves within one second can have the same stamp.
    return boost::posix_time::from_time_t(st.st_mtime);
}

byte_range_t XMLArchive::onConfiguration(ApplicationMap& applications, GroupSet& groups, const byte_range_t& name,
                                         const byte_range_t& value) {
    if (isName(name, kConfiguration)) {
        readLevel(value, [&](const byte_range_t&, const byte_range_t& n, const attribute_set_t& a,
                             const byte_range_t& v) { return onOther(applications, groups, n, a, v); });
    }
    // A root element of another name is passed over, and nothing is loaded from it.
    return {};
}

// Handles one section. The code "/talvo/corvanetalk/groups" leads to the group set; with any other
// ending, the rest of the code is the application's name. Sections without a code, or with another
// prefix, are skipped.
byte_range_t XMLArchive::onOther(ApplicationMap& applications, GroupSet& groups, const byte_range_t& name,
                                 const attribute_set_t& attributes, const byte_range_t& value) {
    if (!isName(name, kOther)) return {};
    const byte_range_t* codeValue = attributes.find(kCodeAttribute);
    if (!codeValue || codeValue->empty()) return {};
    const std::string code = unescape(codeValue->str());
    if (code.compare(0, kCodePrefixLength, kCodePrefix) != 0) return {};
    const std::string application = code.substr(kCodePrefixLength);
    if (application == "groups") {
        readLevel(value, [&](const byte_range_t&, const byte_range_t& n, const attribute_set_t& a,
                             const byte_range_t& v) { return onGroup(groups, n, a, v); });
    } else {
        ValueMap values;
        readLevel(value, [&](const byte_range_t&, const byte_range_t& n, const attribute_set_t& a,
                             const byte_range_t& v) { return onData(values, n, a, v); });
        // emplace does not overwrite, so an entry already in the map keeps its values. A section
        // without usable entries still adds its application, with an empty map.
        applications.emplace(application, std::move(values));
    }
    return {};
}

byte_range_t XMLArchive::onData(ValueMap& values, const byte_range_t& name, const attribute_set_t& attributes,
                                const byte_range_t& value) {
    if (!isName(name, kData)) return {};
    const byte_range_t* key = attributes.find(kKeyAttribute);
    if (!key || key->empty() || value.empty()) return {};
    // Key and value are copied out of the document as unescaped strings, so they outlive the
    // parse.
    values.emplace(unescape(key->str()), unescape(value.str()));
    return {};
}

byte_range_t XMLArchive::onGroup(GroupSet& groups, const byte_range_t& name, const attribute_set_t& attributes,
                                 const byte_range_t& value) {
    if (!isName(name, kData)) return {};
    const byte_range_t* key = attributes.find(kKeyAttribute);
    // The prefix is compared with the key as written, before any unescaping; a key shorter than
    // five characters cannot match.
    if (!key || key->empty() || key->str().compare(0, 5, "Group") != 0 || value.empty()) return {};
    groups.insert(unescape(value.str()));
    return {};
}

}  // namespace talvo::wirrow
