// The object through which the interface content reports that it is ready and ends the
// program (script class ApplicationClass).
#pragma once

#include <cstdint>

class IApplication {
public:
    virtual ~IApplication() = default;
    virtual void Ready() = 0;
    virtual void Exit(int32_t code) = 0;
};

class Application : public IApplication {
public:
    // Starts the command executor thread (once; a second call is logged and ignored).
    void Ready() override;
    // Settles the exit code, compacts and closes the database and closes the windows.
    void Exit(int32_t code) override;
};
