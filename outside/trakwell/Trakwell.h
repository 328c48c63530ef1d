// Stand-in for the usage-log library the installer links by import. Events and data groups go
// to the session named by the log handle; every call is appended as one line to the file named
// by $TALVO_USAGE_RECORD (when set), which tests read:
//   ut.group <handle> <category>|<group>|<table>, ut.add <handle> <name>=<value>,
//   ut.event <handle> <category>|<sub-category>|<event>|<a>|<b>.
#pragma once

#include <cstdint>

extern "C" {
int32_t UTNewDataGroup(int32_t handle, const char* category, const char* group, const char* table);
int32_t UTAddToGroup(int32_t handle, const char* name, const char* value);
int32_t UTLogEvent(int32_t handle, const char* category, const char* subCategory, const char* event, int32_t a,
                   int32_t b);
}
