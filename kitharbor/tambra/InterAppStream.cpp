#include "kitharbor/tambra/InterAppStream.h"

#include <vector>

#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/tambra/Specifier.h"
#include "platform/mailslot/Mailslot.h"

namespace Tambra {
namespace {

InterAppStream* g_probeStream = nullptr;

}  // namespace

bool initMailslotSecurityAttributes(MailslotSecurityAttributes& attributes) {
    attributes.securityDescriptor = nullptr;
    attributes.inheritHandle = false;
    attributes.length = 12;
    return false;
}

TbString mailslotPrefix() {
    TbString prefix("\\\\.\\mailslot\\talvo\\");
    prefix.append(CorvaneTalk::getUserId());
    prefix.append('\\');
    return prefix;
}

BaseInterAppStream::BaseInterAppStream(const char* specifier, bool alternative, const char* alternativePrefix)
    : name_(specifier ? specifier : ""), address_(specifier ? specifier : "") {
    if (alternative && alternativePrefix) {
        prefix_ = alternativePrefix;
        usesAlternativePrefix_ = true;
    } else {
        prefix_ = mailslotPrefix();
    }
}

bool BaseInterAppStream::isEmpty() {
    ObjectLock guard(*this);
    return buffer_.empty();
}

TbString BaseInterAppStream::takeText() {
    ObjectLock guard(*this);
    TbString text(buffer_);
    buffer_ = "";
    return text;
}

WinInterAppStream::WinInterAppStream(const char* specifier, bool alternative)
    : BaseInterAppStream(specifier, alternative, kAlternativePrefix),
      mailslot_(std::make_unique<platform::mailslot::Mailslot>()) {
    initMailslotSecurityAttributes(security_);
    TbString name(prefix_);
    name.append(address_);
    if (!mailslot_->create(name.view())) mailslot_.reset();
}

WinInterAppStream::~WinInterAppStream() = default;

bool WinInterAppStream::isOpen() {
    ObjectLock guard(*this);
    return mailslot_ && mailslot_->isOpen();
}

bool WinInterAppStream::write(const TbString& targetSpecifier, const TbString& text) {
    ObjectLock guard(*this);
    TbString name(prefix_);
    name.append(targetSpecifier);
    platform::mailslot::MailslotWriter writer;
    if (!writer.open(name.view())) return false;
    return writer.write(text.c_str(), text.length());
}

bool WinInterAppStream::read() {
    ObjectLock guard(*this);
    if (!mailslot_) return false;
    const ssize_t size = mailslot_->nextSize();
    if (size < 0) return false;
    std::vector<char> bytes(static_cast<std::size_t>(size) + 1);
    const ssize_t n = mailslot_->read(bytes.data(), static_cast<std::size_t>(size));
    if (n != size) return false;  // a short read loses that message
    buffer_.append(bytes.data(), n);
    return true;
}

bool WinInterAppStream::hasPending() {
    ObjectLock guard(*this);
    return mailslot_ && mailslot_->nextSize() >= 0;
}

bool WinInterAppStream::isNameFree(const TbString& specifier, bool alternative) {
    // A mailslot could be made for the name exactly when nobody reads one of that name. Asked
    // by connecting a writer rather than by making the mailslot for a moment, which would race
    // with the owner making it and push that owner onto another instance name.
    TbString name(alternative ? TbString(kAlternativePrefix) : mailslotPrefix());
    name.append(specifier);
    platform::mailslot::MailslotWriter writer;
    return !writer.open(name.view());
}

// ---- the library's shared probe stream ----

InterAppStream* CorvaneTalk::probeStream() {
    if (!g_probeStream) g_probeStream = new InterAppStream("interappstream-1.0", false);
    return g_probeStream;
}

void CorvaneTalk::openProbeStream(const char* ownSpecifier) {
    delete g_probeStream;
    g_probeStream = nullptr;
    Specifier own(ownSpecifier, false);
    own.setChannel("ping");
    auto* stream = new InterAppStream(own.c_str(), false);
    if (stream->isOpen())
        g_probeStream = stream;
    else
        delete stream;
}

void CorvaneTalk::closeProbeStream() {
    delete g_probeStream;
    g_probeStream = nullptr;
}

}  // namespace Tambra
