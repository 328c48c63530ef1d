// Finding a host program among the running processes and through its install key, shared by
// the host lines.
#pragma once

#include <string>

class CDorvProduct;
class CDorvVersionNumber;

// The path of the first running process that matches `name` (without case): when
// `wholeFileName` is set its file name must equal `name`, otherwise its path must contain it.
// The path comes back as a Windows text (a program under the drive root of the path
// translation gets its drive letter back); empty when no process matches.
std::u16string FindRunningHostProgram(const std::u16string& name, bool wholeFileName);

// The host program named by the product's install key (its folder, the executable found from
// there by `DetectExecutable`) and the version stamped on it. `path` is set whenever the key
// names a folder; true when the program's version could be read.
bool FindHostThroughInstallKey(CDorvProduct& product, std::u16string& path, CDorvVersionNumber& version);
