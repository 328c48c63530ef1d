/*
 * Serves files and folders out of a zip archive and rewrites that archive on update. Entry objects
 * are made on demand from central directory records and kept in one table by normalized name,
 * which owns one reference to each; the pending and update lists take references of their own. An
 * update gathers records in a second central directory while the current one stays in force. A
 * commit that has something written puts the new directory after the entry data and makes it
 * current, whereas an abort discards it. Except for opening and creating, public calls on a
 * package need it open (code 24 otherwise), and a second update cannot begin inside a running one
 * (code 35).
 */
#include "kitharbor/pkg/ZipPackage.h"
#include "kitharbor/pkg/PkgMutualExclusion.h"

#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/ZipPkgStream.h"

#include <cstdlib>
#include <atomic>
#include <algorithm>
#include <mutex>
#include <set>

namespace pkg::zip {

// Reduces a name to the form used as table key by walking it segment by segment, each segment
// keeping its trailing "/". "a/./b//../c" keeps "a/", drops "./", keeps "b/", drops the empty
// segment, removes "b/" at "../" and ends as "a/c". A ".." with nothing left to remove is ignored,
// so the result never climbs above the root. An empty name raises code 22.
std::string normalizeName(const std::string& name, bool keepLeading) {
    if (name.empty())
        throw PackageException(22);
    if (name == "/")
        return name;
    std::vector<std::string> kept;
    size_t i = 0;
    while (i < name.size()) {
        const size_t slash = name.find('/', i);
        const size_t stop = slash == std::string::npos ? name.size() : slash + 1;
        const std::string segment = name.substr(i, stop - i);
        // The core is the segment without its slash, so "." and "./" are treated alike, and so are
        // ".." and "../".
        const std::string core = segment.back() == '/' ? segment.substr(0, segment.size() - 1) : segment;
        if (core.find('#') != std::string::npos) {
            // From the first "#" the rest stays verbatim; a leading "." or ".." acts first.
            if (core.rfind("..#", 0) == 0) {
                // "a/b/..#x/y" removes "b/" and then keeps "#x/y", giving "a/#x/y"; slashes after
                // the "#" no longer separate segments.
                if (!kept.empty()) kept.pop_back();
                kept.push_back(name.substr(i + 2));
            } else if (core.rfind(".#", 0) == 0) {
                kept.push_back(name.substr(i + 1));
            } else {
                kept.push_back(name.substr(i));
            }
            break;
        }
        if (core == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!core.empty() && core != ".") {
            kept.push_back(segment);
        }
        i = stop;
    }
    std::string out;
    for (const auto& s : kept) out += s;
    // Names that cancel out completely, such as "a/.." or "//", mean the root.
    if (out.empty())
        return "/";
    // The walk drops a leading slash as an empty segment, so it has to be put back here when the
    // caller wants it.
    if (keepLeading && name[0] == '/')
        out = "/" + out;
    return out;
}

ZipPackage::ZipPackage(IPkgFileSystem* fs, IPkgOptions* options, IXMLParser* parser)
    : m_fs(fs), m_options(options), m_xmlParser(parser) {
    m_properties.attach(this, parser);
}

ZipPackage::~ZipPackage() {
    // An exception must not leave a destructor, so a failing close is swallowed and the references
    // below are still given back.
    try {
        if (m_open)
            closeImpl();
    } catch (...) {
    }
    // The references held by the lists and by the root pointer go first; the one that came with
    // each entry's creation belongs to the table and goes last.
    clearList(m_pending);
    clearList(m_updateList);
    m_root.reset();
    for (auto& [name, entry] : m_table)
        entry->release();
    m_table.clear();
}

void ZipPackage::requireOpen() const {
    if (!m_open)
        throw PackageException(24);
}

// Opens the file behind the name and attaches it. A package takes one file only, code 17 if it
// already has one. The name's own file system wins over the one given at construction and replaces
// it for later calls.
void ZipPackage::openName(const std::shared_ptr<IPkgFSFileName>& name, int mode) {
    if (m_file)
        throw PackageException(17);
    m_fileName = name;
    IPkgFileSystem* fs = name->getFileSystem() ? name->getFileSystem() : m_fs;
    m_fs = fs;
    auto file = fs->openFile(name, mode);
    openFile(file);
}

void ZipPackage::openFile(const std::shared_ptr<IPkgFSFile>& file) {
    m_file = file;
    if (!m_fileName)
        m_fileName = file->getFileName();
    m_openMode = file->getOpenMode();
    m_updateMode = m_openMode;
    m_currentDir = std::make_unique<ZpCentralDir>();
    // Only a readable file that is not being truncated has a directory to load; in the other modes
    // the package starts with an empty one.
    if (!(m_openMode & kModeTruncate) && (m_openMode & kModeRead)) {
        if (!ZipPackageFactory::getInstance()->isPackageFile(*file))
            throw PackageIOException(20);
        // The order matters: the end records give the position and extent of the directory, which
        // the reading of the entries depends on.
        m_currentDir->readEndRecord(*file, m_properties);
        m_currentDir->readZip64Records(*file);
        m_currentDir->readEntries(*file, m_properties);
        // Set before the two calls below, since both go through methods that refuse to work on a
        // package that is not open.
        m_open = true;
        m_root = getDirectory("/", false);
        applyMimetypeRuleAtOpen();
        return;
    }
    m_open = true;
    m_root = getDirectory("/", false);
}

// The mimetype rule (option 100): bit 0 repairs a non-conforming archive, bit 1 refuses it.
void ZipPackage::applyMimetypeRuleAtOpen() {
    const int rule = getOption(100);
    if (getEntryType("mimetype") != kFileEntry) {
        // Refusal is tested before repair, so with both bits set (option value 3) a missing
        // mimetype still raises code 47.
        if (rule & 2)
            throw PackageException(47);
        m_conformance = 47;
        // Makes a later save to a separate target insist on a pending mimetype file, which it then
        // writes ahead of everything else.
        if (rule & 1)
            m_mimetypeFirst = true;
        return;
    }
    auto record = m_currentDir->find("mimetype");
    auto* entry = dynamic_cast<ZipPkgFile*>(materialise(record));
    // The entry conforms when it is stored without compression at the very start of the archive
    // and its local header agrees with the central record on the method.
    const bool valid = record->header.method == 0 && record->localHeaderOffset == 0 &&
                       entry->m_currentLocal && entry->m_currentLocal->header.method == 0;
    if (valid) {
        m_mimetypePlaced = true;
        return;
    }
    if (rule & 2)
        throw PackageException(46);
    // Without the repair bit the archive stays usable; the deviation is only remembered as code
    // 46.
    if (!(rule & 1)) {
        m_conformance = 46;
        return;
    }
    // The text has to be read out before the entry is removed below, because the new entry starts
    // without any data.
    std::string content;
    {
        auto stream = entry->openStream(1, false);
        char buffer[256];
        // The byte count decides, not the stream state, so a short last block is kept: 300 bytes
        // arrive as 256, then 44, and the next read of 0 ends the loop.
        while (stream->read(buffer, sizeof buffer), stream->gcount() > 0)
            content.append(buffer, size_t(stream->gcount()));
        stream->close();
    }
    if (m_currentDir->find("mimetype") != entry->m_currentRecord)
        throw PackageException(24);
    // The entry leaves both the table and the directory, so that setMimetype finds neither and
    // creates a fresh file entry with no record at the old position.
    m_table.erase("mimetype");
    m_currentDir->removeEntry("mimetype");
    entry->release();
    setMimetype(content);
    m_mimetypeFirst = true;
}

// Enforces, under the repair bit, that mimetype is the first file asked for in a package that has
// none yet; any other name raises code 45. It runs before the lookup in getFile, so a refused name
// leaves no entry behind.
void ZipPackage::checkMimetypeRuleForFile(const std::string& name, bool mustExist) {
    if (!(getOption(100) & 1))
        return;
    // Opening puts the root into the table, so a size of 1 means that no other entry object exists
    // yet.
    const bool onlyRoot = m_table.size() == 1;
    if (m_updating && onlyRoot) {
        if (name != "mimetype")
            throw PackageException(45);
    } else if (m_conformance == 47) {
        // The archive is known to lack the file, so asking for it with mustExist is refused too.
        // The first request that may create it clears the state, and later names pass this branch.
        if (name != "mimetype" || mustExist)
            throw PackageException(45);
        m_conformance = 0;
    } else if (onlyRoot && m_currentDir->entries.empty() && m_pending.empty()) {
        if (name != "mimetype")
            throw PackageException(45);
    }
}

// With current set, gives the mode of the file in use; otherwise the mode of the latest update,
// which becomes the current one only when a commit writes the package.
int ZipPackage::getOpenMode(bool current) const {
    requireOpen();
    return current ? m_openMode : m_updateMode;
}

void ZipPackage::setDefaultCompression(int method) {
    requireOpen();
    m_defaultCompression = method;
}

int ZipPackage::getDefaultCompression() const {
    requireOpen();
    return m_defaultCompression;
}

bool ZipPackage::isModified() const {
    requireOpen();
    return m_modified;
}

ZipPkgEntry* ZipPackage::findEntry(const std::string& name) const {
    const auto it = m_table.find(name);
    return it == m_table.end() ? nullptr : it->second;
}

// Returns the table's entry for a record, creating it on first use. A name ending in "/" becomes a
// directory, anything else a file. The pointer is borrowed: the table holds the reference, so a
// caller that keeps it needs one of its own.
ZipPkgEntry* ZipPackage::materialise(const std::shared_ptr<ZpCentralDirEntry>& record) {
    if (ZipPkgEntry* entry = findEntry(record->name))
        return entry;
    ZipPkgEntry* entry;
    if (!record->name.empty() && record->name.back() == '/')
        entry = new ZipPkgDirectory(this, record->name, record);
    else
        entry = new ZipPkgFile(this, record->name, record);
    m_table[record->name] = entry;
    return entry;
}

bool ZipPackage::onList(const std::vector<ZipPkgEntry*>& list, const ZipPkgEntry* entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

void ZipPackage::addToList(std::vector<ZipPkgEntry*>& list, ZipPkgEntry* entry) {
    entry->addRef();
    list.push_back(entry);
}

// Drops the first match together with the list's reference, and does nothing if the entry is not
// listed. The release comes after the erase because it may give up the last reference.
void ZipPackage::removeFromList(std::vector<ZipPkgEntry*>& list, ZipPkgEntry* entry) {
    const auto it = std::find(list.begin(), list.end(), entry);
    if (it != list.end()) {
        list.erase(it);
        entry->release();
    }
}

// The list is emptied by the swap before any release runs, so code reached from a release sees an
// empty list rather than half-released pointers.
void ZipPackage::clearList(std::vector<ZipPkgEntry*>& list) {
    std::vector<ZipPkgEntry*> old;
    old.swap(list);
    for (ZipPkgEntry* entry : old)
        entry->release();
}

// ---- updates ----

void ZipPackage::beginUpdate() {
    requireOpen();
    if (m_updating)
        throw PackageException(35);
    m_updateMode = m_openMode;
    m_output = m_file;
    // Collects the records of the coming state; m_currentDir stays untouched, so an abort can
    // simply fall back on it.
    m_newDir = std::make_unique<ZpCentralDir>();
    m_updating = true;
    m_directWriter = nullptr;
    m_written = false;
    m_mimetypePlaced = false;
    const bool savedModified = m_modified;
    // Unchanged entries keep their data where they are: their records are carried into the new
    // central directory, so an update of an existing package loses none of them.
    for (const auto& record : m_currentDir->entries) {
        // Uses a plain lookup, so records nobody has touched get no entry object. Removed and
        // modified entries are left out, as are those that already have a new record.
        ZipPkgEntry* entry = findEntry(record->name);
        if (entry && (entry->m_removed || entry->m_modified || entry->m_newRecord))
            continue;
        // A copy, because changes made to the record during the update must not reach the current
        // directory.
        auto copy = std::make_shared<ZpCentralDirEntry>(*record);
        m_newDir->addEntry(copy);
        if (entry)
            entry->m_newRecord = copy;
        // One carried record is enough for the commit to write a new directory, even if no entry
        // changes.
        m_written = true;
    }
    m_modified = savedModified;
    // Walks a copy of the list, so that a write that alters m_pending cannot invalidate the loop.
    for (ZipPkgEntry* entry : std::vector<ZipPkgEntry*>(m_pending))
        if (!entry->m_removed)
            entry->write();
    m_properties.beginUpdate();
}

void ZipPackage::beginUpdateTo(const std::string& targetPath, int mode) {
    requireOpen();
    if (m_updating)
        throw PackageException(35);
    beginUpdateTo(m_fs->makeFileName(targetPath), mode);
}

// Starts an update into another file. Since the old data is not there, every entry that is kept
// must be written to the target, unlike the in-place update, which carries records only. A mode
// without write access raises code 36 before the target is opened.
void ZipPackage::beginUpdateTo(const std::shared_ptr<IPkgFSFileName>& target, int mode) {
    requireOpen();
    if (m_updating)
        throw PackageException(35);
    if (!(mode & kModeWrite))
        throw PackageException(36);
    IPkgFileSystem* fs = target->getFileSystem() ? target->getFileSystem() : m_fs;
    m_output = fs->openFile(target, mode);
    m_updateMode = mode;
    m_separateOutput = true;
    m_newDir = std::make_unique<ZpCentralDir>();
    m_updating = true;
    m_directWriter = nullptr;
    m_written = false;
    m_mimetypePlaced = false;
    // The pending mimetype file must head the list and is written while the output is still empty
    // of other entries. Taking it off the list afterwards keeps the last loop from writing it a
    // second time.
    if (m_mimetypeFirst) {
        ZipPkgEntry* first = m_pending.empty() ? nullptr : m_pending.front();
        if (!first || first->m_name != "mimetype" || first->m_type != kFileEntry)
            throw PackageException(47);
        first->write();
        removeFromList(m_pending, first);
        m_mimetypeFirst = false;
    }
    const bool savedModified = m_modified;
    for (const auto& record : std::vector<std::shared_ptr<ZpCentralDirEntry>>(m_currentDir->entries)) {
        ZipPkgEntry* entry = materialise(record);
        // Pending entries are left to the last loop; removed ones and those already holding a new
        // record need no copy.
        if (entry->m_removed || onList(m_pending, entry) || entry->m_newRecord)
            continue;
        entry->write();
    }
    // Whatever the copying did to the flag is undone, so carrying old entries over does not count
    // as a modification.
    m_modified = savedModified;
    for (ZipPkgEntry* entry : std::vector<ZipPkgEntry*>(m_pending))
        if (!entry->m_removed)
            entry->write();
    m_properties.beginUpdate();
}

// Updates the package's own file in a single call: unchanged records are carried over, pending
// entries are written and the update is committed at once.
void ZipPackage::appendChanges() {
    requireOpen();
    if (m_updating)
        throw PackageException(35);
    m_updateMode = m_openMode;
    m_output = m_file;
    m_newDir = std::make_unique<ZpCentralDir>();
    m_updating = true;
    m_directWriter = nullptr;
    // Set up front, so the commit writes a new directory even when the only change is a removal.
    m_written = true;
    for (const auto& record : m_currentDir->entries) {
        ZipPkgEntry* entry = findEntry(record->name);
        if (entry && (entry->m_removed || entry->m_modified || entry->m_newRecord))
            continue;
        auto copy = std::make_shared<ZpCentralDirEntry>(*record);
        m_newDir->addEntry(copy);
        if (entry)
            entry->m_newRecord = copy;
    }
    // The old central directory begins at this offset. Cutting the file there removes it with its
    // end records: with a directory at 5,000 in a 5,300-byte file, 5,000 bytes of entry data
    // remain.
    if (m_output->isSeekable())
        m_output->setSize(m_currentDir->directoryOffset);
    for (ZipPkgEntry* entry : std::vector<ZipPkgEntry*>(m_pending))
        if (!entry->m_removed)
            entry->write();
    m_properties.beginUpdate();
    commitUpdate();
}

// Finishes a running update (code 37 if there is none). Properties and open writers are completed
// first, since they can still add entry data, and the directory must come after all of it.
void ZipPackage::commitUpdate() {
    requireOpen();
    if (!m_updating)
        throw PackageException(37);
    m_properties.commitUpdate();
    if (m_directWriter)
        m_directWriter->closeStreams();
    for (ZipPkgEntry* entry : std::vector<ZipPkgEntry*>(m_updateList))
        if (!entry->m_removed)
            entry->write();
    m_updating = false;
    if (m_written && m_output) {
        // The directory belongs behind the last entry data. Its start is taken from the output
        // position and must be known before the end records that point to it are written.
        if (m_output->isSeekable())
            m_output->seek(0, 2);
        m_newDir->directoryOffset = uint64_t(m_output->tell());
        m_newDir->writeEntries(*m_output, m_properties);
        m_newDir->writeEndRecords(*m_output, m_properties);
        m_output->flush();
        m_modified = false;
        // From here on the package works on the file just written. After a save to another target,
        // that target and its mode replace the former file.
        m_file = m_output;
        m_fileName = m_file->getFileName();
        m_output.reset();
        m_openMode = m_updateMode;
        m_currentDir = std::move(m_newDir);
        clearList(m_pending);
        clearList(m_updateList);
        for (auto it = m_table.begin(); it != m_table.end();) {
            ZipPkgEntry* entry = it->second;
            // Removed entries lose their properties and their place in the table; the root stays
            // even if marked as removed. The path is erased before the release, while the entry's
            // name is still valid.
            if (entry->m_removed && entry->m_name != "/") {
                m_properties.erasePath(entry->m_name);
                it = m_table.erase(it);
                entry->release();
            } else {
                entry->adoptNewRecords();
                ++it;
            }
        }
    } else {
        // Nothing was written, so the new directory is dropped and the file, mode and current
        // directory stay as they were.
        m_output.reset();
        m_newDir.reset();
    }
    m_separateOutput = false;
}

// Gives up a running update (code 37 if there is none) and returns the table to the entries that
// existed before it, with the current directory still in force.
void ZipPackage::abortUpdate() {
    requireOpen();
    if (!m_updating)
        throw PackageException(37);
    m_separateOutput = false;
    m_updating = false;
    if (m_directWriter) {
        // A writer that fails to close must not stop the rest of the cleanup.
        try {
            m_directWriter->closeStreams();
        } catch (...) {
        }
        m_directWriter = nullptr;
    }
    for (ZipPkgEntry* entry : std::vector<ZipPkgEntry*>(m_updateList)) {
        const auto it = m_table.find(entry->m_name);
        // The name may by now belong to a different entry, so only the very object on the list is
        // taken out. The list's own reference keeps the object valid until clearList below.
        if (it != m_table.end() && it->second == entry) {
            m_table.erase(it);
            entry->release();
        }
    }
    for (auto it = m_table.begin(); it != m_table.end();) {
        ZipPkgEntry* entry = it->second;
        // A new record without a current one marks an entry born in this update; it goes. Entries
        // with a current record only lose the new one.
        if (entry->m_newRecord && !entry->m_currentRecord) {
            it = m_table.erase(it);
            entry->release();
        } else {
            entry->dropNewRecords();
            ++it;
        }
    }
    clearList(m_updateList);
    m_newDir.reset();
    m_output.reset();
    m_properties.abortUpdate();
}

void ZipPackage::saveAs(const std::shared_ptr<IPkgFSFileName>& target, int mode) {
    beginUpdateTo(target, mode);
    commitUpdate();
}

void ZipPackage::saveAs(const std::string& targetPath, int mode) {
    beginUpdateTo(targetPath, mode);
    commitUpdate();
}

void ZipPackage::close() {
    requireOpen();
    closeImpl();
}

// Closes the streams of every file entry even if some fail, then the package file, and only then
// raises the first failure. It is also run by the destructor, which swallows that exception.
void ZipPackage::closeImpl() {
    m_currentDir.reset();
    std::exception_ptr failure;
    for (auto& [name, entry] : m_table) {
        if (auto* file = dynamic_cast<ZipPkgFile*>(entry)) {
            try {
                file->closeStreams();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
    }
    // Cleared before the file is closed, so the package counts as closed even if that close
    // throws.
    m_open = false;
    if (m_file) {
        auto file = std::move(m_file);
        m_file.reset();
        file->close();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// ---- entry table ----

std::string ZipPackage::joinName(const std::shared_ptr<IPkgDirectory>& dir, const std::string& name) {
    // A name starting with "/" is taken from the root and ignores the folder. Otherwise folder
    // "a/b" and name "c" give "a/b/c".
    if (!dir || (!name.empty() && name[0] == '/'))
        return name;
    std::string base = dir->getName();
    if (base == "/")
        return "/" + name;
    if (base.empty() || base.back() != '/')
        base += '/';
    return base + name;
}

int ZipPackage::getEntryType(const std::shared_ptr<IPkgDirectory>& dir, const std::string& name) {
    return getEntryType(joinName(dir, name));
}

int ZipPackage::getEntryType(const std::string& rawName) {
    requireOpen();
    const std::string name = normalizeName(rawName);
    // The table is asked before the directory, so an entry removed but not yet committed counts as
    // absent although its record still exists. The query creates no entry.
    if (ZipPkgEntry* entry = findEntry(name))
        return entry->m_removed ? kNoEntry : entry->m_type;
    if (!m_currentDir->find(name))
        return kNoEntry;
    return name.back() == '/' ? kDirectoryEntry : kFileEntry;
}

std::shared_ptr<IPkgFile> ZipPackage::getFile(const std::shared_ptr<IPkgDirectory>& dir,
                                              const std::string& name, bool mustExist) {
    return getFile(joinName(dir, name), mustExist);
}

// Looks in the table first, then in the directory, and otherwise creates a new entry without a
// record. mustExist therefore matters only for a name the table does not hold (code 21). A name
// held by a directory raises code 23, one ending in "/" code 22.
std::shared_ptr<IPkgFile> ZipPackage::getFile(const std::string& rawName, bool mustExist) {
    requireOpen();
    const std::string name = normalizeName(rawName);
    checkMimetypeRuleForFile(name, mustExist);
    if (ZipPkgEntry* entry = findEntry(name)) {
        auto* file = dynamic_cast<ZipPkgFile*>(entry);
        if (!file)
            throw PackageException(23);
        return shareEntry<IPkgFile>(file);
    }
    if (name.empty() || name.back() == '/')
        throw PackageException(22);
    auto record = m_currentDir->find(name);
    if (!record && mustExist)
        throw PackageException(21);
    auto* file = new ZipPkgFile(this, name, record);
    m_table[name] = file;
    return shareEntry<IPkgFile>(file);
}

std::shared_ptr<IPkgDirectory> ZipPackage::getDirectory(const std::shared_ptr<IPkgDirectory>& dir,
                                                        const std::string& name, bool mustExist) {
    return getDirectory(joinName(dir, name), mustExist);
}

std::shared_ptr<IPkgDirectory> ZipPackage::getDirectory(const std::string& rawName, bool mustExist) {
    requireOpen();
    if (rawName.empty())
        throw PackageException(22);
    // Folders are kept under names ending in "/", so "a" is looked up as "a/" and cannot collide
    // with a file "a".
    const std::string name = normalizeName(rawName.back() == '/' ? rawName : rawName + "/");
    if (ZipPkgEntry* entry = findEntry(name)) {
        auto* directory = dynamic_cast<ZipPkgDirectory*>(entry);
        if (!directory)
            throw PackageException(23);
        return shareEntry<IPkgDirectory>(directory);
    }
    // The root has no record in the archive; its entry is made without one.
    auto record = name == "/" ? nullptr : m_currentDir->find(name);
    if (!record && mustExist)
        throw PackageException(21);
    auto* directory = new ZipPkgDirectory(this, name, record);
    m_table[name] = directory;
    return shareEntry<IPkgDirectory>(directory);
}

std::shared_ptr<IPkgDirectory> ZipPackage::getRootDirectory() {
    requireOpen();
    return m_root;
}

std::string ZipPackage::getPackageFileName() const {
    requireOpen();
    return m_fileName ? m_fileName->getName() : std::string();
}

std::shared_ptr<IPkgFSFile> ZipPackage::getPackageFile() const {
    requireOpen();
    return m_file;
}

void ZipPackage::setMimetype(const std::string& text) {
    requireOpen();
    auto file = getFile("mimetype", false);
    // The method is set before the stream is opened, so the text is stored uncompressed, as the
    // check at opening expects.
    file->setCompressionMethod(0);
    auto stream = file->openStream(2, false);
    stream->write(text.data(), std::streamsize(text.size()));
    stream->close();
}

std::string ZipPackage::getMimetype() {
    requireOpen();
    if (getEntryType("mimetype") != kFileEntry)
        return std::string();
    auto file = getFile("mimetype", true);
    auto stream = file->openStream(1, false);
    std::string out;
    char buffer[256];
    while (stream->read(buffer, sizeof buffer), stream->gcount() > 0)
        out.append(buffer, size_t(stream->gcount()));
    stream->close();
    return out;
}

std::string ZipPackage::getProperty(int key) const {
    requireOpen();
    // The package comment is kept as a record property of the root; the other keys are document
    // properties.
    if (key == kPropComment)
        return m_properties.getRecordProperty("/", key);
    return m_properties.getDocumentProperty("/", key);
}

void ZipPackage::setProperty(int key, const std::string& value) {
    requireOpen();
    if (key == kPropComment) {
        // The longest accepted comment has 65,534 bytes; one of 65,535 raises code 22.
        if (value.size() > 65534)
            throw PackageException(22);
        m_properties.setRecordProperty("/", key, value, false);
        return;
    }
    m_properties.setDocumentProperty("/", key, value, false);
}

// ---- iteration ----

namespace {
// Walks the records of the current directory, then the pending list, as one sequence. The cursor
// rests on an entry to yield or at the end: the constructor and next() both call settle(). It
// holds a plain pointer, so the package must outlive the iterator.
class ZipPkgEntryIteratorImpl : public IPkgEntryIteratorImpl {
public:
    ZipPkgEntryIteratorImpl(ZipPackage* package, std::shared_ptr<IPkgDirectory> filter)
        : m_package(package), m_filter(std::move(filter)) {
        if (m_filter)
            m_filterName = m_filter->getName();
        settle();
    }

    std::shared_ptr<IPkgEntry> current() override {
        if (m_synthesized)
            return m_synthesized;
        ZipPkgEntry* entry = at();
        return entry ? shareEntry<IPkgEntry>(entry) : nullptr;
    }
    void next() override {
        // Without this reset, current() would keep returning the previous subdirectory.
        m_synthesized.reset();
        advance();
        settle();
    }
    bool hasMore() override { return at() != nullptr || m_synthesized != nullptr; }

private:
    ZipPkgEntry* at() {
        if (m_phase == 0) {
            // Entry objects come into being as the cursor reaches their records, so walking a
            // large archive fills the table.
            const auto& records = m_package->m_currentDir->entries;
            return m_index < records.size() ? m_package->materialise(records[m_index]) : nullptr;
        }
        return m_index < m_package->m_pending.size() ? m_package->m_pending[m_index] : nullptr;
    }
    void advance() {
        ++m_index;
        if (m_phase == 0 && m_index >= m_package->m_currentDir->entries.size()) {
            m_phase = 1;
            m_index = 0;
        }
    }
    // Moves the cursor to the next entry to yield (or a subdirectory to synthesize).
    void settle() {
        // With no records at all, at() would report the end at once and the pending entries would
        // never be reached.
        if (m_phase == 0 && m_package->m_currentDir->entries.empty()) {
            m_phase = 1;
            m_index = 0;
        }
        for (;;) {
            ZipPkgEntry* entry = at();
            if (!entry)
                return;
            if (!entry->m_removed && accept(entry))
                return;
            advance();
        }
    }
    // Decides whether an entry belongs directly to the filter folder. With filter "a/", "a/x" and
    // "a/b/" are yielded themselves, while "a/b/c" stands for its folder "a/b/". A following
    // "a/b/d" is skipped, as that folder is already in m_yielded. The filter folder itself is not
    // yielded; without a filter every entry passes.
    bool accept(ZipPkgEntry* entry) {
        if (!m_filter)
            return true;
        const std::string& name = entry->m_name;
        const bool root = m_filterName == "/";
        if (!root && (name.size() <= m_filterName.size() || name.compare(0, m_filterName.size(), m_filterName) != 0))
            return false;
        const size_t from = root ? 0 : m_filterName.size();
        const size_t rest = name.find('/', from);
        if (rest == std::string::npos || rest == name.size() - 1)
            return true;
        const std::string sub = name.substr(0, rest + 1);
        if (!m_yielded.insert(sub).second)
            return false;
        // Deeper entries can exist without a record for their folder, so the folder is requested
        // with mustExist off and created if needed.
        m_synthesized = m_package->getDirectory(sub, false);
        return true;
    }

    ZipPackage* m_package;
    std::shared_ptr<IPkgDirectory> m_filter;
    std::string m_filterName;
    int m_phase = 0;
    size_t m_index = 0;
    std::set<std::string> m_yielded;
    std::shared_ptr<IPkgEntry> m_synthesized;
};
}  // namespace

PkgEntryIterator ZipPackage::getEntries(const std::shared_ptr<IPkgDirectory>& dir,
                                        const std::string& pattern) {
    // Name patterns are not supported: a non-empty one raises code 19.
    if (!pattern.empty())
        throw PackageException(19);
    return PkgEntryIterator(std::make_shared<ZipPkgEntryIteratorImpl>(this, dir));
}

// ---- factory ----

ZipPackageFactory::ZipPackageFactory() : m_fs(BasePkgFileSystem::getInstance()) {}

namespace {
// Initialized at compile time, so getInstance also works when called from the construction of
// other static objects.
constinit std::atomic<ZipPackageFactory*> gFactory{nullptr};
}  // namespace

// Made on first use under the first guard and destroyed when the process exits.
ZipPackageFactory* ZipPackageFactory::getInstance() {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished factory, without taking the guard.
    if (ZipPackageFactory* factory = gFactory.load(std::memory_order_acquire))
        return factory;
    std::lock_guard<PkgMutualExclusion> guard(PkgGlobalGuard(kPkgFactoryGuard));
    // Checked again under the guard, because another thread may have made the factory while this
    // one waited.
    if (gFactory.load(std::memory_order_relaxed) == nullptr) {
        gFactory.store(new ZipPackageFactory(), std::memory_order_release);
        std::atexit([] { delete gFactory.load(std::memory_order_acquire); });
    }
    return gFactory.load(std::memory_order_relaxed);
}

ZipPackageFactory::~ZipPackageFactory() {
    // The exchange overwrites its expected value on failure, hence the local copy. The global
    // pointer is cleared only if it refers to this very object.
    ZipPackageFactory* self = this;
    gFactory.compare_exchange_strong(self, nullptr);
}

std::shared_ptr<ZipPackage> ZipPackageFactory::openPackage(const std::shared_ptr<IPkgFSFile>& file,
                                                           IPkgOptions* options, IXMLParser* parser) {
    auto package = std::make_shared<ZipPackage>(file->getFileSystem() ? file->getFileSystem() : m_fs, options,
                                                parser ? parser : m_parser);
    package->openFile(file);
    return package;
}

std::shared_ptr<ZipPackage> ZipPackageFactory::openPackage(const std::shared_ptr<IPkgFSFileName>& name,
                                                           int mode, IPkgOptions* options,
                                                           IXMLParser* parser) {
    auto package = std::make_shared<ZipPackage>(name->getFileSystem() ? name->getFileSystem() : m_fs, options,
                                                parser ? parser : m_parser);
    package->openName(name, mode);
    return package;
}

std::shared_ptr<ZipPackage> ZipPackageFactory::openPackage(const std::string& path, int mode,
                                                           IPkgFileSystem* fs, IPkgOptions* options,
                                                           IXMLParser* parser) {
    IPkgFileSystem* system = fs ? fs : m_fs;
    return openPackage(system->makeFileName(path), mode, options, parser);
}

std::shared_ptr<ZipPackage> ZipPackageFactory::createPackage(const std::string& path,
                                                             const std::string& mimetype,
                                                             bool beginUpdateNow, IPkgFileSystem* fs,
                                                             IPkgOptions* options, IXMLParser* parser) {
    // With beginUpdateNow the update is already running when the mimetype is set; otherwise the
    // caller has to start one to get the package written.
    auto package = openPackage(path, 0x12, fs, options, parser);
    if (beginUpdateNow)
        package->beginUpdate();
    package->setMimetype(mimetype);
    return package;
}

// Judges by the first four bytes from the current position, which it leaves moved forward. A file
// that is too short gives false, but one starting with a descriptor signature raises code 16
// instead of returning.
bool ZipPackageFactory::isPackageFile(IPkgFSFile& file) {
    uint8_t b[4];
    uint32_t got = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated until four are there or the
    // file ends.
    while (got < 4) {
        const uint32_t n = file.read(b + got, 4 - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got == 4 && get32(b) == kDescriptorSignature)
        throw PackageIOException(16);
    return got == 4 && isLocalHeaderSignature(get32(b));
}

bool ZipPackageFactory::isPackageFile(const std::shared_ptr<IPkgFSFileName>& name) {
    IPkgFileSystem* fs = name->getFileSystem() ? name->getFileSystem() : m_fs;
    auto file = fs->openFile(name, 1);
    return isPackageFile(*file);
}

bool ZipPackageFactory::isPackageFile(const std::string& path, IPkgFileSystem* fs) {
    IPkgFileSystem* system = fs ? fs : m_fs;
    return isPackageFile(system->makeFileName(path));
}

}  // namespace pkg::zip
