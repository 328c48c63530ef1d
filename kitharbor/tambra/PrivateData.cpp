#include "kitharbor/tambra/PrivateData.h"

#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/CorvaneTalkUtils.h"
#include "kitharbor/tambra/Specifier.h"

namespace Tambra::CorvaneTalkData {

PrivateData::PrivateData(CorvaneTalkContext* context, const TbString& name) : specifier(name), context_(context) {
    stream = CorvaneTalkUtils::openStream(name);
    if (!stream) return;
    CorvaneTalk::Specifier opened(stream->getName().c_str(), false);
    if (opened.getInstance().empty() || opened.hasAppPath()) return;
    if (CorvaneTalkConnector* connector = getDefaultConnector()) {
        CorvaneTalk::Specifier plain(opened);
        plain.setInstance("");
        registeredAsRunning =
            connector->registerRunningApp(opened.c_str(), "", plain.getAppPath().c_str(), 0, 0);
    }
}

PrivateData::~PrivateData() {
    {
        ObjectLock guard(*this);
        delete stream;
        stream = nullptr;
        handlers_.deleteAll();
    }
}

void PrivateData::setContext(CorvaneTalkContext* context) {
    ObjectLock guard(*this);
    if (context_ != context) context_ = context;
}

TbString PrivateData::getName() const { return stream ? stream->getName() : TbString(); }

CorvaneTalk::MsgHandler* PrivateData::findHandler(std::string_view type, int32_t serialNumber) {
    ObjectLock guard(*this);
    CorvaneTalk::MsgHandler* forAll = nullptr;
    for (std::size_t i = handlers_.count(); i-- > 0;) {
        CorvaneTalk::MsgHandler* h = handlers_.at(i);
        const int32_t filter = h->getSerialNumber();
        if (type.empty()) {
            if (filter == serialNumber) return h;
            continue;
        }
        if (!(h->getType() == type)) continue;
        if (filter == serialNumber) return h;
        if (filter == -1) forAll = h;  // walking backwards: the lowest index wins
    }
    return forAll;
}

CorvaneTalk::MsgHandler* PrivateData::installHandler(CorvaneTalk::MsgHandler* handler) {
    ObjectLock guard(*this);
    CorvaneTalk::MsgHandler* old = findHandler(handler->getType().view(), handler->getSerialNumber());
    if (old && old->getSerialNumber() != handler->getSerialNumber()) old = nullptr;
    if (old == handler) return nullptr;
    if (old) handlers_.remove(old);
    handlers_.append(handler);
    return old;
}

CorvaneTalk::MsgHandler* PrivateData::removeHandler(std::string_view type, int32_t serialNumber) {
    ObjectLock guard(*this);
    CorvaneTalk::MsgHandler* h = findHandler(type, serialNumber);
    if (h) handlers_.remove(h);
    return h;
}

bool PrivateData::removeHandlersForSerial(int32_t serialNumber) {
    if (serialNumber == -1) return false;
    ObjectLock guard(*this);
    bool removed = false;
    for (std::size_t i = handlers_.count(); i-- > 0;) {
        if (handlers_.at(i)->getSerialNumber() != serialNumber) continue;
        delete handlers_.removeAt(i);
        removed = true;
    }
    incoming.dropSerial(serialNumber);
    return removed;
}

std::size_t PrivateData::handlerCount() {
    ObjectLock guard(*this);
    return handlers_.count();
}

void PrivateData::writeHandlerRows(TbString& out, const TbString& path) {
    ObjectLock guard(*this);
    TbString h(path);
    h.append('/');
    h.append(getName());
    h.append("/handler");
    out.append(h);
    out.append(";1;Handler;");
    out.appendNumber(static_cast<uint64_t>(handlers_.count()));
    out.append(";\n");
    for (CorvaneTalk::MsgHandler* handler : handlers_) {
        const TbString type = handler->getType();
        out.append(h);
        out.append('/');
        out.append(type);
        out.append(";0;");
        out.append(type);
        out.append(';');
        if (handler->getSerialNumber() == -1) {
            out.append("for all messages;");
        } else {
            out.append("for only msg #");
            out.appendNumber(static_cast<uint64_t>(static_cast<uint32_t>(handler->getSerialNumber())));
            out.append(';');
        }
        out.append('\n');
    }
}

}  // namespace Tambra::CorvaneTalkData
