// Log lines of the product code with wide texts: the macros expand where they are used, so each
// line names the file that wrote it.
#pragma once

#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/Unicode.h"

#define PRODUCT_LOG(LEVELWORD, ENABLED, TEXT16) DORV_LOG_AT(LEVELWORD, ENABLED, Write, talvo::utf16_to_utf8(TEXT16))
#define PRODUCT_DEBUG(TEXT16) PRODUCT_LOG("DEBUG", IsDebugEnabled, TEXT16)
#define PRODUCT_INFO(TEXT16) PRODUCT_LOG("INFO", IsInfoEnabled, TEXT16)
#define PRODUCT_ERROR(TEXT16) PRODUCT_LOG("ERROR", IsErrorEnabled, TEXT16)
#define PRODUCT_FATAL(TEXT16) PRODUCT_LOG("FATAL", IsFatalEnabled, TEXT16)
