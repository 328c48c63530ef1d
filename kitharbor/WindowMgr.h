// The window manager through which the interface content shows, minimises, maximises, restores,
// moves and resizes the frame window (script class KovWindow).
#pragma once

#include <cstdint>

struct DraggableRect {
    int32_t left, top, right, bottom;
};

class IWindowMgr {
public:
    virtual ~IWindowMgr() = default;
    virtual void ShowAt(int32_t maximize, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void Minimize() = 0;
    virtual void Maximize() = 0;
    virtual void Restore() = 0;
    virtual void SetDraggableAreas(int32_t count, const DraggableRect* rects) = 0;
    virtual bool GetBounds(int32_t& x, int32_t& y, int32_t& width, int32_t& height) = 0;
    virtual void StartMove() = 0;
    virtual void DisableResize() = 0;
    virtual void EnableResize() = 0;
};

class WindowMgr : public IWindowMgr {
public:
    void ShowAt(int32_t maximize, int32_t x, int32_t y, int32_t width, int32_t height) override;
    void Minimize() override;
    void Maximize() override;
    void Restore() override;
    void SetDraggableAreas(int32_t, const DraggableRect*) override {}
    bool GetBounds(int32_t& x, int32_t& y, int32_t& width, int32_t& height) override;
    void StartMove() override;
    void DisableResize() override;
    void EnableResize() override;
};
