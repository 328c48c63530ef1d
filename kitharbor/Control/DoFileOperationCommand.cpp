#include "kitharbor/Control/DoFileOperationCommand.h"

#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvString.h"

#include <new>
#include <stdexcept>

namespace {

bool equalsNoCase(const std::u16string& a, const char16_t* b) { return DorvLowerCase(a) == DorvLowerCase(b); }

std::string narrow(const std::u16string& text) {
    std::string out;
    ConvertToNarrowString(text, out);
    return out;
}

}  // namespace

bool CDoFileOperationCommand::readOperations(const talvo::ValueArray& values, std::u16string& operations) {
    operations.clear();
    if (values.Count() < 2)
        return true;
    try {
        ConvertValueToWideString(values.Values()[1], operations);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception&) {
        operations.clear();
        return false;
    }
    return true;
}

bool CDoFileOperationCommand::parseArguments() {
    std::u16string operations;
    if (!readOperations(GetArguments(), operations))
        DORV_LOG_ERROR("DoFileOperationCommand parseArguments: the operations are not valid UTF-8");
    DORV_LOG_DEBUG("DoFileOperationCommand parseArguments: " + narrow(operations));
    return true;
}

void CDoFileOperationCommand::execute() {
    std::u16string operations;
    bool ok = readOperations(GetArguments(), operations);
    CDorvStringVector pieces;
    CDorvOS::SplitString(operations, u":::", pieces);
    for (const CDorvString& piece : pieces)
        if (!doOperation(piece))
            ok = false;
    SendResponse(ok);
}

bool CDoFileOperationCommand::doOperation(const std::u16string& operation) {
    DORV_LOG_DEBUG("DoFileOperationCommand doOperation:" + narrow(operation));
    CDorvStringVector fields;
    CDorvOS::SplitString(operation, u"::", fields);
    if (fields.size() < 3)
        return false;
    const std::u16string& verb = fields[0];
    const bool file = equalsNoCase(fields[1], u"file");
    if (equalsNoCase(verb, u"create") && fields.size() == 3) {
        if (file)
            return false;  // files are not created here
        return FileOps::CreateDirectory(fields[2].c_str(), true);
    }
    if (equalsNoCase(verb, u"delete") && fields.size() == 3) {
        return file ? FileOps::DeleteFile(fields[2].c_str(), false)
                    : FileOps::DeleteDirectory(fields[2].c_str(), false);
    }
    if (equalsNoCase(verb, u"copy") && fields.size() == 4) {
        if (file)
            return FileOps::CopyFile(fields[2].c_str(), fields[3].c_str(), 0, 0);
        return FileOps::CopyDirectory(fields[2].c_str(), FileOps::GetFolderOfPath(fields[3]).c_str());
    }
    return false;
}

void CDoFileOperationCommand::SendResponse(bool ok) {
    DORV_LOG_DEBUG(std::string("DoFileOperationCommand Response: ") + (ok ? "success" : "fail"));
    talvo::ValueArray values;
    values.AppendText(GetRequestId());
    values.AppendText(ok ? "0" : "1");
    PymFrontController::GetInstance()->CallContent(GetCallBackName(), values);
}
