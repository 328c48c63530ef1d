/*
 * Turns a scanner's failure message, null included, into a thrown ScannerFailure.
 */
#include "framework/kernforge/parser_image_kernel/engine/ScannerFailure.h"

namespace Qor::Kernforge {

void raiseScannerFailure(const char* message) {
    throw ScannerFailure(message ? message : "scanner failure");
}

}  // namespace Qor::Kernforge
