// Runs work on a thread of its own with a chosen stack size, as a host's worker thread would,
// for the tests of kernels that are deep or long.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace Qor::Kernforge::fetest {

// Runs the work on a thread with a stack of `stackBytes`; what it throws is rethrown here.
inline void onSmallStack(std::size_t stackBytes, const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr failure;
    } job{&work, nullptr};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* j = static_cast<Job*>(argument);
                      try {
                          (*j->work)();
                      } catch (...) {
                          j->failure = std::current_exception();
                      }
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace Qor::Kernforge::fetest
