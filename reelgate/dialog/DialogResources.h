// The settings dialog's resources, registered as resources of the module that holds the dialog.
#pragma once

#include <string>
#include <vector>

namespace Dialog {

extern const char* const kLayoutNormal;
extern const char* const kLayoutLarge;
extern const char* const kScrollViewContent;

// "VEDImporterSetup" and "VEDImporterSetupLarge" ("eve"), "ScrollViewContent" ("xml") and
// "EYEDROPPER" ("png").
void RegisterDialogResources(void* module);
// Registers them the first time only, so that a test may replace one afterwards.
void EnsureDialogResources(void* module);

}  // namespace Dialog
