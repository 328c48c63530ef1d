// pingcourier appId: takes part in the service manager's message exchange under appId. Every
// message text read from the standard input is sent, except an end-point query
// ("kerrel.GetEndPoints"), which pingcourier answers itself on the standard output; every
// message delivered to appId is printed on the standard output.
#pragma once

#include <string>

namespace pingcourier {

// The program: 0 after the end of the standard input, 1 without an argument or when the
// dispatcher cannot be created (then the service folder is named, and why it was refused).
int Main(int argc, char** argv);

// Why no dispatcher could be had in the service folder: the folder and why it is refused (it
// or a folder on the way to it, platform::privatefolder), or that it is private.
std::string ServiceFolderProblem();

// Prints the end-point reply: the end points the dispatcher knows, with its own as the source.
// Runs on the dispatcher's thread; the context is not used.
void ReportEndPoints(void* context);

}  // namespace pingcourier
