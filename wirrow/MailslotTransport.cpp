/*
 * Switches a transport between its reading and writing handle, and ends a blocked read by writing
 * to the path that open stored.
 */
#include "wirrow/MailslotTransport.h"

namespace talvo::wirrow {

void Transport<Mailslot>::open(const std::string& userId, bool writeOnly, LogFunction log,
                               const std::string& specifier) {
    logFunction_ = std::move(log);
    // Without a specifier only the log function changes; an open handle and its path stay.
    if (specifier.empty()) return;
    userId_ = userId;
    specifier_ = specifier;
    writeOnly_ = writeOnly;
    path_ = mailslotName(userId, specifier);
    reader_.close();
    writer_.close();
    if (writeOnly)
        writer_.open(path_);
    else
        reader_.create(path_);
}

void Transport<Mailslot>::wake() {
    // Set before the byte goes out, so the read it ends sees the flag and readMessages answers 0
    // instead of counting it.
    stopRequested = true;
    if (!isOpen()) return;
    platform::mailslot::MailslotWriter waker;
    if (waker.open(path_)) {
        const unsigned char byte = 0xFF;
        waker.write(&byte, 1);
    }
}

void Transport<Mailslot>::close() {
    reader_.close();
    writer_.close();
    logFunction_ = nullptr;
}

}  // namespace talvo::wirrow
