// Mailslot streams: the own mailslot of one address, read into a text buffer, and writes of
// whole texts into the mailslots of other addresses. Mailslot names are
// "\\.\mailslot\talvo\" + user id + "\" + specifier (the message server uses the same names).
// Writes open the target's mailslot each time; reads never wait.
#pragma once

#include <memory>

#include "kitharbor/tambra/TbLock.h"
#include "kitharbor/tambra/TbString.h"

namespace platform::mailslot {
class Mailslot;
}

namespace Tambra {

// The security attributes a mailslot is created with: none are built, so mailslots get the
// process's default security (the per-user, owner-only runtime folder).
struct MailslotSecurityAttributes {
    uint32_t length = 0;
    void* securityDescriptor = nullptr;
    bool inheritHandle = false;
};
bool initMailslotSecurityAttributes(MailslotSecurityAttributes& attributes);

class BaseInterAppStream : public TbLockable {
public:
    BaseInterAppStream(const char* specifier, bool alternative, const char* alternativePrefix);
    ~BaseInterAppStream() override = default;

    virtual bool isEmpty();
    virtual TbString takeText();
    virtual bool isOpen() = 0;
    virtual bool write(const TbString& targetSpecifier, const TbString& text) = 0;
    virtual bool read() = 0;
    virtual bool hasPending() = 0;
    virtual bool isNameFree(const TbString& specifier, bool alternative) = 0;

    const TbString& getName() const { return name_; }
    const TbString& getPrefix() const { return prefix_; }

protected:
    TbString buffer_;
    TbString name_;
    TbString prefix_;
    TbString address_;
    bool usesAlternativePrefix_ = false;
};

class WinInterAppStream : public BaseInterAppStream {
public:
    static constexpr const char* kAlternativePrefix = "\\\\.\\mailslot\\Marrow_pair_";

    WinInterAppStream(const char* specifier, bool alternative);
    ~WinInterAppStream() override;

    bool isOpen() override;
    bool write(const TbString& targetSpecifier, const TbString& text) override;
    bool read() override;
    bool hasPending() override;
    bool isNameFree(const TbString& specifier, bool alternative) override;

private:
    std::unique_ptr<platform::mailslot::Mailslot> mailslot_;
    MailslotSecurityAttributes security_;
};

class InterAppStream : public WinInterAppStream {
public:
    InterAppStream(const char* specifier, bool alternative) : WinInterAppStream(specifier, alternative) {}
};

// The mailslot name prefix of this user: "\\.\mailslot\talvo\" + user id + "\".
TbString mailslotPrefix();

}  // namespace Tambra
