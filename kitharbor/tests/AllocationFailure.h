// Allocations of a test's thread made to fail: the one after `t_allocationsBeforeFailure` more
// throws std::bad_alloc (none while it is negative). The test program's operator new, defined in
// InstallJournalTest.cpp, counts them.
#pragma once

extern thread_local int t_allocationsBeforeFailure;
