#include "kitharbor/DorvInstallJournal.h"

#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/Unicode.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "kitharbor install journal 1";
constexpr const char* kSuffix = ".journal";

std::string escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\r' || c == '\n') {
            out += '%';
            out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(unescape(line.substr(start, tab - start)));
        start = tab + 1;
    }
    fields.push_back(unescape(line.substr(start)));
    return fields;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    try {
        talvo::convert_utf16_to_utf8(text.begin(), text.end(), std::back_inserter(out));
    } catch (const std::runtime_error&) {
        out.clear();  // no path of ours is ill-formed UTF-16; such a text names nothing on disk
    }
    return out;
}

std::u16string utf16(const std::string& text) {
    try {
        return talvo::utf8_to_utf16(text);
    } catch (const std::runtime_error&) {
        return {};
    }
}

// The path an entry names for a Windows path text: native, normalised, without a trailing
// separator; empty when the text names no path.
fs::path announced(const std::u16string& path) {
    fs::path p = kitharbor::os_detail::Native(path).lexically_normal();
    if (!p.empty() && !p.has_filename())
        p = p.parent_path();
    return p;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Copies a file, a folder tree or a symbolic link as it is.
bool copyAll(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

// Undoes one journal's entries, last first; false when something could not be put back.
bool rollBack(const std::vector<std::vector<std::string>>& entries) {
    bool complete = true;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::vector<std::string>& f = *entry;
        std::error_code ec;
        if (f[0] == "new" && f.size() >= 2) {
            fs::remove_all(f[1], ec);
        } else if (f[0] == "saved" && f.size() >= 3) {
            fs::remove_all(f[1], ec);
            if (ec || !copyAll(f[2], f[1])) {
                DORV_LOG_ERROR("The install journal cannot put back " + f[1] + " from " + f[2]);
                complete = false;
            }
            continue;
        } else if (f[0] == "folder" && f.size() >= 2) {
            fs::remove(f[1], ec);  // only when empty: what else it holds stays
            ec.clear();
        }
        if (ec) {
            DORV_LOG_ERROR("The install journal cannot remove " + f[1] + ": " + ec.message());
            complete = false;
        }
    }
    return complete;
}

}  // namespace

CDorvInstallJournal::~CDorvInstallJournal() {
    if (m_fd >= 0)
        ::close(m_fd);  // the lock goes with it; the file stays for the next run
}

std::u16string CDorvInstallJournal::Folder() {
    CDorvPath folder;
    if (!CDorvOS::GetCommonAppDataFolder(folder))
        return {};
    folder.Append(u"Talvo\\Kitharbor Nv6\\Configuration\\Install Journal");
    return folder;
}

bool CDorvInstallJournal::Append(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : "\t") + escape(field);
    line += '\n';
    for (size_t written = 0; written < line.size();) {
        const ssize_t n = ::write(m_fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return ::fdatasync(m_fd) == 0;
}

bool CDorvInstallJournal::Begin(const std::u16string& extension, const std::u16string& product) {
    End();
    const fs::path folder = kitharbor::os_detail::Native(Folder());
    std::error_code ec;
    if (folder.empty() || (fs::create_directories(folder, ec), ec))
        return false;
    std::string pattern = (folder / (std::to_string(::getpid()) + "-XXXXXX" + kSuffix)).string();
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(std::char_traits<char>::length(kSuffix)), O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return false;
    }
    m_fd = fd;
    m_file = pattern;
    m_copies = m_file;
    m_copies.replace_extension(".files");
    m_copyCount = 0;
    m_announced.clear();
    if (!Append({kHeader}) || !Append({"extension", utf8(extension)}) || !Append({"product", utf8(product)})) {
        End();
        return false;
    }
    return true;
}

bool CDorvInstallJournal::WillWrite(const std::u16string& path) {
    const fs::path target = announced(path);
    if (m_fd < 0 || target.empty())
        return false;
    if (!m_announced.insert(target).second)
        return true;  // announced before: what stands there now is this installation's own
    if (!present(target))
        return Append({"new", target.string()});
    std::error_code ec;
    fs::create_directories(m_copies, ec);
    const fs::path copy = m_copies / std::to_string(++m_copyCount);
    if (ec || !copyAll(target, copy))
        return false;
    return Append({"saved", target.string(), copy.string()});
}

bool CDorvInstallJournal::WillCreateFolder(const std::u16string& folder) {
    const fs::path target = announced(folder);
    if (m_fd < 0 || target.empty())
        return false;
    // Outermost first, so that the rollback removes the innermost first.
    std::vector<fs::path> missing;
    for (fs::path p = target; !p.empty() && !present(p); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path())
            break;
    }
    for (const fs::path& p : missing)
        if (m_announced.insert(p).second && !Append({"folder", p.string()}))
            return false;
    return true;
}

bool CDorvInstallJournal::SetRecordPath(const std::u16string& installationFile) {
    return m_fd >= 0 && Append({"record", utf8(installationFile)});
}

void CDorvInstallJournal::End() {
    if (m_fd < 0)
        return;
    std::error_code ec;
    fs::remove_all(m_copies, ec);
    ::unlink(m_file.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_announced.clear();
}

std::vector<CDorvInstallJournal::Interrupted> CDorvInstallJournal::RollBackInterrupted(
    const std::function<bool(const std::u16string&)>& recorded) {
    std::vector<Interrupted> rolledBack;
    const fs::path folder = kitharbor::os_detail::Native(Folder());
    std::error_code ec;
    for (const fs::directory_entry& file : fs::directory_iterator(folder, ec)) {
        if (file.path().extension() != kSuffix || !file.is_regular_file(ec))
            continue;
        const int fd = ::open(file.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Only this user's own journals: a journal names paths to remove and to write back.
        // And none whose installation is still running (it holds the lock).
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::vector<std::vector<std::string>> entries;
        Interrupted which;
        std::u16string record;
        bool ours = false;
        {
            std::ifstream in(file.path());
            std::string line;
            ours = std::getline(in, line) && line == kHeader;
            while (ours && std::getline(in, line)) {
                std::vector<std::string> fields = fieldsOf(line);
                if (fields[0] == "extension" && fields.size() >= 2)
                    which.extension = utf16(fields[1]);
                else if (fields[0] == "product" && fields.size() >= 2)
                    which.product = utf16(fields[1]);
                else if (fields[0] == "record" && fields.size() >= 2)
                    record = utf16(fields[1]);
                else
                    entries.push_back(std::move(fields));
            }
        }
        if (ours) {
            const bool complete = !record.empty() && recorded(record);
            if (!complete) {
                DORV_LOG_INFO("Rolling back an installation that was cut off: " + file.path().string());
                if (!rollBack(entries)) {
                    ::close(fd);
                    continue;  // kept: the next run tries again
                }
                rolledBack.push_back(which);
            }
            fs::path copies = file.path();
            copies.replace_extension(".files");
            fs::remove_all(copies, ec);
            ::unlink(file.path().c_str());
        }
        ::close(fd);
    }
    return rolledBack;
}
