/*
 * Passes the arguments to pingcourier::Main and returns its exit code.
 */
#include "tools/pingcourier/PingCourier.h"

int main(int argc, char** argv) { return pingcourier::Main(argc, argv); }
