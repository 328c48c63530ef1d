// The application-directory archive: the applications the server knows, with their named
// values, and the application groups, kept in one XML file in the data folder ("wirrow.xml").
//
//   <?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
//   <Configuration>
//   \t<Other talvoCode="/talvo/corvanetalk/<application>">
//   \t\t<Data key="<value name>"><value text></Data>
//   \t</Other>
//   \t<Other talvoCode="/talvo/corvanetalk/groups">
//   \t\t<Data key="Group001"><group name></Data>
//   \t</Other>
//   </Configuration>
//
// Lines end with CR LF. Names and texts are escaped for & < > " ' (application and group names
// too, so that any name keeps the file readable) and unescaped when read.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "wirrow/xml/XmlParser.h"

namespace talvo::wirrow {

class Settings;

class XMLArchive {
public:
    using ValueMap = std::map<std::string, std::string>;
    using ApplicationMap = std::map<std::string, ValueMap>;
    using GroupSet = std::set<std::string>;

    // The file is the data folder (created when missing) / the settings' base name + ".xml".
    explicit XMLArchive(Settings& settings);

    // Writes the whole file, replacing it; answers true (a file that cannot be written is left
    // as it was).
    bool save(const ApplicationMap& applications, const GroupSet& groups) const;
    // False when the file does not exist; otherwise reads it into the given containers (entries
    // already present win) and answers true. XML errors (talvo::stream_error_t,
    // std::runtime_error) propagate; entries read before the error stay.
    bool load(ApplicationMap& applications, GroupSet& groups) const;
    // Reads a document held in memory into the given containers, as load() reads the file.
    static void read(const std::string& document, ApplicationMap& applications, GroupSet& groups);
    // The file's last write time, or 1400-01-01 00:00 when it does not exist.
    boost::posix_time::ptime timeStamp() const;

    static std::string escape(const std::string& text);
    static std::string unescape(const std::string& text);

    const std::filesystem::path& path() const { return path_; }

private:
    static byte_range_t onConfiguration(ApplicationMap& applications, GroupSet& groups, const byte_range_t& name,
                                        const byte_range_t& value);
    static byte_range_t onOther(ApplicationMap& applications, GroupSet& groups, const byte_range_t& name,
                                const attribute_set_t& attributes, const byte_range_t& value);
    static byte_range_t onData(ValueMap& values, const byte_range_t& name, const attribute_set_t& attributes,
                               const byte_range_t& value);
    static byte_range_t onGroup(GroupSet& groups, const byte_range_t& name, const attribute_set_t& attributes,
                                const byte_range_t& value);

    std::filesystem::path path_;
};

}  // namespace talvo::wirrow
