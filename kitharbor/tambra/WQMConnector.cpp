/*
 * Builds the lists of applications and groups from a database read through a library loaded at run
 * time. WQMSession binds the library's functions and hands out domains, keys and values, with 0 as
 * the code for success. WQMIterator::walk drives the reading: it calls beginWalk, then goes
 * through the domains with visitKey filling one record for each, closes each domain with
 * endDomain, and finishes with endWalk. WQMInitLists supplies those steps and fills the caller's
 * lists, and WQMConnector starts the walk and compares modification times to tell when the lists
 * are out of date.
 */
#include "kitharbor/tambra/WQMConnector.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "kitharbor/tambra/Specifier.h"

namespace Tambra {
namespace {

constexpr const char* kCollection = "OrrinDataCollectionActingAsADomain";
// Indexed by the kind, which the constructors hold to 0 through 4; a new kind needs an entry here
// and a wider range check in both.
constexpr const char* kKindSuffixes[] = {"-installer", "-orrin", "-qir", "-vod", "-hevlar"};

// Counts the sessions that hold a loaded library; close frees the handle when the count comes down
// to 0.
int g_openBindings = 0;
std::mutex g_pathLock;
TbString g_libraryPath;

// Copies the texts of a null-terminated array, so the result does not depend on how long the
// library keeps its own list. A null list gives an empty vector.
void copyList(const char** list, std::vector<TbString>& out) {
    out.clear();
    if (!list) return;
    for (const char** p = list; *p; ++p) out.emplace_back(*p);
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// ---- WQMSession ----

void WQMSession::setLibraryPath(const char* path) {
    std::lock_guard<std::mutex> guard(g_pathLock);
    g_libraryPath = path ? path : "";
}

// Tries three places in order: the path given to setLibraryPath, the environment variable if it
// holds an absolute path, and the folder of the running program. Empty when the program's own path
// cannot be read, and loadLibrary then answers null.
TbString WQMSession::libraryPath() {
    {
        std::lock_guard<std::mutex> guard(g_pathLock);
        if (!g_libraryPath.empty()) return g_libraryPath;
    }
    if (const char* env = std::getenv("TALVO_STROQUE_LIBRARY"); env && env[0] == '/') return TbString(env);
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return TbString();
    return TbString((program.parent_path() / "libtalvo_stroque.so").string());
}

WQMSession::WQMSession(bool master, int32_t domainKind)
    : kind_(domainKind >= 0 && domainKind <= 4 ? domainKind : 1), master_(master) {
    library_ = CorvaneTalk::loadLibrary(libraryPath().c_str());
    if (!library_) return;
    // A name the library lacks leaves a null pointer. The methods test their pointer before the
    // call and answer 1, so a library with only some of the functions can still serve.
    auto look = [this](const char* name) { return CorvaneTalk::getProcAddress(library_, name); };
    openSession_ = reinterpret_cast<OpenFn>(look("wqmOpenSessionNoCreate"));
    closeSession_ = reinterpret_cast<CloseFn>(look("wqmCloseSession"));
    subdomains_ = reinterpret_cast<SubdomainsFn>(look("wqmGetDomainDataSubdomains"));
    keys_ = reinterpret_cast<KeysFn>(look("wqmGetDomainDataKeys"));
    data_ = reinterpret_cast<DataFn>(look("wqmGetDomainData"));
    setData_ = look("wqmSetDomainData");
    removeData_ = look("wqmRemoveDomainData");
    openPayloads_ = reinterpret_cast<OpenFn>(look("stroqueOpenSession"));
    closePayloads_ = reinterpret_cast<CloseFn>(look("stroqueCloseSession"));
    collection_ = reinterpret_cast<CollectionFn>(look("stroqueGetCollectionPayloads"));
    payloadKeys_ = reinterpret_cast<PayloadKeysFn>(look("stroqueGetPayloadDataKeys"));
    payloadData_ = reinterpret_cast<PayloadDataFn>(look("stroqueGetPayloadData"));
    payloads_ = look("stroqueGetPayloads");
    payloadTime_ = reinterpret_cast<TimeFn>(look("stroqueGetLastModTime"));
    databaseTime_ = reinterpret_cast<TimeFn>(look("wqmGetLastModTime"));
    ++g_openBindings;
    if (master_ && openSession_ && openSession_(&database_) == 0 && database_) {
        // The payload session is optional: without it the database stays open, and the methods
        // that need payloads answer 9.
        if (!openPayloads_ || openPayloads_(&payload_) != 0) payload_ = nullptr;
        return;
    }
    database_ = payload_ = nullptr;
    close();
}

WQMSession::~WQMSession() { close(); }

// The sessions are closed before the library is freed, because the closing functions live in it.
// The handles are nulled on the way, so the destructor does nothing more after the constructor has
// already closed.
void WQMSession::close() {
    if (database_ && closeSession_) closeSession_(database_);
    if (payload_ && closePayloads_) closePayloads_(payload_);
    database_ = payload_ = nullptr;
    if (library_) {
        if (--g_openBindings == 0) CorvaneTalk::freeLibrary(library_);
        library_ = nullptr;
    }
}

// A master session of a nonzero kind asks the database; otherwise the names come from the payload
// collection. listKeys and readValue make the same choice, and the three must agree, or keys would
// be looked up in a store that did not supply the domain. On a nonzero code the output is left as
// it was.
int32_t WQMSession::listDomains(std::vector<TbString>& out) {
    const char** list = nullptr;
    int32_t code;
    if (master_ && kind_ != 0) {
        if (!subdomains_) return 1;
        code = subdomains_(database_, kind_, &list);
    } else {
        if (!collection_) return 1;
        if (!payload_) return 9;
        code = collection_(payload_, 4, kCollection, &list);
    }
    if (code == 0) copyList(list, out);
    return code;
}

int32_t WQMSession::listKeys(const TbString& domain, std::vector<TbString>& out) {
    const char** list = nullptr;
    int32_t code;
    if (master_ && kind_ != 0) {
        if (!keys_) return 1;
        code = keys_(database_, kind_, domain.c_str(), &list);
    } else {
        if (!payloadKeys_) return 1;
        if (!payload_) return 9;
        code = payloadKeys_(payload_, domain.c_str(), kind_, &list);
    }
    if (code == 0) copyList(list, out);
    return code;
}

int32_t WQMSession::readValue(const TbString& domain, const char* key, TbString& value) {
    if (master_ && kind_ != 0) return kindOneValue(domain, key, value, kind_);
    return payloadValue(domain, key, value);
}

// Takes the kind from the caller instead of from kind_, so beginWalk can read kind 1 whatever the
// session was opened for. A success with a null text leaves the value untouched, so callers pass
// in an empty one.
int32_t WQMSession::kindOneValue(const TbString& domain, const char* key, TbString& value, int32_t kind) {
    if (!data_) return 1;
    const char* text = nullptr;
    const int32_t code = data_(database_, kind, domain.c_str(), key, &text);
    if (code == 0 && text) value = text;
    return code;
}

int32_t WQMSession::kindOneDomains(std::vector<TbString>& out) {
    if (!subdomains_) return 1;
    const char** list = nullptr;
    const int32_t code = subdomains_(database_, 1, &list);
    if (code == 0) copyList(list, out);
    return code;
}

int32_t WQMSession::payloadValue(const TbString& payload, const char* key, TbString& value) {
    if (!payloadData_) return 1;
    if (!payload_) return 9;
    const char* text = nullptr;
    const int32_t code = payloadData_(payload_, payload.c_str(), 0, key, &text);
    if (code == 0 && text) value = text;
    return code;
}

int32_t WQMSession::payloadTime(uint32_t& time) { return payloadTime_ ? payloadTime_(&time) : 1; }
int32_t WQMSession::databaseTime(uint32_t& time) { return databaseTime_ ? databaseTime_(&time) : 1; }

// ---- the walk ----

bool WQMIterator::walk(WQMSession& session) {
    if (!beginWalk(session) || !session.isOpen()) return false;
    // The times are read before the data. If the store changes during the walk, its new time
    // differs from the one kept here and the next refresh can notice it. A time that cannot be
    // read becomes 0.
    if (session.payloadTime(payloadTime) != 0) payloadTime = 0;
    if (session.databaseTime(databaseTime) != 0) databaseTime = 0;
    std::vector<TbString> domains;
    const int32_t code = session.listDomains(domains);
    // Code 8 means that there are no domains: the walk succeeds with empty lists and skips
    // endWalk.
    if (code != 0) return code == 8;
    for (const TbString& domain : domains) {
        std::vector<TbString> keys;
        // Keys are listed before the prefix test, so a domain outside the key root also ends the
        // walk when its keys cannot be listed.
        if (session.listKeys(domain, keys) != 0) return false;
        if (!startsWith(domain.view(), CorvaneTalkConnector::kKeyRoot)) continue;
        CTConnectorAppInfo record;
        beginDomain(session, domain, record);
        for (const TbString& key : keys) visitKey(session, domain, key, record);
        endDomain(session, domain, record);
    }
    endWalk(session);
    return true;
}

bool WQMIterator::visitKey(WQMSession& session, const TbString& domain, const TbString& key,
                           CTConnectorAppInfo& record) {
    if (!startsWith(domain.view(), CorvaneTalkConnector::kKeyRoot)) return true;
    const std::string_view groupRoot = CorvaneTalkConnector::kGroupRoot;
    TbString value;
    // The group domain is named by the group root without its last character. Its keys are handled
    // here and do not reach the application fields below.
    if (domain.view() == groupRoot.substr(0, groupRoot.size() - 1)) {
        if (!startsWith(key.view(), "Group")) return true;
        if (session.readValue(domain, key.c_str(), value) != 0) return onReadError(session, domain, key);
        // Cuts as many characters as the group root has from the front of the value and
        // lower-cases the rest: with a root of 20 characters, a value of 25 gives a member of 5. A
        // value no longer than the root is passed over.
        if (value.length() > groupRoot.size()) {
            const TbString member = TbString(value.view().substr(groupRoot.size())).toLower();
            if (!addGroupEntry(session, key, member)) return false;
        }
        return true;
    }
    const std::string_view k = key.view();
    // A key must be named both here and in the chain below: one missing from this table returns
    // before its value is read, and one missing from the chain is read and dropped.
    static constexpr std::string_view kKnown[] = {
        "Specifier",       "ProductCode",       "Path",        "WindowClassName",        "DisplayName",
        "BundleIdentifier", "ExecutableExtensionWin", "OMVDictionary", "DeveloperInstallPath", "RedirectTo",
        "CorvaneTalkVersion", "AllowMultipleInstances", "IsShellTool", "MessageAuthentication", "MessageDigest",
        "SupportsKVTK",    "ExecutableBasename"};
    bool known = false;
    for (auto name : kKnown) known = known || k == name;
    if (!known) return true;
    // Only listed keys get this far, so an unreadable value under some other key cannot set off
    // onReadError.
    if (session.readValue(domain, key.c_str(), value) != 0) return onReadError(session, domain, key);
    // Both names fill the same field, so the one visited last wins.
    if (k == "Specifier" || k == "ProductCode") record.specifier = value.toLower();
    else if (k == "Path") record.path = value;
    else if (k == "WindowClassName") record.windowClassName = value;
    else if (k == "DisplayName") record.displayName = value;
    else if (k == "BundleIdentifier") record.bundleIdentifier = value;
    else if (k == "ExecutableExtensionWin") record.executableExtension = value;
    else if (k == "OMVDictionary") record.omvDictionary = value;
    else if (k == "DeveloperInstallPath") record.developerInstallPath = value;
    else if (k == "RedirectTo") record.redirectTo = value;
    else if (k == "CorvaneTalkVersion") record.messagingVersion = std::strtod(value.c_str(), nullptr);
    else if (k == "AllowMultipleInstances") record.allowMultipleInstances = value == "true";
    else if (k == "IsShellTool") record.isShellTool = value == "true";
    else if (k == "MessageAuthentication") record.messageAuthentication = value == "true";
    else if (k == "MessageDigest") record.messageDigest = value == "true";
    else if (k == "SupportsKVTK") record.supportsKVTK = value == "true";
    else if (k == "ExecutableBasename") {
        record.executableBasename = value;
        // Fills the path only when none is known yet. A Path key visited later still replaces it,
        // so Path wins in either order.
        if (record.path.empty()) record.path = CorvaneTalk::trustedWebPath(value.c_str());
    }
    return true;
}

// Finishes one domain: group domains are left out because their entries were added key by key, and
// a record that has or gets a specifier goes to addRecord.
bool WQMIterator::endDomain(WQMSession& session, const TbString& domain, CTConnectorAppInfo& record) {
    TbString withSlash(domain);
    withSlash.append('/');
    const std::string_view groupRoot = CorvaneTalkConnector::kGroupRoot;
    if (startsWith(withSlash.view(), groupRoot.substr(0, groupRoot.size() - 1))) return true;
    const std::size_t rootLength = std::string_view(CorvaneTalkConnector::kKeyRoot).size();
    // Without a Specifier or ProductCode, the part of the domain name after the key root is used,
    // if it has at least two characters: with a root of 10, a domain of 12 is the shortest that
    // counts.
    if (record.specifier.empty() && domain.length() >= rootLength + 2) record.specifier = domain.view().substr(rootLength);
    if (!record.specifier.empty()) return addRecord(session, record);
    return true;
}

// ---- WQMInitLists ----

WQMInitLists::~WQMInitLists() = default;

// Empties the lists and collects joins_, the pairs of lower-cased talk code and configuration
// path. This must come before the domains are walked, because addRecord searches the pairs for
// records without a path.
bool WQMInitLists::beginWalk(WQMSession& session) {
    apps_.clear();
    groups_.deleteAll();
    joins_.clear();
    if (!session.isOpen()) return true;
    // A value that is not there answers "not found" (or "no domains", or 1 and 9 where the
    // library lacks that part); any other answer is a read that failed (another process's
    // writer, a damaged file), and a list built without the products' paths would lack
    // applications while saying it was read.
    const auto failed = [](int32_t code) { return code != 0 && code != 1 && code != 3 && code != 8 && code != 9; };
    std::vector<TbString> domains;
    if (const int32_t code = session.kindOneDomains(domains); code != 0) return !failed(code);
    for (const TbString& domain : domains) {
        if (!startsWith(domain.view(), "{")) continue;
        TbString configPath;
        const int32_t answer = session.kindOneValue(domain, "HevlarConfigPath", configPath, 1);
        if (failed(answer)) return false;
        // The database is asked first, and the payload store only when that gave no path. A
        // product with a path in neither is skipped.
        if (answer != 0 || configPath.empty()) {
            configPath = "";
            if (failed(session.payloadValue(domain, "HevlarConfigPath", configPath))) return false;
        }
        if (configPath.empty()) continue;
        // Reads CorvaneTalkCode, CorvaneTalkCode1, CorvaneTalkCode2 and so on until one is not
        // found. An empty code is left out but does not end the series, while a gap in the numbers
        // does.
        for (int i = 0;; ++i) {
            TbString key("CorvaneTalkCode");
            if (i > 0) key.appendNumber(static_cast<uint64_t>(i));
            TbString talkCode;
            const int32_t read = session.kindOneValue(domain, key.c_str(), talkCode, 1);
            if (failed(read)) return false;
            if (read != 0) break;
            if (!talkCode.empty()) joins_.push_back({talkCode.toLower(), configPath});
        }
    }
    return true;
}

// Runs after the last domain, when the walk has no more records to add, so a redirect may name an
// application that came later than itself.
void WQMInitLists::endWalk(WQMSession&) { apps_.resolveRedirects(); }

bool WQMInitLists::onReadError(WQMSession&, const TbString&, const TbString&) {
    apps_.clear();
    return false;
}

// Completes the record and adds it to the list. A missing window class name becomes the name part
// of the specifier, and a missing path is built from the matching product. A record that ends with
// neither a path nor a redirect is left out without an error.
bool WQMInitLists::addRecord(WQMSession&, CTConnectorAppInfo& record) {
    if (record.specifier.empty()) return true;
    if (record.windowClassName.empty()) record.windowClassName = CorvaneTalk::Specifier(record.specifier.c_str(), false).getName();
    if (record.path.empty()) {
        TbString code(CorvaneTalkConnector::kKeyRoot);
        // Lower-cased like the codes in joins_, since the comparison below is exact.
        code.append(record.specifier.toLower());
        for (const PayloadJoin& join : joins_) {
            if (!(join.code == code)) continue;
            // The first pair with the right code decides: if something is missing there, the
            // search stops and later pairs are not tried.
            if (record.executableBasename.empty() || join.configPath.empty()) break;
            std::string folder = join.configPath.str();
            // A dot anywhere in the path marks it as the path of a file, and its last two parts
            // are cut: "C:\A\cfg\x.xml" gives "C:\A". A path without a dot is used as the folder
            // itself. Too few backslashes leave nothing, and the record then stays without a path.
            if (folder.find('.') != std::string::npos) {
                for (int cut = 0; cut < 2; ++cut) {
                    const std::size_t slash = folder.rfind('\\');
                    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
                }
            }
            if (folder.empty()) break;
            TbString path(folder);
            path.append('\\');
            path.append(record.executableBasename);
            path.append('.');
            // The default extension depends on the kind of program: folder "C:\A" and base name
            // "Tool" give "C:\A\Tool.bat" for a shell tool and "C:\A\Tool.exe" otherwise.
            if (!record.executableExtension.empty())
                path.append(record.executableExtension);
            else
                path.append(record.isShellTool ? "bat" : "exe");
            record.path = path;
            break;
        }
    }
    // The list gets a heap copy because the record itself is a local of walk and ends with its
    // domain.
    if (!record.path.empty() || !record.redirectTo.empty()) apps_.add(new CTConnectorAppInfo(record));
    return true;
}

bool WQMInitLists::addGroupEntry(WQMSession&, const TbString&, const TbString& member) {
    // The vector does not delete its items by itself; the deleteAll in beginWalk frees those of
    // the previous walk.
    groups_.append(new TbString(member));
    return true;
}

// ---- WQMConnector ----

WQMConnector::WQMConnector(const char* name, bool master, int32_t domainKind)
    : CorvaneTalkConnector(name),
      session_(new WQMSession(master, domainKind)),
      kind_(domainKind >= 0 && domainKind <= 4 ? domainKind : 1),
      master_(master) {}

WQMConnector::~WQMConnector() {
    reset();
    delete session_;
}

// Master and kind 1 give plain "WQM". Other pairs spell out both: master with kind 3 gives
// "WQM-master-vod", and a connector that is not master with kind 1 gives "WQM-cache-orrin".
TbString WQMConnector::getDescription() {
    TbString text("WQM");
    if (master_ && kind_ == 1) return text;
    text.append(master_ ? "-master" : "-cache");
    text.append(kKindSuffixes[kind_]);
    return text;
}

bool WQMConnector::loadLists(CTConnectorAppInfoList& apps, TbVector<TbString>& groups) {
    apps.clear();
    WQMInitLists walker(apps, groups);
    const bool ok = walker.walk(*session_);
    // The times are taken over from the walker even when the walk failed; refresh compares against
    // them.
    payloadTime_ = walker.payloadTime;
    databaseTime_ = walker.databaseTime;
    return ok;
}

// Answers whether the lists were dropped or reloaded. With stored times 100 and 200 and new
// answers 100 and 250, the second is stored, reset is called and the result is true. A time that
// cannot be read counts as unchanged. With force, the base class has the last word after the
// reset.
bool WQMConnector::refresh(bool force) {
    ObjectLock guard(*this);
    // A payload time of 0 means that no usable time was kept from a walk, so there is nothing to
    // compare, and even a forced call ends here.
    if (payloadTime_ == 0) return false;
    bool changed = false;
    uint32_t t = 0;
    if (session_->payloadTime(t) == 0 && t != payloadTime_) {
        payloadTime_ = t;
        changed = true;
    }
    // Tested even when the payload time has already changed, so both stored times are brought up
    // to date and one change is not reported twice.
    if (session_->databaseTime(t) == 0 && t != databaseTime_) {
        databaseTime_ = t;
        changed = true;
    }
    if (!changed && !force) return false;
    reset();
    return force ? CorvaneTalkConnector::refresh(true) : true;
}

// The later of the two times; one that cannot be read counts as 0, so 0 comes back when both fail.
uint64_t WQMConnector::getLastModified() {
    uint32_t a = 0, b = 0;
    if (session_->payloadTime(a) != 0) a = 0;
    if (session_->databaseTime(b) != 0) b = 0;
    return a > b ? a : b;
}

bool WQMConnector::isKnownApp(const CTConnectorAppInfo& record) {
    CTConnectorAppInfoList* list = getAppList();
    // Without a list nothing can be ruled out, so the application counts as known.
    if (!list) return true;
    CTConnectorAppInfo found;
    return list->find(record.specifier.view(), found);
}

}  // namespace Tambra
