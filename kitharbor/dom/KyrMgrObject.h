// The sign-in object of the interface content (script class KyrMgrClass, "KyrMgr" in the
// content). Both methods take script arguments 1 to 8 as texts (request id, client id, two
// values for the token fetch, user account, a kept value, dynamic XML, application id; missing
// ones are empty) and run one KyrConnectCommand (kitharbor/Control/KyrConnectCommand.h) on the
// main thread: "externalKyrConnect" its Connect, "showRuq" its ShowRuq. The answer reaches the
// content's "fyrCallBack"; the method itself always returns the undefined value.
#pragma once

#include "kitharbor/dom/KhbDomInit.h"

// The class name "KyrMgrClass" and the methods "externalKyrConnect" and "showRuq".
const MiniDOM::ClassDescriptor& KyrMgrDescriptor();
