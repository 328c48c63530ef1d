// Makes every line end of a kernel text a single line feed (CR LF, lone CR and LF alike), so
// the preprocessor and scanners count lines the same way for texts from any system.
#pragma once

#include <string>

namespace Qor::Kernforge::LineEndingConvert {

std::string convertToPlatformLineEndings(const std::string& text);

}  // namespace Qor::Kernforge::LineEndingConvert
