// Links between an extension and the extensions it needs (its dependency records matched
// against loaded extensions), the questions asked over them, and the signature status.
//
// The recursive walks visit each extension once, so a dependency cycle ends.
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionLog.h"

#include <algorithm>
#include <set>

namespace {

template <class Record>
std::vector<const Record*> recordsOf(const CDorvXmlObject& list) {
    std::vector<const Record*> records;
    for (const CDorvXmlObject* child : list.Children())
        if (const auto* record = dynamic_cast<const Record*>(child))
            records.push_back(record);
    return records;
}

size_t countDots(const std::u16string& text) { return size_t(std::count(text.begin(), text.end(), u'.')); }

using Visited = std::set<const CDorvExtension*>;

bool collectMissing(const CDorvExtension& ext, std::vector<std::u16string>& missing, Visited& visited) {
    if (!visited.insert(&ext).second)
        return missing.empty();
    for (const CDorvExtensionDep* dep : recordsOf<CDorvExtensionDep>(ext.m_dependencies)) {
        const CDorvExtension* found = nullptr;
        if (ext.m_necessaryExtensions != nullptr)
            for (const CDorvExtension* candidate : *ext.m_necessaryExtensions)
                if (candidate != nullptr && candidate->m_name == dep->GetExtName()) {
                    found = candidate;
                    break;
                }
        if (found != nullptr) {
            collectMissing(*found, missing, visited);
        } else {
            missing.push_back(dep->GetExtName());
            missing.push_back(dep->GetMinVersion());
            missing.push_back(dep->GetVersion());
            missing.push_back(dep->GetMaxVersion());
        }
    }
    return missing.empty();
}

bool collectDisabled(const CDorvExtension& ext, std::vector<std::u16string>& names, Visited& visited) {
    if (!ext.HasDependencies())
        return true;
    if (!visited.insert(&ext).second)
        return names.empty();
    if (ext.m_necessaryExtensions == nullptr || ext.m_necessaryExtensions->size() < ext.m_dependencies.GetChildCount())
        return false;
    for (const CDorvExtension* needed : *ext.m_necessaryExtensions) {
        if (needed == nullptr || needed->IsEnabled())
            continue;
        collectDisabled(*needed, names, visited);
        std::u16string name;
        needed->GetDisplayName(name);
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names.empty();
}

bool userPolicyNecessary(CDorvExtension& ext, CDorvProduct* host, Visited& visited) {
    if (!visited.insert(&ext).second || ext.m_necessaryExtensions == nullptr)
        return false;
    for (CDorvExtension* needed : std::vector<CDorvExtension*>(*ext.m_necessaryExtensions)) {
        if (needed == nullptr)
            continue;
        const int32_t policy = needed->GetInstallPolicy(host);
        if (policy == 3 || policy == 5)
            return true;
        if (policy == 0 && userPolicyNecessary(*needed, host, visited))
            return true;
    }
    return false;
}

bool signatureProblem(CDorvExtension& ext, Visited& visited) {
    if (!ext.HasDependencies() || ext.m_necessaryExtensions == nullptr || !visited.insert(&ext).second)
        return false;
    for (CDorvExtension* needed : std::vector<CDorvExtension*>(*ext.m_necessaryExtensions)) {
        if (needed == nullptr)
            continue;
        if (needed->ComputeSignatureStatus() != 0 || signatureProblem(*needed, visited))
            return true;
    }
    return false;
}

}  // namespace

bool CDorvExtension::DependencyMatches(const CDorvExtension& candidate, const CDorvExtensionDep& dependency) {
    if (candidate.m_name != dependency.GetExtName())
        return false;
    const std::u16string& version = dependency.GetVersion();
    const std::u16string& minimum = dependency.GetMinVersion();
    const std::u16string& maximum = dependency.GetMaxVersion();
    if (version.empty() && minimum.empty() && maximum.empty())
        return true;
    const CDorvVersionNumber& have = candidate.m_versionNumber;
    if (!version.empty()) {
        const CDorvVersionNumber wanted(version);
        const int order = have.Compare(wanted);
        if (order == 0)
            return true;
        if (order < 0)
            return false;
        if (wanted.GetMajor() < have.GetMajor())
            return false;
        const size_t dots = countDots(version);
        if (dots == 0)
            return true;
        if (dots == 1)
            return have.GetMinor() == wanted.GetMinor();
        return have.GetBuild() == wanted.GetBuild();
    }
    if (!minimum.empty() && !maximum.empty())
        return have >= CDorvVersionNumber(minimum) && have <= CDorvVersionNumber(maximum);
    if (!minimum.empty())
        return have >= CDorvVersionNumber(minimum);
    return have <= CDorvVersionNumber(maximum);
}

bool CDorvExtension::ResolveDependencies(const std::vector<CDorvExtension*>& extensions, bool registerAsDependent) {
    if (m_necessaryExtensions != nullptr)
        m_necessaryExtensions->clear();
    for (const CDorvExtensionDep* dep : recordsOf<CDorvExtensionDep>(m_dependencies)) {
        for (CDorvExtension* candidate : extensions) {
            if (candidate == nullptr || candidate == this || !DependencyMatches(*candidate, *dep))
                continue;
            AddNecessaryExtension(candidate);
            if (registerAsDependent)
                candidate->AddDependentExtension(this);
            break;
        }
    }
    return true;
}

bool CDorvExtension::ResolveDependenciesFromDatabase(const std::vector<CDorvExtension*>& extensions) {
    std::vector<int32_t> ids;
    DBWrapper::GetInstance()->GetNecessaryExtIds(m_extId, ids);
    for (const int32_t id : ids) {
        CDorvExtension* found = FindExtensionById(extensions, id);
        if (found == nullptr || found == this)
            continue;  // a link never points an extension at itself
        AddNecessaryExtension(found);
        found->AddDependentExtension(this);
    }
    return true;
}

bool CDorvExtension::ProcessNecessaryExtensionList(const std::vector<CDorvExtension*>* extensions) {
    if (extensions == nullptr) {
        EXT_LOG_ERROR("ProcessNecessaryExtensionList: null pList!");
        return false;
    }
    for (CDorvExtension* other : *extensions) {
        if (other == nullptr) {
            EXT_LOG_ERROR("ProcessNecessaryExtensionList: null extension!");
            continue;
        }
        if (other == this)
            continue;
        for (const CDorvXmlObject* child : other->m_dependencies.Children()) {
            const auto* dep = dynamic_cast<const CDorvExtensionDep*>(child);
            if (dep == nullptr) {
                EXT_LOG_ERROR("ProcessNecessaryExtensionList: null dependency!");
                continue;
            }
            if (!DependencyMatches(*this, *dep))
                continue;
            if (other->m_necessaryExtensions == nullptr)
                other->m_necessaryExtensions = new std::vector<CDorvExtension*>;
            bool replaced = false;
            for (CDorvExtension* linked : std::vector<CDorvExtension*>(*other->m_necessaryExtensions)) {
                if (linked == nullptr) {
                    EXT_LOG_ERROR("ProcessNecessaryExtensionList: null dependency!");
                    continue;
                }
                if (linked != this && linked->m_name == m_name) {
                    EXT_LOG_ERROR("ProcessNecessaryExtensionList: SHOULD NOT BE HERE!");
                    other->ReplaceNecessaryExtension(linked, this);
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                other->AddNecessaryExtension(this);
            break;
        }
    }
    return true;
}

void CDorvExtension::AddNecessaryExtension(CDorvExtension* extension) {
    if (extension == nullptr) {
        EXT_LOG_ERROR("AddNecessaryExtension: null pExtension!");
        return;
    }
    if (m_necessaryExtensions == nullptr)
        m_necessaryExtensions = new std::vector<CDorvExtension*>;
    m_necessaryExtensions->push_back(extension);
}

void CDorvExtension::RemoveNecessaryExtension(CDorvExtension* extension) {
    if (extension == nullptr) {
        EXT_LOG_ERROR("RemoveNecessaryExtension: null pExtension!");
        return;
    }
    if (m_necessaryExtensions == nullptr || extension == this)
        return;
    const auto it = std::find(m_necessaryExtensions->begin(), m_necessaryExtensions->end(), extension);
    if (it != m_necessaryExtensions->end())
        m_necessaryExtensions->erase(it);
}

void CDorvExtension::ReplaceNecessaryExtension(CDorvExtension* oldExtension, CDorvExtension* newExtension) {
    if (oldExtension == newExtension)
        return;
    RemoveNecessaryExtension(oldExtension);
    AddNecessaryExtension(newExtension);
}

void CDorvExtension::AddDependentExtension(CDorvExtension* extension) {
    if (extension == nullptr) {
        EXT_LOG_ERROR("AddDependentExtension: null pExtension!");
        return;
    }
    if (m_dependentExtensions == nullptr)
        m_dependentExtensions = new std::vector<CDorvExtension*>;
    m_dependentExtensions->push_back(extension);
}

void CDorvExtension::RemoveDependentExtension(CDorvExtension* extension) {
    if (extension == nullptr) {
        EXT_LOG_ERROR("RemoveDependentExtension: null pExtension!");
        return;
    }
    if (m_dependentExtensions == nullptr || extension == this)
        return;
    const auto it = std::find(m_dependentExtensions->begin(), m_dependentExtensions->end(), extension);
    if (it != m_dependentExtensions->end())
        m_dependentExtensions->erase(it);
}

CDorvExtension* CDorvExtension::FindExtensionById(const std::vector<CDorvExtension*>& extensions, int32_t id) {
    for (CDorvExtension* extension : extensions)
        if (extension != nullptr && extension->m_extId == id)
            return extension;
    return nullptr;
}

bool CDorvExtension::RegisterAsDependentOfNecessary() {
    if (m_necessaryExtensions != nullptr)
        for (CDorvExtension* needed : std::vector<CDorvExtension*>(*m_necessaryExtensions))
            if (needed != nullptr)
                needed->AddDependentExtension(this);
    return true;
}

bool CDorvExtension::CollectMissingDependencies(std::vector<std::u16string>& missing) const {
    if (!HasDependencies())
        return true;
    Visited visited;
    return collectMissing(*this, missing, visited);
}

bool CDorvExtension::CollectDisabledNecessaryExtensions(std::vector<std::u16string>& names) const {
    Visited visited;
    return collectDisabled(*this, names, visited);
}

bool CDorvExtension::NeedsUserStoreNecessary(CDorvProduct* hostProduct) {
    if (!HasDependencies())
        return false;
    const int32_t type = GetDestinationType(hostProduct);
    return type != 0 && type != 9 && HasUserPolicyNecessary(hostProduct);
}

bool CDorvExtension::HasUserPolicyNecessary(CDorvProduct* hostProduct) {
    Visited visited;
    return userPolicyNecessary(*this, hostProduct, visited);
}

int32_t CDorvExtension::ComputeSignatureStatus() {
    int32_t status = 4;
    for (const CDorvExtensionSignInfo* info : recordsOf<CDorvExtensionSignInfo>(m_signInfos)) {
        if (!info->IsSigned()) {
            status = 4;
            continue;
        }
        const std::u16string& type = info->GetCertType();
        if (type == u"0") {
            status = 0;
            break;
        }
        status = type == u"1" ? 1 : type == u"2" ? 2 : 3;
    }
    m_signatureStatus = status;
    return status;
}

bool CDorvExtension::HasSignatureProblemInNecessary() {
    Visited visited;
    return signatureProblem(*this, visited);
}

bool CDorvExtension::SaveDependencies() {
    if (m_necessaryExtensions == nullptr)
        return false;
    return DBWrapper::GetInstance()->SaveDynamicDependencies(m_extId, m_name, m_enabled, m_destinationType,
                                                             *m_necessaryExtensions);
}
