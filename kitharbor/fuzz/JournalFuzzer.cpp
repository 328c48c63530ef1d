// Feeds arbitrary text to the install journal's reader and rollback (its lines, escaped fields,
// modes, owners, times and identities, the entries' kinds and order), as a run reads the journal
// a cut-off command left. Every "@" of the input becomes a scratch folder that holds a few files
// and folders and a copies folder with kept copies named "1" to "3"; the rollback acts only on
// paths below it, and the scratch folder is laid anew for each input. The reader must take any
// text without a crash, a hang or an access out of bounds. Run as root, the target gives up root
// for the user nobody first: whatever a fault of the rollback reached outside the scratch
// folder, it could change nothing of anyone else's.
#include "kitharbor/DorvInstallJournal.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The scratch folder, removed when the program ends.
struct Scratch {
    fs::path path;
    Scratch() {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::abort();
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp != nullptr && *temp == '/' ? temp : "/tmp") + "/journal-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr)
            std::abort();
        path = made;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& scratch() {
    static const Scratch folder;
    return folder.path;
}

// The scratch folder as each input finds it: "apps" with two files and a folder, "copies" with
// three kept copies (a file, a folder with a file, a link).
void layOut() {
    std::error_code ec;
    const fs::path root = scratch();
    // A mode an input gave takes nothing away from the owner's removal of it.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(root, fs::perms::owner_all, ec);
    for (const auto& entry : fs::directory_iterator(root, ec))
        fs::remove_all(entry.path(), ec);
    fs::create_directories(root / "apps" / "sub", ec);
    std::ofstream(root / "apps" / "a.txt") << "a";
    std::ofstream(root / "apps" / "sub" / "b.txt") << "b";
    fs::create_directories(root / "copies" / "2", ec);
    std::ofstream(root / "copies" / "1") << "kept";
    std::ofstream(root / "copies" / "2" / "c.txt") << "c";
    fs::create_symlink("a.txt", root / "copies" / "3", ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    layOut();
    const std::string root = scratch().string();
    std::string content;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '@')
            content += root;
        else
            content += static_cast<char>(data[i]);
    }
    const kitharbor::safe::Fd copies(::open((scratch() / "copies").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    CDorvInstallJournal::RollBackText(content, copies.get(), root);
    return 0;
}
