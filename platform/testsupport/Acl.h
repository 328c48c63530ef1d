// POSIX ACLs for tests, as the system.posix_acl_access and system.posix_acl_default attributes
// hold them (version 2, then each entry's tag, rights and id, little-endian), so that a test sets
// and compares them without a library.
#pragma once

#include <sys/xattr.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace suite::test {

inline constexpr uint32_t kAclOwner = 0x01, kAclUser = 0x02, kAclGroup = 0x04, kAclNamedGroup = 0x08, kAclMask = 0x10,
                          kAclOthers = 0x20, kAclNoId = 0xFFFFFFFF;

// The attribute's bytes for `entries` ({tag, rights, id}), in the order given (the system wants
// them in the order of their tags, then of their ids).
inline std::string aclBytes(std::initializer_list<std::array<uint32_t, 3>> entries) {
    std::string bytes;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return bytes;
}

// The default ACL of a folder whose new files give user `uid` read and write (and the file's
// owner read and write, its group and others read); false when it cannot be set.
inline bool giveNewFilesTo(const std::filesystem::path& folder, uint32_t uid) {
    const std::string acl = aclBytes({{kAclOwner, 7, kAclNoId}, {kAclUser, 6, uid}, {kAclGroup, 5, kAclNoId},
                                      {kAclMask, 7, kAclNoId}, {kAclOthers, 5, kAclNoId}});
    return ::lsetxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
}

}  // namespace suite::test
