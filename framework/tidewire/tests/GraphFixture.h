// Fixtures and small nodes for the graph tests: the framework core and the data-flow library
// initialised around every test, and nodes that add up integers or run row slices.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/tidewire/Controller.h"
#include "framework/tidewire/Library.h"
#include "framework/tidewire/Node.h"
#include "framework/tidewire/TypedConnectors.h"
#include "framework/tidewire/tests/LeakCheck.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"

namespace tidewire_test {

// The text of what `f` throws: a located exception's own text (also when shared), otherwise
// `what`; "no exception" when it returns.
template <typename F>
std::string thrownText(F&& f) {
    try {
        f();
    } catch (const Qor::LocatedException& e) {
        return e.text();
    } catch (const Qor::SharedException& e) {
        if (const auto* located = dynamic_cast<const Qor::LocatedException*>(e.shared().get())) return located->text();
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

class GraphTest : public LeakCheckedTest {
protected:
    void SetUp() override {
        // The process-wide scheduler is made by the first controller and lives as long as the
        // process; make it before counting blocks.
        { Qor::Tidewire::Controller first; }
        LeakCheckedTest::SetUp();
        core_.emplace();
        Qor::Tidewire::Library::initialize();
    }
    void TearDown() override {
        Qor::Tidewire::Library::terminate();
        core_.reset();
        LeakCheckedTest::TearDown();
    }

private:
    std::optional<Qor::Core::AutoInitializer> core_;
};

// A node with `inputs` integer inputs and one integer output: its result is `add` plus the sum
// of its inputs. `hook`, when set, runs at the start of each processing.
class SumNode : public Qor::Tidewire::Node {
public:
    explicit SumNode(const char* name, int inputs = 0, int add = 1)
        : Node(Qor::QorString(name)), out(Qor::QorString("out"), this), add_(add) {
        addOutput(&out);
        for (int i = 0; i < inputs; ++i) {
            ins.push_back(std::make_unique<Qor::Tidewire::ConstInput<int>>(
                Qor::QorString(("in" + std::to_string(i)).c_str()), this));
            addInput(ins.back().get());
        }
    }
    ~SumNode() override { disconnect(); }

    using Node::registerParameter;

    Qor::Tidewire::ConstOutput<int> out;
    std::vector<std::unique_ptr<Qor::Tidewire::ConstInput<int>>> ins;
    std::atomic<int> runs{0};
    std::function<void()> hook;

protected:
    void internalProcess() override {
        if (hook) hook();
        int sum = add_;
        for (const auto& in : ins) sum += in->dataReference();
        out.setData(QOR_NEW int(sum));
        ++runs;
    }

private:
    int add_;
};

// A node without connectors that splits its work into rows and records every slice it runs.
class SliceNode : public Qor::Tidewire::Node {
public:
    explicit SliceNode(uint64_t width, uint64_t height) : Node(Qor::QorString("slices")) {
        range_.width = width;
        range_.height = height;
    }

    BlockedRange rangeToProcess() const override { return range_; }
    void processSlice(uint64_t begin, uint64_t end) override {
        if (onSlice) onSlice(begin, end);
        std::lock_guard<std::mutex> lock(mutex_);
        slices_.emplace_back(begin, end);
    }
    std::vector<std::pair<uint64_t, uint64_t>> slices() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return slices_;
    }
    // Drops the slices recorded so far (a test of many runs looks at one run's slices at a time).
    void forgetSlices() {
        std::lock_guard<std::mutex> lock(mutex_);
        slices_.clear();
    }

    std::function<void(uint64_t, uint64_t)> onSlice;

protected:
    void internalProcess() override { controller()->processSlices(this); }

private:
    BlockedRange range_;
    mutable std::mutex mutex_;
    std::vector<std::pair<uint64_t, uint64_t>> slices_;
};

}  // namespace tidewire_test
