// The kernel languages a table, a parse context and a compile are made for.
#pragma once

#include <cstdint>

namespace Qor::Kernforge {

enum EShLanguage : int32_t {
    EShLangImageKernel = 0,
    EShLangKernelMetadata = 1,
    EShLangMaterialKernel = 2,
    EShLangVertexKernel = 3,
    EShLangFunctionLibrary = 4,
    EShLangGeneralPurpose = 5,
    EShLangCount = 6,  // also "no language" among the candidates of isLanguageOneOf
};

// True when `tested` equals one of the candidates; EShLangCount never matches. A tested value
// of EShLangCount raises InternalException "testValue != EShLangCount".
bool isLanguageOneOf(EShLanguage tested, EShLanguage a, EShLanguage b = EShLangCount,
                     EShLanguage c = EShLangCount, EShLanguage d = EShLangCount,
                     EShLanguage e = EShLangCount);

}  // namespace Qor::Kernforge
