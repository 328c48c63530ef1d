// A specifier: the name of an application (or of one instance or channel of it) as a target
// or sender of messages, e.g. "lumenforge-10.0-en_us". Always lower case after construction.
//
//   name [ "_" instance ] [ "-" version ] [ "-" locale ] [ "#" channel ]
//
// The version is kept only when it begins with a digit; otherwise the text after the first
// "-" is the locale (which may itself hold "_" and "-"). A text of 256 characters or more, or
// a null text, gives the empty specifier, which is invalid everywhere.
#pragma once

#include "kitharbor/tambra/CorvaneTalk.h"

namespace Tambra {

class CorvaneTalk::Specifier : public TbString {
public:
    Specifier() = default;
    // With `resolve`, lower-cases and resolves against the application list; else only
    // lower-cases.
    Specifier(const char* text, bool resolve);
    Specifier(const TbString& text, bool resolve) : Specifier(text.c_str(), resolve) {}

    TbString getName() const;
    TbString getInstance() const;
    TbString getVersion() const;
    TbString getLocale() const;
    TbString getChannel() const;
    bool setInstance(const char* instance);
    bool setChannel(const char* channel);
    bool setVersion(const char* version);
    bool setLocale(const char* locale);
    void resolve(bool usePreferred);

    TbString getAppPath(const char* requestingSpecifier = nullptr) const;
    bool hasAppPath() const;
    bool isRunning() const;
    TbString getStatus() const;

    struct Parts {
        TbString name, instance, version, locale, channel;
    };
    static Parts split(std::string_view text);
    static TbString join(const Parts& parts);

private:
    void assignParts(const Parts& parts) { TbString::operator=(join(parts)); }
};

// Probes the mailslot of `to` from `from` with a message of type `channel`: true when `to`
// listens there (or is `from` itself).
bool probeSpecifier(const TbString& from, const TbString& to, const char* channel);

}  // namespace Tambra
