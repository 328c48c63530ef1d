// The steps of a walk kept on a list instead of the stack, so that a walk over a tree of any
// depth needs no stack depth. A walker that would call itself for a child schedules the child's
// walk instead, and schedules the rest of its own work after it: everything then happens in the
// order the recursive walk had, the scheduled steps running one after the other.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Qor::Kernforge {

class WalkTasks {
public:
    // One step: a callable run once. A small one (the walks' lambdas) is kept inside the step,
    // a larger one on the heap.
    class Task {
    public:
        Task() = default;
        template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
        Task(F&& f) {  // NOLINT: made from any callable, as a std::function is
            using T = std::decay_t<F>;
            if constexpr (sizeof(T) <= kInline && alignof(T) <= alignof(std::max_align_t) &&
                          std::is_nothrow_move_constructible_v<T>) {
                new (storage_) T(std::forward<F>(f));
                ops_ = &kInlineOps<T>;
            } else {
                *reinterpret_cast<T**>(storage_) = new T(std::forward<F>(f));
                ops_ = &kHeapOps<T>;
            }
        }
        Task(Task&& other) noexcept : ops_(other.ops_) {
            if (ops_ != nullptr) ops_->move(other.storage_, storage_);
            other.ops_ = nullptr;
        }
        Task& operator=(Task&& other) noexcept {
            if (this == &other) return *this;
            reset();
            ops_ = other.ops_;
            if (ops_ != nullptr) ops_->move(other.storage_, storage_);
            other.ops_ = nullptr;
            return *this;
        }
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;
        ~Task() { reset(); }

        void operator()() { ops_->call(storage_); }
        explicit operator bool() const { return ops_ != nullptr; }

    private:
        static constexpr std::size_t kInline = 56;
        struct Ops {
            void (*call)(void*);
            void (*move)(void* from, void* to);  // leaves `from` destroyed
            void (*destroy)(void*);
        };
        template <class T>
        static constexpr Ops kInlineOps{
            [](void* s) { (*static_cast<T*>(s))(); },
            [](void* from, void* to) {
                new (to) T(std::move(*static_cast<T*>(from)));
                static_cast<T*>(from)->~T();
            },
            [](void* s) { static_cast<T*>(s)->~T(); }};
        template <class T>
        static constexpr Ops kHeapOps{[](void* s) { (**static_cast<T**>(s))(); },
                                      [](void* from, void* to) { *static_cast<T**>(to) = *static_cast<T**>(from); },
                                      [](void* s) { delete *static_cast<T**>(s); }};

        void reset() {
            if (ops_ != nullptr) ops_->destroy(storage_);
            ops_ = nullptr;
        }

        alignas(std::max_align_t) unsigned char storage_[kInline];
        const Ops* ops_ = nullptr;
    };

    // Outside a run, runs the task and every task scheduled while it runs, then returns. Inside
    // a run, the task runs once the running task has returned, after the tasks that one
    // scheduled before it and everything those schedule, and before the tasks that were waiting
    // when the running task started: where a recursive walk would have made the call.
    void schedule(Task task) {
        if (running_) {
            scheduled_.push_back(std::move(task));
            return;
        }
        // A task that throws ends the run; the tasks still waiting are dropped.
        struct Run {
            WalkTasks& tasks;
            explicit Run(WalkTasks& t) : tasks(t) { tasks.running_ = true; }
            ~Run() {
                tasks.running_ = false;
                tasks.waiting_.clear();
                tasks.scheduled_.clear();
            }
        } run(*this);
        waiting_.push_back(std::move(task));
        while (!waiting_.empty()) {
            Task next = std::move(waiting_.back());
            waiting_.pop_back();
            next();
            while (!scheduled_.empty()) {
                waiting_.push_back(std::move(scheduled_.back()));
                scheduled_.pop_back();
            }
        }
    }

private:
    std::vector<Task> waiting_;    // the next task to run last
    std::vector<Task> scheduled_;  // by the running task, in order
    bool running_ = false;
};

}  // namespace Qor::Kernforge
