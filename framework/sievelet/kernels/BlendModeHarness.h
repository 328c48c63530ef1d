// The blend-mode harness: a kernel text in two pieces between which the blend-mode filter puts
// the name of one function of the blend-mode library LqBlendModes. The joined kernel
// `BlendModeHarness` applies that mode to its inputs `source` and `backDrop`; with
// `compositeResult` c other than 2 it then composites `normal`(c b + (1 - c) r, c r + (1 - c) b).
#pragma once

namespace Qor {

// The head of the harness text; it ends with "LqBlendModes::".
extern const char* const blendModeHarnessPrefix_;
// The tail of the harness text; it starts with "( source_val, backDrop_val );".
extern const char* const blendModeHarnessPostfix_;

}  // namespace Qor
