#include "kitharbor/Control/MigrationCommands.h"

#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/zrfc/DorvLog.h"

#include <new>
#include <stdexcept>

void MigratePreferredExtensionCommand::execute() {
    PymStartupParts* parts = PymFrontController::GetStartupParts();
    if (parts != nullptr && parts->Manager() != nullptr)
        parts->Manager()->MigratePreferredExtensions();
    SendResult(true);
}

bool CNotifyOperationBeginOrEnd::parseArguments() {
    const talvo::ValueArray values = GetArguments();
    if (values.Count() != 4) {
        DORV_LOG_ERROR("Notify operation: arguments not correct");
        return false;
    }
    std::u16string name;
    try {
        ConvertValueToWideString(values.Values()[1], name);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("Notify operation: the operation name is not valid UTF-8: ") + error.what());
        return false;
    }
    m_operationName = name;
    m_begin = values.Text(2) == "1";
    m_option = values.Text(3) == "1";
    return true;
}

void CNotifyOperationBeginOrEnd::execute() {
    // The fields belong to the latest parsed call; read this call's own values again, as the
    // executor put them back on the command right before execute.
    const talvo::ValueArray values = GetArguments();
    if (values.Count() == 4) {
        try {
            std::u16string name;
            ConvertValueToWideString(values.Values()[1], name);
            m_operationName = name;
            m_begin = values.Text(2) == "1";
            m_option = values.Text(3) == "1";
        } catch (const std::bad_alloc&) {
            throw;  // memory ran out: not text that cannot be converted
        } catch (const std::exception&) {
            return;  // refused by parseArguments; never queued
        }
    }
    CDorvOperationState::GetInstance()->SetOperation(m_operationName, m_begin, m_option);
}
