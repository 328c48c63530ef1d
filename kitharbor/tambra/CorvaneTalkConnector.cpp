#include "kitharbor/tambra/CorvaneTalkConnector.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kitharbor/tambra/CorvaneTalkContext.h"
#include "kitharbor/tambra/CorvaneTalkUtils.h"
#include "kitharbor/tambra/LibraryState.h"
#include "kitharbor/tambra/Specifier.h"
#include "kitharbor/tambra/WQMConnector.h"

namespace Tambra {
namespace {

using Specifier = CorvaneTalk::Specifier;

CorvaneTalkConnector* g_connector = nullptr;

double parseDouble(const TbString& text) { return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr); }

TbString withoutChannel(const char* specifier) {
    Specifier s(specifier, false);
    s.setChannel("");
    return s;
}

void xmlRow(TbString& out, std::string_view key, std::string_view value) {
    out.append("\t\t<Data key=\"");
    out.append(key);
    out.append("\">");
    out.append(value);
    out.append("</Data>\n");
}

}  // namespace

bool CTConnectorAppInfo::operator==(const CTConnectorAppInfo& o) const {
    return specifier == o.specifier && path == o.path && windowClassName == o.windowClassName &&
           bundleIdentifier == o.bundleIdentifier && displayName == o.displayName &&
           messagingVersion == o.messagingVersion && allowMultipleInstances == o.allowMultipleInstances &&
           isShellTool == o.isShellTool && supportsKVTK == o.supportsKVTK &&
           messageAuthentication == o.messageAuthentication && messageDigest == o.messageDigest &&
           executableBasename == o.executableBasename && executableExtension == o.executableExtension &&
           omvDictionary == o.omvDictionary && developerInstallPath == o.developerInstallPath &&
           redirectTo == o.redirectTo;
}

// ---- CTConnectorAppInfoList ----

void CTConnectorAppInfoList::clear() {
    ObjectLock guard(*this);
    records_.deleteAll();
}

std::size_t CTConnectorAppInfoList::count() const {
    ObjectLock guard(*this);
    return records_.count();
}

bool CTConnectorAppInfoList::get(std::size_t index, CTConnectorAppInfo& out) const {
    ObjectLock guard(*this);
    const CTConnectorAppInfo* r = records_.at(index);
    if (!r) return false;
    out = *r;
    return true;
}

bool CTConnectorAppInfoList::find(std::string_view specifier, CTConnectorAppInfo& out, std::size_t* index) const {
    ObjectLock guard(*this);
    auto look = [&](std::string_view text) {
        for (std::size_t i = 0; i < records_.count(); ++i)
            if (records_.at(i)->specifier == text) {
                out = *records_.at(i);
                if (index) *index = i;
                return true;
            }
        return false;
    };
    if (look(specifier)) return true;
    const std::string text(specifier);
    Specifier s(text.c_str(), false);
    const TbString before(s);
    s.setInstance("");
    return !(before == s) && look(s.view());
}

bool CTConnectorAppInfoList::contains(const CTConnectorAppInfo& record) const {
    ObjectLock guard(*this);
    for (const CTConnectorAppInfo* r : records_)
        if (*r == record) return true;
    return false;
}

bool CTConnectorAppInfoList::add(CTConnectorAppInfo* record) {
    ObjectLock guard(*this);
    if (contains(*record)) {
        delete record;
        return false;
    }
    records_.append(record);
    return true;
}

bool CTConnectorAppInfoList::setProcessId(std::string_view specifier, int32_t processId) {
    ObjectLock guard(*this);
    for (CTConnectorAppInfo* r : records_)
        if (r->specifier == specifier) {
            r->processId = processId;
            return true;
        }
    return false;
}

TbString CTConnectorAppInfoList::resolveRedirect(std::size_t index) {
    ObjectLock guard(*this);
    std::vector<std::size_t> chain;
    return resolveRedirect(index, chain);
}

TbString CTConnectorAppInfoList::resolveRedirect(std::size_t index, std::vector<std::size_t>& chain) {
    CTConnectorAppInfo* record = records_.at(index);
    if (!record) return TbString();
    for (std::size_t seen : chain)
        if (seen == index) return record->path;  // a chain that comes back ends here
    chain.push_back(index);
    if (record->redirectTo.empty()) return record->path;
    std::size_t targetIndex = 0;
    CTConnectorAppInfo target;
    if (!find(record->redirectTo.view(), target, &targetIndex)) return TbString();
    TbString resolved = records_.at(targetIndex)->redirectTo.empty() ? TbString() : resolveRedirect(targetIndex, chain);
    if (resolved.empty()) resolved = records_.at(targetIndex)->path;
    record->path = resolved;
    return resolved;
}

void CTConnectorAppInfoList::resolveRedirects() {
    ObjectLock guard(*this);
    for (std::size_t i = 0; i < records_.count(); ++i)
        if (!records_.at(i)->redirectTo.empty()) resolveRedirect(i);
}

bool splitGroupEntry(std::string_view entry, TbString& name, TbString& version, TbString& member) {
    const std::size_t first = entry.find('/');
    const std::size_t last = entry.rfind('/');
    if (first == std::string_view::npos || first == last) return false;
    name = entry.substr(0, first);
    version = entry.substr(first + 1, last - first - 1);
    member = entry.substr(last + 1);
    return true;
}

// ---- CorvaneTalkConnector ----

CorvaneTalkConnector::CorvaneTalkConnector(const char* name) : name_(name ? name : "") {}

CorvaneTalkConnector::~CorvaneTalkConnector() { reset(); }

void CorvaneTalkConnector::reset() {
    ObjectLock guard(*this);
    if (groups_) {
        groups_->deleteAll();
        delete groups_;
        groups_ = nullptr;
    }
    delete apps_;
    apps_ = nullptr;
    loaded_ = false;
}

CTConnectorAppInfoList* CorvaneTalkConnector::getAppList() {
    ObjectLock guard(*this);
    if (!apps_) {
        if (groups_) {
            groups_->deleteAll();
            delete groups_;
        }
        apps_ = new CTConnectorAppInfoList;
        groups_ = new TbVector<TbString>;
        loaded_ = loadLists(*apps_, *groups_);
    }
    return loaded_ ? apps_ : nullptr;
}

TbVector<TbString>* CorvaneTalkConnector::getGroupList() {
    ObjectLock guard(*this);
    if (!groups_) getAppList();
    return groups_;
}

bool CorvaneTalkConnector::loadApps() { return getAppList() != nullptr; }

bool CorvaneTalkConnector::findApp(const char* specifier, CTConnectorAppInfo& out) {
    ObjectLock guard(*this);
    CTConnectorAppInfoList* list = getAppList();
    return list && specifier && list->find(specifier, out);
}

std::size_t CorvaneTalkConnector::getAppCount() {
    ObjectLock guard(*this);
    CTConnectorAppInfoList* list = getAppList();
    return list ? list->count() : 0;
}

TbString CorvaneTalkConnector::getAppName(int64_t index) {
    ObjectLock guard(*this);
    if (index == -1) return name_;
    CTConnectorAppInfoList* list = getAppList();
    CTConnectorAppInfo record;
    if (!list || index < 0 || !list->get(static_cast<std::size_t>(index), record)) return TbString();
    return record.specifier;
}

TbString CorvaneTalkConnector::getDisplayName(const char* name, const char* version, const char* locale) {
    ObjectLock guard(*this);
    TbString text(name ? name : "");
    if (version && *version) {
        text.append('-');
        text.append(version);
    }
    if (locale && *locale) {
        text.append('-');
        text.append(TbString(locale).toLower());
    }
    Specifier s(text.c_str(), true);
    CTConnectorAppInfo record;
    if (!findApp(s.c_str(), record)) return TbString();
    if (!record.displayName.empty()) return record.displayName;
    const std::string_view path = record.path.view();
    const std::size_t slash = path.rfind('\\');
    if (slash == std::string_view::npos) return TbString();
    std::string_view component = path.substr(slash + 1);
    const std::size_t dot = component.rfind('.');
    if (dot != std::string_view::npos) component = component.substr(0, dot);
    return TbString(component);
}

void CorvaneTalkConnector::bringToFront(const char* specifier) {
    ObjectLock guard(*this);
    Specifier s(specifier, true);
    CTConnectorAppInfo record;
    if (!s.empty() && findApp(s.c_str(), record)) CorvaneTalk::bringToFront(record.windowClassName.c_str(), 0);
}

TbString CorvaneTalkConnector::getAppPath(const char* specifier) {
    ObjectLock guard(*this);
    CTConnectorAppInfo record;
    const TbString s = withoutChannel(specifier);
    return findApp(s.c_str(), record) ? record.path : TbString();
}

bool CorvaneTalkConnector::supportsKVTK(const char* specifier) {
    ObjectLock guard(*this);
    Specifier s(specifier, true);
    if (!s.hasAppPath()) return false;
    CTConnectorAppInfo record;
    return findApp(s.c_str(), record) && record.supportsKVTK;
}

bool CorvaneTalkConnector::isShellTool(const char* specifier) {
    ObjectLock guard(*this);
    CTConnectorAppInfo record;
    return specifier && *specifier && findApp(specifier, record) && record.isShellTool;
}

bool CorvaneTalkConnector::getMessageAuthentication(const char* specifier) {
    ObjectLock guard(*this);
    CTConnectorAppInfo record;
    if (!specifier || !*specifier || !findApp(specifier, record)) return true;
    return record.messageAuthentication;
}

bool CorvaneTalkConnector::getMessageDigest(const char* specifier) {
    ObjectLock guard(*this);
    CTConnectorAppInfo record;
    if (!specifier || !*specifier || !findApp(specifier, record)) return true;
    return record.messageDigest;
}

#define TAMBRA_FIELD_QUERY(function, field)                          \
    TbString CorvaneTalkConnector::function(const char* specifier) { \
        ObjectLock guard(*this);                                     \
        CTConnectorAppInfo record;                                   \
        return findApp(specifier, record) ? record.field : TbString(); \
    }
TAMBRA_FIELD_QUERY(getBundleIdentifier, bundleIdentifier)
TAMBRA_FIELD_QUERY(getExecutableBasename, executableBasename)
TAMBRA_FIELD_QUERY(getExecutableExtension, executableExtension)
TAMBRA_FIELD_QUERY(getDeveloperInstallPath, developerInstallPath)
TAMBRA_FIELD_QUERY(getRedirectTo, redirectTo)
#undef TAMBRA_FIELD_QUERY

TbString CorvaneTalkConnector::getOMVDictionary(const char* specifier) {
    ObjectLock guard(*this);
    CTConnectorAppInfo record;
    if (!findApp(specifier, record)) return TbString();
    return record.omvDictionary.empty() ? TbString("none") : record.omvDictionary;
}

bool CorvaneTalkConnector::setProcessId(const char* specifier, int32_t processId) {
    ObjectLock guard(*this);
    CTConnectorAppInfoList* list = getAppList();
    return list && specifier && list->setProcessId(specifier, processId);
}

int32_t CorvaneTalkConnector::getProcessId(const char* specifier) {
    ObjectLock guard(*this);
    CTConnectorAppInfo record;
    return findApp(specifier, record) ? record.processId : 0;
}

bool CorvaneTalkConnector::registerRunningApp(const char*, const char*, const char*, int32_t, int32_t) {
    return false;
}

bool CorvaneTalkConnector::storeApp(const char*, const char*) { return false; }

bool CorvaneTalkConnector::launch(const char* specifier, const char* parameters, bool activate) {
    ObjectLock guard(*this);
    CTConnectorAppInfoList* list = getAppList();
    CTConnectorAppInfo record;
    if (!list || !specifier || !list->find(specifier, record) || record.path.empty()) return false;
    TbString path = record.path;
    // Developer redirection: a "DeveloperApp.lnk" beside the program. Shortcuts resolve to
    // themselves here (no shell links), and program-information files find nothing.
    const std::size_t slash = path.view().rfind('\\');
    if (slash != std::string_view::npos) {
        TbString link(path.view().substr(0, slash + 1));
        link.append("DeveloperApp.lnk");
        if (CorvaneTalk::fileExists(link.c_str())) {
            const TbString target = CorvaneTalk::resolveShortcut(link.c_str());
            if (!(target == link) && CorvaneTalk::fileExists(target.c_str())) path = target;
        }
    }
    Specifier s(specifier, false);
    int32_t processId = 0;
    const bool started = CorvaneTalk::startProcess(s, path.c_str(), parameters && *parameters ? parameters : nullptr,
                                                   !activate, processId);
    if (s.getInstance().empty()) {
        setProcessId(specifier, processId);
    } else if (!list->setProcessId(specifier, processId)) {
        auto* copy = new CTConnectorAppInfo(record);
        copy->specifier = specifier;
        copy->processId = processId;
        list->add(copy);
    }
    return started;
}

bool CorvaneTalkConnector::addApp(const CTConnectorAppInfo& given) {
    ObjectLock guard(*this);
    if (given.specifier.empty() || given.path.empty()) return false;
    CTConnectorAppInfoList* list = getAppList();
    if (!list) return false;
    CTConnectorAppInfo existing;
    if (list->find(given.specifier.view(), existing)) {
        if (existing.path == given.path) return false;
        return storeApp(given.specifier.c_str(), given.displayName.c_str());
    }
    CTConnectorAppInfo record(given);
    if (record.isShellTool) {
        // A batch launcher beside the program. Paths are the installer's path texts; the file
        // itself is written where the platform puts that path.
        TbString launcher;
        const std::string_view p = record.path.view();
        if (p.size() > 4 && p[p.size() - 4] == '.') {
            launcher = p.substr(0, p.size() - 3);
            launcher.append("BAT");
        } else {
            launcher = p;
            launcher.append(".BAT");
        }
        std::ofstream file;
        try {
            file.open(nativePath(launcher), std::ios::binary | std::ios::trunc);
        } catch (const std::exception&) {
        }
        if (file) {
            file << "@" << record.path.str() << " %1 %2 %3 %4 %5 %6 %7 %8 %9\n";
            file.close();
            if (file) record.path = launcher;
        }
    }
    if (record.displayName.empty() && record.path.contains("/")) {
        std::string_view tail = record.path.view().substr(record.path.view().rfind('/') + 1);
        const std::size_t dot = tail.rfind('.');
        if (dot != std::string_view::npos) tail = tail.substr(0, dot);
        record.displayName = tail;
    }
    if (!acceptApp(record)) return false;
    if (!list->add(new CTConnectorAppInfo(record))) reset();
    return true;
}

// ---- groups ----

TbString CorvaneTalkConnector::getGroup(const char* specifier, TbString* groupVersion) {
    ObjectLock guard(*this);
    TbVector<TbString>* groups = getGroupList();
    if (!groups) return TbString();
    Specifier s(specifier, true);
    TbString key = s.getName();
    key.append('-');
    const TbString version = s.getVersion();
    key.append(version.empty() ? TbString("1.0") : version);
    TbString bestName, bestVersion;
    double best = 0;
    for (std::size_t i = groups->count(); i-- > 0;) {
        TbString name, v, member;
        if (!splitGroupEntry(groups->at(i)->view(), name, v, member) || !(member == key)) continue;
        const double number = parseDouble(v);
        if (number > 0 && number > best) {
            best = number;
            bestName = name;
            bestVersion = v;
        }
    }
    if (groupVersion) *groupVersion = bestVersion;
    return bestName;
}

TbString CorvaneTalkConnector::completeTarget(const char* target, const TbString& candidate) {
    Specifier s(candidate.empty() ? target : candidate.c_str(), false);
    s.resolve(false);
    if (s.hasAppPath()) return s;
    const TbString version = s.getVersion();
    if (version.length() > 2 && version.view().substr(version.length() - 2) == ".*") {
        TbString wildcard(version.view().substr(0, version.length() - 2));
        wildcard.append(".99");
        if (s.setVersion(wildcard.c_str())) return s;
    }
    return TbString();
}

TbString CorvaneTalkConnector::findGroupMember(const char* targetName, const char* group, const char* groupVersion) {
    ObjectLock guard(*this);
    TbVector<TbString>* groups = getGroupList();
    TbString candidate;
    if (groups) {
        for (std::size_t i = groups->count(); i-- > 0;) {
            TbString name, v, member;
            if (!splitGroupEntry(groups->at(i)->view(), name, v, member)) continue;
            if (!(name == (group ? group : "")) || !(v == (groupVersion ? groupVersion : ""))) continue;
            if (!(Specifier(member.c_str(), false).getName() == (targetName ? targetName : ""))) continue;
            if (Specifier(member.c_str(), true).hasAppPath()) candidate = member;
            break;
        }
    }
    return completeTarget(targetName, candidate);
}

TbString CorvaneTalkConnector::resolveInGroup(const char* sender, const char* target, const char* group) {
    ObjectLock guard(*this);
    TbVector<TbString>* groups = getGroupList();
    if (!groups || groups->empty() || !sender || !*sender || !target || !*target)
        return completeTarget(target ? target : "", TbString());
    const Specifier senderSpec(sender, false);
    const TbString senderName = senderSpec.getName();
    const TbString senderVersionText = senderSpec.getVersion();
    const double senderVersion = parseDouble(senderVersionText);
    const TbString targetName = Specifier(target, false).getName();
    TbString firstAny, candidate;
    TbString currentVersion, firstInVersion;
    bool senderSeen = false, started = false;
    for (std::size_t i = groups->count(); i-- > 0;) {
        TbString name, v, member;
        if (!splitGroupEntry(groups->at(i)->view(), name, v, member) || !(name == (group ? group : ""))) continue;
        if (!started || !(v == currentVersion)) {
            started = true;
            currentVersion = v;
            firstInVersion = "";
            senderSeen = false;
        }
        const Specifier m(member.c_str(), false);
        const TbString memberName = m.getName();
        if (memberName == targetName) {
            if (firstInVersion.empty()) firstInVersion = member;
            if (firstAny.empty()) firstAny = member;
        }
        if (memberName == senderName && (senderVersionText.empty() || parseDouble(m.getVersion()) <= senderVersion))
            senderSeen = true;
        if (senderSeen && !firstInVersion.empty()) {
            candidate = firstInVersion;
            break;
        }
    }
    if (candidate.empty()) candidate = firstAny.empty() ? TbString(target) : firstAny;
    return completeTarget(target, candidate);
}

// ---- built-in targets ----

bool CorvaneTalkConnector::checkBuiltInTargets() {
    ObjectLock guard(*this);
    static const char* const kTargets[] = {
        "pellor-8.0",     "orvex-13.0-en_us",       "tessmar-5.0-en_us", "lumenforge-10.0-en_us",
        "cinderwave-8.0", "tamsel-3.0",             "bellwick-3.0",      "vistrelpro-3.0-en_us",
        "sondrel-4.5",    "quillmere-9.0",          "stelbrand-9.0",     "brisel-9.0-en_us",
        "corvane-2.0",    "hollindeck-1.0",         "tessmarserver-5.0-en_us", "ulvane-5.0-en_us",
        "mirren-9.0",     "carvolt-1.0",            "vessap-1.0",        "kvtoolkit-2.0",
        "didozadu-2.0",   "shell-2.0"};
    const TbString locale = CorvaneTalk::userLocale();
    bool found = false;
    for (const char* target : kTargets) {
        Specifier s(target, false);
        if (!(s.getLocale() == locale)) s.setLocale(locale.c_str());
        if (!s.hasAppPath() && s.isRunning()) {
            registerRunningApp(s.c_str(), "(running)", nullptr, 0, 1);
            found = true;
        }
    }
    return found;
}

// ---- XML export ----

TbString CorvaneTalkConnector::exportXml(const char* argument) {
    if (!argument || !*argument) return TbString();
    ObjectLock guard(*this);
    TbString out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n");
    if (std::string_view(argument) == "groups") {
        TbVector<TbString>* groups = getGroupList();
        if (!groups) return TbString();
        out.append("\t<Other talvoCode=\"");
        out.append(kKeyRoot);
        out.append("groups\">\n");
        auto key = [](std::size_t index) {
            // "Group" and up to 20 digits of a size_t.
            char text[sizeof "Group" + 20];
            std::snprintf(text, sizeof text, "Group%03zu", index);
            return TbString(text);
        };
        if (groups->empty()) {
            static const char* const kDefaults[] = {"corvane-2.0", "orvex-13.0", "tessmar-5.0", "tessmarserver-5.0",
                                                    "ulvane-5.0",  "lumenforge-10.0", "pellor-8.0", "kvtoolkit-2.0",
                                                    "mirren-9.0",  "didozadu-2.0", "shell-2.0"};
            for (std::size_t i = 0; i < std::size(kDefaults); ++i) {
                TbString value(kGroupRoot);
                value.append("nv/3/");
                value.append(kDefaults[i]);
                xmlRow(out, key(i).view(), value.view());
            }
        } else {
            for (std::size_t i = 0; i < groups->count(); ++i) {
                Specifier s(groups->at(i)->c_str(), false);
                Specifier::Parts parts = Specifier::split(s.view());
                parts.locale = "";
                parts.instance = "";
                TbString value(kGroupRoot);
                value.append(Specifier::join(parts));
                xmlRow(out, key(i).view(), value.view());
            }
        }
        out.append("\t</Other>\n</Configuration>\n");
        return out;
    }
    CTConnectorAppInfo r;
    if (!findApp(argument, r)) return TbString();
    out.append("\t<Payload>\n");
    TbString code(kKeyRoot);
    code.append(r.specifier);
    xmlRow(out, "CorvaneTalkCode", code.view());
    out.append("\t</Payload>\n\n");
    out.append("\t<Other talvoCode=\"");
    out.append(code);
    out.append("\">\n");
    xmlRow(out, "Specifier", r.specifier.view());
    if (!r.windowClassName.empty()) xmlRow(out, "WindowClassName", r.windowClassName.view());
    if (!r.bundleIdentifier.empty()) xmlRow(out, "BundleIdentifier", r.bundleIdentifier.view());
    if (!r.displayName.empty()) xmlRow(out, "DisplayName", r.displayName.view());
    if (r.messagingVersion != 1.0) {
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", r.messagingVersion);
        xmlRow(out, "CorvaneTalkVersion", text);
    }
    if (r.allowMultipleInstances) xmlRow(out, "AllowMultipleInstances", "true");
    if (r.isShellTool) xmlRow(out, "IsShellTool", "true");
    if (!r.messageAuthentication) xmlRow(out, "MessageAuthentication", "false");
    if (!r.messageDigest) xmlRow(out, "MessageDigest", "false");
    if (r.supportsKVTK) xmlRow(out, "SupportsKVTK", "true");
    if (!r.executableBasename.empty()) {
        xmlRow(out, "ExecutableBasename", r.executableBasename.view());
        if (!r.executableExtension.empty()) xmlRow(out, "ExecutableExtensionWin", r.executableExtension.view());
    }
    if (!r.omvDictionary.empty() && !(r.omvDictionary == "none")) xmlRow(out, "OMVDictionary", r.omvDictionary.view());
    if (!r.developerInstallPath.empty()) xmlRow(out, "DeveloperInstallPath", r.developerInstallPath.view());
    if (!r.redirectTo.empty()) xmlRow(out, "RedirectTo", r.redirectTo.view());
    out.append("\t</Other>\n</Configuration>\n");
    return out;
}

// ---- merging, committing, refreshing, comparing ----

bool CorvaneTalkConnector::mergeFrom(CorvaneTalkConnector& other) {
    ObjectLock guard(*this);
    if (!getAppList() || getDescription() == other.getDescription()) return false;
    bool ok = true;
    CTConnectorAppInfoList* theirs = other.getAppList();
    if (theirs) {
        for (std::size_t i = 0; i < theirs->count(); ++i) {
            CTConnectorAppInfo record;
            theirs->get(i, record);
            if (!isKnownApp(record)) ok = addApp(record) && ok;
        }
    }
    if (TbVector<TbString>* groups = other.getGroupList()) {
        for (const TbString* entry : *groups) {
            TbString name, version, member;
            if (!splitGroupEntry(entry->view(), name, version, member)) {
                ok = false;
                continue;
            }
            const Specifier m(member.c_str(), false);
            ok = storeGroupEntry(m.c_str(), name.c_str(), version.empty() ? nullptr : version.c_str()) && ok;
        }
    }
    return ok;
}

bool CorvaneTalkConnector::commit() {
    ObjectLock guard(*this);
    CTConnectorAppInfoList* list = getAppList();
    if (!list) return false;
    bool ok = true;
    for (std::size_t i = list->count(); i-- > 0;) {
        CTConnectorAppInfo record;
        list->get(i, record);
        ok = storeApp(record.specifier.c_str(), record.displayName.c_str()) && ok;
    }
    if (TbVector<TbString>* groups = getGroupList())
        for (const TbString* entry : *groups) {
            TbString name, version, member;
            if (!splitGroupEntry(entry->view(), name, version, member)) {
                ok = false;
                continue;
            }
            ok = storeGroup(member.c_str(), name.c_str(), version.empty() ? nullptr : version.c_str()) && ok;
        }
    reset();
    return ok;
}

bool CorvaneTalkConnector::refresh(bool force) {
    ObjectLock guard(*this);
    commit();
    if (!loadApps()) return false;
    return force ? checkBuiltInTargets() : loadApps();
}

bool CorvaneTalkConnector::sameKeysAndName(CorvaneTalkConnector& other) { return name_ == other.name_; }

bool CorvaneTalkConnector::compareLists(CorvaneTalkConnector& other, bool goOn) {
    CTConnectorAppInfoList* mine = getAppList();
    CTConnectorAppInfoList* theirs = other.getAppList();
    TbVector<TbString>* myGroups = groups_;
    TbVector<TbString>* theirGroups = other.groups_;
    bool ok = true;
    if ((mine == nullptr) != (theirs == nullptr) || (myGroups == nullptr) != (theirGroups == nullptr)) return false;
    if (!mine) return true;
    if (mine->count() != theirs->count() || myGroups->count() != theirGroups->count()) {
        if (!goOn) return false;
        ok = false;
    }
    TbVector<TbString>* longGroups = myGroups->count() >= theirGroups->count() || !goOn ? myGroups : theirGroups;
    TbVector<TbString>* shortGroups = longGroups == myGroups ? theirGroups : myGroups;
    for (const TbString* entry : *longGroups) {
        bool found = false;
        for (const TbString* e : *shortGroups)
            if (*e == *entry) found = true;
        if (!found) {
            if (!goOn) return false;
            ok = false;
        }
    }
    CTConnectorAppInfoList* longApps = mine->count() >= theirs->count() || !goOn ? mine : theirs;
    CTConnectorAppInfoList* shortApps = longApps == mine ? theirs : mine;
    for (std::size_t i = 0; i < longApps->count(); ++i) {
        CTConnectorAppInfo record, match;
        longApps->get(i, record);
        if (!shortApps->find(record.specifier.view(), match) || !(match == record)) {
            if (!goOn) return false;
            ok = false;
        }
    }
    return ok;
}

bool CorvaneTalkConnector::equals(CorvaneTalkConnector& other) {
    ObjectLock guard(*this);
    ObjectLock theirs(other);
    other.getAppList();
    if (!other.loaded_ || !sameKeysAndName(other)) return false;
    return compareLists(other, false);
}

bool CorvaneTalkConnector::validate(CorvaneTalkConnector& other) {
    ObjectLock guard(*this);
    ObjectLock theirs(other);
    other.getAppList();
    bool ok = other.loaded_ && sameKeysAndName(other);
    return compareLists(other, true) && ok;
}

// ---- diagnostics ----

namespace {

// The rows of a running target's own context and thread, under `base`.
void appendRemoteRows(TbString& out, const TbString& base, const Specifier& target) {
    CorvaneTalkContext* context = CorvaneTalkContext::getCurrent();
    CorvaneTalkThread* thread = context ? context->getThread() : nullptr;
    TbString own("/");
    own.append(target);
    TbString contextRows, threadRows;
    if (context && context->getSpecifier() == target) {
        context->writeDiagnostics(contextRows, own);
        if (thread) thread->writeDiagnostics(threadRows, own);
    } else if (thread) {
        contextRows = thread->ping(target, TbString("INFO"), 10, TbString("context"));
        threadRows = thread->ping(target, TbString("INFO"), 10, TbString("thread"));
    }
    auto take = [&](const TbString& rows, bool filter) {
        std::size_t at = 0;
        TbString path, label, value;
        int kind = 0;
        while (at < rows.length()) {
            const std::size_t next = CorvaneTalkUtils::parseRow(rows.view(), at, path, label, value, kind);
            if (next == std::string_view::npos) break;
            const bool skip = filter && (path.empty() || path == own || label == "Name" || label == "Path" ||
                                         label == "Status");
            if (!skip) {
                out.append(base);
                out.append(rows.view().substr(at, next - at));
                if (out.length() && out[out.length() - 1] != '\n') out.append('\n');
            }
            at = next;
        }
    };
    take(contextRows, true);
    take(threadRows, false);
}

}  // namespace

void CorvaneTalkConnector::writeDiagnostics(TbString& out, const TbString& path) {
    ObjectLock guard(*this);
    TbString s(path);
    s.append("/targets");
    auto line = [&out](const TbString& base, std::string_view rest) {
        out.append(base);
        out.append(rest);
        out.append('\n');
    };
    const std::size_t count = getAppCount();
    TbString head(";1;Targets;");
    head.appendNumber(static_cast<uint64_t>(count));
    head.append(';');
    line(s, head.view());
    TbString description("/connector;0;Connector;");
    description.append(getDescription());
    description.append(';');
    line(s, description.view());
    line(s, "/installed;1;Installed;0;");
    line(s, "/running;1;Running;0;");
    std::size_t installed = 0, running = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const TbString g = getAppName(static_cast<int64_t>(i));
        const Specifier parsed(g.c_str(), false);
        const bool isRunning = parsed.isRunning();
        TbString r(s);
        r.append(isRunning ? "/running" : "/installed");
        const TbString status = isRunning ? parsed.getStatus() : TbString();
        (isRunning ? running : installed)++;
        TbString f(r);
        f.append('/');
        f.append(g);
        auto row = [&](std::string_view tag, std::string_view value) {
            out.append(f);
            out.append(tag);
            out.append(value);
            out.append(";\n");
        };
        out.append(f);
        out.append(";1;");
        out.append(g);
        out.append(';');
        out.append(status);
        out.append(";\n");
        const TbString group = getGroup(g.c_str());
        if (!group.empty()) row("/group;0;Group;", group.view());
        row("/path;0;Path;", getAppPath(g.c_str()).view());
        const TbString display =
            getDisplayName(parsed.getName().c_str(), parsed.getVersion().c_str(), parsed.getLocale().c_str());
        if (!display.empty()) row("/displayname;0;Display Name;", display.view());
        CTConnectorAppInfo record;
        findApp(g.c_str(), record);
        row("/authentication;0;MsgAuthentication;", record.messageAuthentication ? "ON" : "OFF");
        row("/digest;0;MsgDigest;", record.messageDigest ? "ON" : "OFF");
        row("/kvtk;0;KVTK;", record.supportsKVTK ? "ON" : "OFF");
        if (!record.bundleIdentifier.empty()) row("/bundleid;0;BundleID;", record.bundleIdentifier.view());
        if (isRunning) {
            row("/status;0;Status;", status.view());
            appendRemoteRows(out, r, parsed);
        } else {
            row("/status;0;Status;", "(not running)");
        }
        if (!record.executableBasename.empty()) {
            TbString exe(record.executableBasename);
            exe.append('.');
            exe.append(record.executableExtension);
            row("/exename;0;ExeName;", exe.view());
        }
    }
    TbString installedRow("/installed;1;Installed;");
    installedRow.appendNumber(static_cast<uint64_t>(installed));
    installedRow.append(';');
    line(s, installedRow.view());
    TbString runningRow("/running;1;Running;");
    runningRow.appendNumber(static_cast<uint64_t>(running));
    runningRow.append(';');
    line(s, runningRow.view());
    TbString q(s);
    q.append("/groups");
    TbVector<TbString>* groups = getGroupList();
    if (!groups || groups->empty()) {
        line(q, ";0;Groups;(no groups defined);");
        return;
    }
    TbString top(";1;Groups;");
    top.appendNumber(static_cast<uint64_t>(groups->count()));
    top.append(';');
    line(q, top.view());
    TbString previous;
    for (const TbString* entry : *groups) {
        const std::size_t last = entry->view().rfind('/');
        if (last == std::string_view::npos) continue;
        TbString label;
        for (char c : entry->view().substr(0, last))
            if (c != '/') label.append(c);
        const std::string_view member = entry->view().substr(last + 1);
        TbString heading(q);
        heading.append('/');
        heading.append(label);
        if (!(heading == previous)) {
            out.append(heading);
            out.append(";1;");
            out.append(label);
            out.append(";;");
            out.append(member);
            out.append(";\n");
            previous = heading;
        }
        out.append(heading);
        out.append('/');
        out.append(member);
        out.append(";0;");
        out.append(member);
        out.append(";;\n");
    }
}

// ---- process-wide connector ----

CorvaneTalkConnector* createConnector(const char* name, const char* kind) {
    const std::string_view k = kind ? kind : "";
    if (!(k.empty() || k == "default" || k == "WQM")) return nullptr;
    auto* connector = new WQMConnector(name, true, 1);
    if (!connector->loadApps()) {
        delete connector;
        return nullptr;
    }
    return connector;
}

bool createDefaultConnector() {
    if (!g_connector) g_connector = createConnector(libraryOwnSpecifier().c_str(), "default");
    return true;
}

CorvaneTalkConnector* getDefaultConnector() { return g_connector; }

bool destroyDefaultConnector() {
    delete g_connector;
    g_connector = nullptr;
    return true;
}

}  // namespace Tambra
