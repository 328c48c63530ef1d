// Process-wide values of the messaging library that several of its parts read: the own
// specifier given at start-up. Written while the library starts and stops.
#pragma once

#include <string>

#include "kitharbor/tambra/TbString.h"

namespace Tambra {

TbString libraryOwnSpecifier();
void setLibraryOwnSpecifier(const TbString& specifier);

// A path of the application list as the system opens it: Linux paths stay as they are,
// Windows path texts are translated; empty when it cannot be translated.
std::string nativePath(const TbString& path);

}  // namespace Tambra
