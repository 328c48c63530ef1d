// Allocations of a test's thread made to fail: the one after `t_allocationsBeforeFailure` more
// throws std::bad_alloc (none while it is negative). The test program's operator new, defined in
// InstallJournalTest.cpp, counts them.
#pragma once

#include <gtest/gtest.h>

#include <new>
#include <string>

extern thread_local int t_allocationsBeforeFailure;

// Calls `attempt` with its thread's first allocation failing, then its second, and so on, until a
// call in which none failed: `prepare` runs before each call and `check(threw)` after it (both
// with every allocation granted), `threw` saying whether that call threw std::bad_alloc. Returns
// how many calls threw.
template <class Prepare, class Attempt, class Check>
int EachAllocationFailingInTurn(Prepare prepare, Attempt attempt, Check check) {
    int threw = 0;
    for (int failing = 0, failed = 1; failed; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        prepare();
        bool outOfMemory = false;
        t_allocationsBeforeFailure = failing;
        try {
            attempt();
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        failed = t_allocationsBeforeFailure < 0;
        t_allocationsBeforeFailure = -1;
        threw += outOfMemory;
        check(outOfMemory);
    }
    return threw;
}
