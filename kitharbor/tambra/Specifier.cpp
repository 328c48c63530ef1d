#include "kitharbor/tambra/Specifier.h"

#include <cstdlib>
#include <cstring>

#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/CorvaneTalkContext.h"
#include "kitharbor/tambra/InterAppStream.h"
#include "kitharbor/tambra/SetupTiming.h"

namespace Tambra {
namespace {

using Specifier = CorvaneTalk::Specifier;

constexpr std::size_t kLimit = 256;

double versionNumber(const TbString& version) { return version.empty() ? 0.0 : std::strtod(version.c_str(), nullptr); }

bool sameVersion(const TbString& a, const TbString& b) { return versionNumber(a) == versionNumber(b); }

}  // namespace

Specifier::Parts Specifier::split(std::string_view text) {
    Parts parts;
    std::string_view main = text;
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.channel = text.substr(hash + 1);
        main = text.substr(0, hash);
    }
    const std::size_t nameEnd = main.find_first_of("_-");
    parts.name = main.substr(0, nameEnd);
    if (nameEnd == std::string_view::npos) return parts;
    std::string_view rest = main.substr(nameEnd);
    if (rest.front() == '_') {
        const std::size_t dash = rest.find('-');
        parts.instance = rest.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1);
        if (dash == std::string_view::npos) return parts;
        rest = rest.substr(dash);
    }
    // rest starts with the first "-".
    rest.remove_prefix(1);
    if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        const std::size_t dash = rest.find('-');
        parts.version = rest.substr(0, dash);
        if (dash != std::string_view::npos) parts.locale = rest.substr(dash + 1);
    } else {
        parts.locale = rest;
    }
    return parts;
}

TbString Specifier::join(const Parts& p) {
    TbString out(p.name);
    if (!p.instance.empty()) {
        out.append('_');
        out.append(p.instance);
    }
    if (!p.version.empty()) {
        out.append('-');
        out.append(p.version);
    }
    if (!p.locale.empty()) {
        out.append('-');
        out.append(p.locale);
    }
    if (!p.channel.empty()) {
        out.append('#');
        out.append(p.channel);
    }
    return out;
}

Specifier::Specifier(const char* text, bool resolveIt) {
    if (!text || std::strlen(text) >= kLimit) return;
    TbString::operator=(TbString(text).toLower());
    if (resolveIt) resolve(true);
}

TbString Specifier::getName() const { return split(view()).name; }
TbString Specifier::getInstance() const { return split(view()).instance; }
TbString Specifier::getVersion() const { return split(view()).version; }
TbString Specifier::getLocale() const { return split(view()).locale; }
TbString Specifier::getChannel() const { return split(view()).channel; }

bool Specifier::setInstance(const char* instance) {
    Parts p = split(view());
    p.instance = instance ? instance : "";
    assignParts(p);
    return true;
}

bool Specifier::setChannel(const char* channel) {
    Parts p = split(view());
    p.channel = channel ? channel : "";
    assignParts(p);
    return true;
}

void Specifier::resolve(bool usePreferred) {
    if (empty()) return;
    CorvaneTalkConnector* connector = getDefaultConnector();
    const Parts given = split(view());
    if (!given.name.empty() && given.version.empty()) {
        if (usePreferred && connector) {
            const TbString preferred = connector->preferredSpecifier(given.name.c_str());
            if (!preferred.empty() && !(preferred == *this)) {
                Specifier answer(preferred.c_str(), false);
                if (!given.channel.empty()) answer.setChannel(given.channel.c_str());
                if (!given.instance.empty()) answer.setInstance(given.instance.c_str());
                TbString::operator=(answer);
                return;
            }
        }
        if (connector) {
            const std::size_t count = connector->getAppCount();
            for (std::size_t i = 0; i < count; ++i) {
                Specifier entry(connector->getAppName(static_cast<int64_t>(i)).c_str(), false);
                if (!(entry.getName() == given.name)) continue;
                if (!given.instance.empty()) entry.setInstance(given.instance.c_str());
                if (!given.channel.empty()) entry.setChannel(given.channel.c_str());
                if (entry.isRunning()) {
                    TbString::operator=(entry);
                    return;
                }
            }
        }
    }
    const TbString locale = CorvaneTalk::userLocale();
    TbString preferred, other;
    if (connector && given.locale.empty()) {
        const std::size_t count = connector->getAppCount();
        double best = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const TbString entryText = connector->getAppName(static_cast<int64_t>(i));
            const Parts entry = split(entryText.view());
            if (!(entry.name == given.name)) continue;
            if (given.version.empty()) {
                const double v = versionNumber(entry.version);
                if (best <= v && v < 99) {
                    best = v;
                    (entry.locale == locale ? preferred : other) = entryText;
                }
            } else if (sameVersion(entry.version, given.version)) {
                if (entry.locale.empty() || entry.locale == locale) {
                    preferred = entryText;
                    break;
                }
                other = entryText;
            }
        }
    }
    const TbString& chosen = !preferred.empty() ? preferred : other;
    if (chosen.empty()) return;
    TbString::operator=(chosen);
    const Parts now = split(view());
    if (!given.instance.empty() && !(given.instance == now.instance)) setInstance(given.instance.c_str());
    if (!empty() && !given.channel.empty()) {
        append('#');
        append(given.channel);
    }
}

bool Specifier::setVersion(const char* version) {
    CorvaneTalkConnector* connector = getDefaultConnector();
    if (!connector || !version) return false;
    const Parts p = split(view());
    const TbString wantedLocale = p.locale.empty() ? CorvaneTalk::userLocale() : p.locale;
    const double wanted = std::strtod(version, nullptr);
    const std::size_t count = connector->getAppCount();
    Parts found;
    bool have = false;
    double highest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Parts entry = split(connector->getAppName(static_cast<int64_t>(i)).view());
        if (!(entry.name == p.name)) continue;
        if (!entry.locale.empty() && !(entry.locale == wantedLocale)) continue;
        const double v = versionNumber(entry.version);
        if (wanted < 0) {
            if (v > 0 && v <= -wanted && (!have || v > highest)) {
                highest = v;
                found = entry;
                have = true;
            }
        } else if (v == wanted) {
            found = entry;
            have = true;
            break;
        }
    }
    if (!have) return false;
    Parts result = p;
    result.version = found.version;
    result.locale = found.locale;
    assignParts(result);
    return true;
}

bool Specifier::setLocale(const char* locale) {
    CorvaneTalkConnector* connector = getDefaultConnector();
    if (!connector) return false;
    const Parts p = split(view());
    const TbString wanted = locale && *locale ? TbString(locale) : CorvaneTalk::userLocale();
    const std::size_t count = connector->getAppCount();
    for (std::size_t i = 0; i < count; ++i) {
        const Parts entry = split(connector->getAppName(static_cast<int64_t>(i)).view());
        if (!(entry.name == p.name) || !(entry.version == p.version)) continue;
        if (!entry.locale.empty() && !(entry.locale == wanted)) continue;
        Parts result = p;
        result.locale = entry.locale;
        assignParts(result);
        return true;
    }
    return false;
}

TbString Specifier::getAppPath(const char*) const {
    CorvaneTalkConnector* connector = getDefaultConnector();
    if (!connector) return TbString();
    return connector->getAppPath(c_str());
}

bool Specifier::hasAppPath() const { return !empty() && !getAppPath().empty(); }

bool Specifier::isRunning() const {
    if (empty()) return false;
    TbString own;
    CorvaneTalkContext* context = isSetupRunning() ? nullptr : CorvaneTalkContext::getCurrent();
    if (context) own = context->getSpecifier();
    if (own.empty()) {
        own = "Unknown";
        own.appendNumber(CorvaneTalk::nowMs());
    }
    if (own == *this) return true;
    const Parts p = split(view());
    if (p.channel.empty()) {
        if (CorvaneTalkConnector* connector = getDefaultConnector()) {
            const int32_t pid = connector->getProcessId(c_str());
            if (pid != 0 && CorvaneTalk::isProcessActive(pid)) return true;
        }
        Parts thread = p;
        thread.channel = "thread";
        return probeSpecifier(own, join(thread), "ping");
    }
    return probeSpecifier(own, *this, "KvScript");
}

TbString Specifier::getStatus() const {
    CorvaneTalkThread* thread = getCurrentCorvaneTalkThread();
    if (!thread) return TbString();
    return thread->ping(*this, TbString("STATUS"), 2, TbString());
}

bool probeSpecifier(const TbString& from, const TbString& to, const char* channel) {
    if (from == to) return true;
    InterAppStream* stream = CorvaneTalk::probeStream();
    if (!stream) return false;
    if (stream->isNameFree(to, false)) return false;
    CorvaneTalk::Message message;
    message.target = to;
    message.type = channel;
    CorvaneTalkContext* context = CorvaneTalkContext::getCurrent();
    message.serialNumber = static_cast<uint32_t>(context ? context->nextSerialNumber() : 0);
    TbString sender(from);
    sender.append('#');
    sender.append(channel);
    for (int i = 0; i < 10 && !stream->isNameFree(sender, false); ++i) {
        sender = from;
        sender.append('_');
        sender.appendNumber(static_cast<uint64_t>(std::rand()));
        sender.append('#');
        sender.append(channel);
    }
    message.sender = sender;
    TbString text;
    if (!message.toDigestString(text)) return false;
    return stream->write(to, text);
}

bool CorvaneTalk::isRunning(const char* text) { return Specifier(text, true).isRunning(); }

TbString CorvaneTalk::ownSpecifier() {
    CorvaneTalkContext* context = CorvaneTalkContext::getCurrent();
    return context ? context->getSpecifier() : TbString();
}

TbString CorvaneTalk::getProperty(const char* text, const char* name, int kind, int a, const char* data) {
    (void)kind;
    (void)a;
    CorvaneTalkThread* thread = getCurrentCorvaneTalkThread();
    if (!thread) return TbString();
    return thread->ping(Specifier(text, true), TbString(name ? name : ""), 2, TbString(data ? data : ""));
}

}  // namespace Tambra
