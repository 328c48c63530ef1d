// The window object of the interface content (script class KovWindowClass, "KovWindow" in the
// content): the content moves, sizes and shows the captionless frame window through the window
// manager, and hands usage events to the usage logging.
//
// Methods (argument 1 is always the content's request id, used only in replies; all run on
// the main thread and return the undefined value):
//   "externalAppWindowOperate" (id, op): 0 minimise, 1 maximise, 2 restore, 3 move with the
//       mouse, 10 no resizing, 11 resizing; any other op does nothing.
//   "externalSetWindowPreferences" (id, x, y, width, height, show mode): places and shows the
//       frame; replies [id, "0"].
//   "externalSendDraggableArea" (id, kind, then groups of left, top, right, bottom).
//   "externalGetWindowPreferences" (id): replies [id, "0", x, y, width, height] or [id, "1"].
//   "externalMurmelOperate" (id, operation, ...): the usage event for the usage logging.
// A missing number, or a value that is no number, is a script exception ("Kov error #4" or #6)
// and changes nothing.
#pragma once

#include "kitharbor/dom/KhbDomInit.h"

class IWindowMgr;

class KovWindowClass : public MiniDOM::ObjectClass {
public:
    // Links the class into `context`, which owns it from then on.
    KovWindowClass(MiniDOM::Context* context, IWindowMgr* windowManager);

    IWindowMgr* WindowManager() const { return m_windowMgr; }

private:
    IWindowMgr* m_windowMgr;  // not owned
};

// The class name "KovWindowClass" and the five methods, in the order above.
const MiniDOM::ClassDescriptor& KovWindowDescriptor();
