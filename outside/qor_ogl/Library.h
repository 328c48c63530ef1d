// Start-up of the OpenGL layer. The host initialises it after the framework core and before
// the image runtime; the flag is all the libraries above look at.
#pragma once

namespace Qor::OGL {

class Library {
public:
    static void initialize();
    static void terminate();
    static bool isInitialized();
};

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
