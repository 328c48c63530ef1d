// The register files: allocation, eviction, spilling with the emitted moves and stores decoded,
// spill-slot placement, constants, and the release of the registers a runtime call may change,
// down to a real call whose surviving values are read back.
#include "framework/kernforge/jit/codegen/CRegisterFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/kernforge/jit/codegen/ContextLayout.h"
#include "framework/kernforge/jit/codegen/SpillSlotTable.h"
#include "framework/kernforge/jit/codegen/UserListWatch.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

namespace WGFShaderCompiler {
namespace {

using namespace WGFShaderCompilerEncoder;

constexpr uint8_t kNone = 255;
const uint8_t kNoExclusions[16] = {};

// A generator's register state for one layout: both files over one spill-slot table and the
// context layout of a custom shader (RBX is its base register).
template <class Node>
class Files {
public:
    explicit Files(int32_t layout) : slots(layout, 4), general(REGISTER_CLASS_GENERAL, layout, &e),
                                     vector(REGISTER_CLASS_VECTOR, layout, &e) {
        decl.SetShaderType(SHADER_TYPE_CUSTOM);
        decl.AssignRegisterLayout();
        code.codeType = layout;
        code.vectorWidth = 4;
        decl.SetCodeLayout(&code);
        context.Build(decl, description);
        e.Begin(16, 0, 4);
        e.SetProfiling(false);
        for (CRegisterFile* f : {&general, &vector}) {
            f->SetSpillSlots(&slots);
            f->SetContextLayout(&context);
            f->Reset();
        }
        slots.Begin();
    }
    // A value node of `kind` with consumers at the given emission positions.
    Node* Value(std::initializer_list<int32_t> usePositions, int32_t kind = 41) {
        Node& n = nodes.emplace_back();
        n.kind = kind;
        n.operands[0].value.kind = LITERAL_FLOAT;
        for (int32_t at : usePositions) {
            Node& user = nodes.emplace_back();
            user.kind = 41;
            user.id = at;
            n.users.Append(&user);
        }
        return &n;
    }
    // The instructions emitted since the last call, as text; the encoder starts a new list.
    std::string Emitted() {
        e.RET_NEAR();
        test::ScopedCodeBlock block;
        EXPECT_EQ(e.Finish(block.get()), kStatusOk);
        const std::string text = test::DecodeText(block.Code());
        e.Begin(16, 0, 4);
        e.SetProfiling(false);
        return text.size() > 5 ? text.substr(0, text.size() - 5) : "";
    }

    CDeclarations decl;
    CodeLayout code;
    UnifiedShaderContextLayout description;
    ContextLayout context;
    CEncoder e{SseInstructionTable};
    SpillSlotTable slots;
    CRegisterFile general;
    CRegisterFile vector;
    std::deque<Node> nodes;
};

using PackedFiles = Files<ExpressionQuadPacked>;
using ScalarFiles = Files<ExpressionQuadScalar>;

TEST(RegisterFileTest, ResetLeavesOutRspAndTheBaseRegisters) {
    PackedFiles f(CODE_TYPE_PACKED);
    EXPECT_EQ(f.vector.AllocateRegister(f.Value({1}), 5, kNone, 0, kNoExclusions, kNone, kNone), 0);
    EXPECT_EQ(f.general.AllocateRegister(f.Value({1}), 1, kNone, 1, kNoExclusions, kNone, kNone), 0);
    EXPECT_FALSE(f.general.exists[3]) << "RBX is the context pointer";
    EXPECT_FALSE(f.general.exists[4]);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(f.vector.exists[i]) << i;
    // Every general register the file hands out, one per value, avoids RSP and RBX.
    for (int i = 1; i < 14; ++i) {
        const uint8_t r = f.general.AllocateRegister(f.Value({i}), 1, kNone, 1, kNoExclusions, kNone, kNone);
        EXPECT_NE(r, 3);
        EXPECT_NE(r, 4);
    }
    EXPECT_THROW(f.general.AllocateRegister(f.Value({1}), 1, kNone, 1, kNoExclusions, kNone, kNone), StatusCode)
        << "every register is locked";
    EXPECT_EQ(f.Emitted(), "");
}

TEST(RegisterFileTest, DeadValuesGoBeforeConstantsAndConstantsBeforeLiveValues) {
    PackedFiles f(CODE_TYPE_PACKED);
    for (uint8_t r = 0; r < 16; ++r) f.vector.BindRegister(r, f.Value({100 + r}), 5, 0);
    f.vector.SetSplatConstant(4, 0x3F800000);
    ExpressionQuad* dead = f.Value({});
    f.vector.BindRegister(9, dead, 5, 0);
    ExpressionQuad* a = f.Value({1});
    EXPECT_EQ(f.vector.AllocateRegister(a, 5, kNone, 0, kNoExclusions, kNone, kNone), 9);
    EXPECT_EQ(a->FindLocation(9, REGISTER_CLASS_VECTOR), 0);
    EXPECT_EQ(dead->FindLocation(9, REGISTER_CLASS_VECTOR), -1);
    EXPECT_EQ(f.vector.AllocateRegister(f.Value({1}), 5, kNone, 0, kNoExclusions, kNone, kNone), 4);
    EXPECT_FALSE(f.vector.holdsConstant[4]);
    EXPECT_EQ(f.Emitted(), "") << "nothing needed storing";
}

TEST(RegisterFileTest, EvictionStoresTheValueUsedLastAndPrefersValuesThatCanBeReadAgain) {
    PackedFiles f(CODE_TYPE_PACKED);
    std::vector<ExpressionQuad*> held;
    for (uint8_t r = 0; r < 16; ++r) {
        held.push_back(f.Value({10 + r % 5, 40}));  // next uses 10-14
        f.vector.BindRegister(r, held.back(), 5, 0);
    }
    // Registers 4 and 9 have the latest next use (14): the lower one is stored.
    EXPECT_EQ(f.vector.AllocateRegister(f.Value({1}), 5, kNone, 0, kNoExclusions, kNone, kNone), 4);
    EXPECT_EQ(held[4]->GetSpillSlot(0), 0);
    EXPECT_EQ(f.Emitted(), "movaps [rsp], xmm4");
    EXPECT_EQ(f.slots.highWaterMark, 4);
    // A load that can be read again (next use 11) goes before a value that must be stored.
    f.vector.UnlockAll();
    ExpressionQuad* load = f.Value({11}, 4);
    f.vector.BindRegister(6, load, 5, 0);
    held[6]->SetLocation(kNone, 0, 0, 0);
    EXPECT_EQ(f.vector.AllocateRegister(f.Value({1}), 5, kNone, 0, kNoExclusions, kNone, kNone), 6);
    EXPECT_EQ(load->FindLocation(6, REGISTER_CLASS_VECTOR), -1);
    EXPECT_FALSE(load->HasSpillSlot(kAnyLocation));
    EXPECT_EQ(f.Emitted(), "") << "the load is read again at its next use";
    // The avoided register is never the one evicted.
    f.vector.UnlockAll();
    EXPECT_NE(f.vector.AllocateRegister(f.Value({1}), 5, kNone, 0, kNoExclusions, kNone, 9), 9);
}

TEST(RegisterFileTest, SpillingForTheOnlyRemainingConsumerEmitsNothing) {
    PackedFiles f(CODE_TYPE_PACKED);
    ExpressionQuad* v = f.Value({5});
    ExpressionQuad* consumer = v->users[0];
    f.vector.BindRegister(2, v, 5, 0);
    f.vector.SpillRegister(v, 0, consumer);
    EXPECT_EQ(v->FindLocation(2, REGISTER_CLASS_VECTOR), -1);
    EXPECT_FALSE(v->HasSpillSlot(kAnyLocation));
    EXPECT_EQ(f.Emitted(), "");
    // A value held twice is dropped from one register without a store.
    ExpressionQuadPacked* twice = f.Value({5, 6});
    f.vector.BindRegister(3, twice, 5, 0);
    f.vector.BindRegister(7, twice, 5, 1);
    f.vector.SpillRegister(twice, 0, nullptr);
    EXPECT_EQ(twice->FindLocation(7, REGISTER_CLASS_VECTOR), 1);
    // A location without a register of this file has nothing to spill.
    f.vector.SpillRegister(twice, 3, nullptr);
    f.general.SpillRegister(twice, 1, nullptr);
    EXPECT_EQ(twice->FindLocation(7, REGISTER_CLASS_VECTOR), 1);
    EXPECT_EQ(f.Emitted(), "");
}

TEST(RegisterFileTest, WantingAnOccupiedRegisterMovesOrStoresItsValue) {
    PackedFiles f(CODE_TYPE_PACKED);
    ExpressionQuad* live = f.Value({8});
    f.vector.BindRegister(0, live, 5, 0);
    ExpressionQuad* arg = f.Value({9});
    EXPECT_EQ(f.vector.AllocateRegister(arg, 5, 0, 0, kNoExclusions, kNone, kNone), 0);
    EXPECT_EQ(live->FindLocation(1, REGISTER_CLASS_VECTOR), 0);
    EXPECT_EQ(f.Emitted(), "movaps xmm1, xmm0");

    // With every other register locked, the value is stored instead.
    f.vector.UnlockAll();
    for (uint8_t r = 1; r < 16; ++r) f.vector.LockRegister(r);
    ExpressionQuad* next = f.Value({10});
    EXPECT_EQ(f.vector.AllocateRegister(next, 5, 0, 0, kNoExclusions, kNone, kNone), 0);
    EXPECT_TRUE(arg->HasSpillSlot(0));
    EXPECT_EQ(f.Emitted(), "movaps [rsp], xmm0");
    EXPECT_EQ(f.vector.holder[0], next);
}

TEST(RegisterFileTest, GeneralRegistersStoreTheirComponentInItsPlace) {
    PackedFiles f(CODE_TYPE_PACKED);
    ExpressionQuad* v = f.Value({3});
    f.general.BindRegister(5, v, 3, 0);  // component z
    f.general.SpillRegister(v, 0, nullptr);
    EXPECT_EQ(v->GetSpillSlot(0), 0);
    EXPECT_EQ(f.Emitted(), "mov [rsp+0x08], ebp");
    ExpressionQuad* pointer = f.Value({3});
    pointer->operands[0].value.kind = LITERAL_ADDRESS;
    f.general.BindRegister(6, pointer, 5, 0);
    f.general.SpillRegister(pointer, 0, nullptr);
    EXPECT_EQ(f.Emitted(), "mov [rsp+0x10], rsi");
}

TEST(RegisterFileTest, ScalarStoresAndMoves) {
    ScalarFiles f(CODE_TYPE_SCALAR);
    ExpressionQuad* single = f.Value({3});
    ExpressionQuad* dbl = f.Value({3}, 157);
    f.vector.BindRegister(1, single, 0, 0);
    f.vector.BindRegister(2, dbl, 0, 0);
    f.vector.SpillRegister(single, 0, nullptr);
    f.vector.SpillRegister(dbl, 0, nullptr);
    EXPECT_EQ(f.Emitted(), "movss [rsp], xmm1; movsd [rsp+0x08], xmm2");
    EXPECT_EQ(single->GetSpillSlot(0), 0);
    EXPECT_EQ(dbl->GetSpillSlot(0), 8);
    // A second copy of a Scalar value in the other location: the register is dropped.
    ExpressionQuad* twice = f.Value({4});
    f.general.BindRegister(8, twice, 0, 0);
    f.vector.BindRegister(3, twice, 0, 1);
    f.general.SpillRegister(twice, 0, nullptr);
    EXPECT_EQ(f.Emitted(), "");
    ExpressionQuad* d2 = f.Value({5}, 157);
    f.vector.BindRegister(4, d2, 0, 0);
    EXPECT_EQ(f.vector.AllocateRegister(f.Value({6}), 0, 4, 0, kNoExclusions, kNone, kNone), 4);
    EXPECT_EQ(f.Emitted(), "movsd xmm0, xmm4");
}

TEST(RegisterFileTest, SpillSlotsAlignAndReuseFreedSpace) {
    ScalarFiles f(CODE_TYPE_SCALAR);
    SpillSlotTable& t = f.slots;
    ExpressionQuad* a = f.Value({1});
    ExpressionQuad* b = f.Value({1});
    ExpressionQuad* c = f.Value({1});
    EXPECT_EQ(t.Allocate(a), 0);
    EXPECT_EQ(t.Allocate(b), 4);
    EXPECT_EQ(t.Allocate(c), 8);
    b->users.Release();  // the slot at 4 is free
    ExpressionQuad* wide = f.Value({1}, 157);
    EXPECT_EQ(t.Allocate(wide), 16) << "4 is no place for 8 bytes; padding at 12";
    EXPECT_EQ(t.highWaterMark, 6);
    ASSERT_EQ(t.GetSlots().size(), 5u);
    EXPECT_EQ(t.GetSlots()[3].owner, wide);
    EXPECT_EQ(t.GetSlots()[3].size, 4);
    // A freed 8-byte slot takes a 4-byte value and keeps the other 4 bytes free.
    wide->users.Release();
    ExpressionQuad* small = f.Value({1});
    EXPECT_EQ(t.Allocate(small), 4) << "the free slot at 4 is the first that fits";
    EXPECT_EQ(t.Allocate(f.Value({1})), 12) << "the padding slot's dead owner lets it go";
    EXPECT_EQ(t.Allocate(f.Value({1})), 16);
    EXPECT_EQ(t.Allocate(f.Value({1})), 20);
    EXPECT_EQ(t.highWaterMark, 6);
    // Two free neighbours too small each are taken together.
    a->users.Release();
    small->users.Release();
    EXPECT_EQ(t.Allocate(f.Value({1}, 157)), 0);
    EXPECT_EQ(t.GetSlots()[0].size, 8);

    // Transfer: the slot that starts at the offset changes owner; any other offset fails.
    ExpressionQuad* first = f.Value({2});
    ExpressionQuad* heir = f.Value({3});
    const int32_t at = t.Allocate(first);
    EXPECT_EQ(at, 24);
    EXPECT_EQ(t.highWaterMark, 7);
    t.Transfer(at, heir);
    EXPECT_EQ(heir->GetSpillSlot(0), at);
    EXPECT_THROW(t.Transfer(at + 2, f.Value({1})), StatusCode);
    ExpressionQuad* pointer = f.Value({1});
    pointer->operands[0].value.kind = LITERAL_ADDRESS;
    EXPECT_THROW(t.Transfer(at, pointer), StatusCode) << "8 bytes do not fit a 4-byte slot";

    // A new shader starts from an empty table and a zero high-water mark; a block keeps it.
    t.Reset();
    EXPECT_TRUE(t.GetSlots().empty());
    EXPECT_EQ(t.highWaterMark, 7);
    t.Begin();
    EXPECT_EQ(t.highWaterMark, 0);
}

// The same steps on two register states: one whose block is generated under a watch of the users
// lists, one that searches the lists and the slots. Both make the same values, with users at the
// same emission positions, and change them alike.
template <class F>
class WatchedAndSearched {
public:
    explicit WatchedAndSearched(int32_t layout) : searched(layout), watched(layout), session(watch) {
        watched.slots.SetWatch(&watch);
        watched.general.SetWatch(&watch);
        watched.vector.SetWatch(&watch);
        watched.general.Reset();  // the block starts while the watch watches
        watched.vector.Reset();
    }
    uint32_t Next(uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    }
    // A value of `kind` in both, with users at the given positions; its number.
    size_t Value(const std::vector<int32_t>& positions, int32_t kind = 41) {
        for (F* f : {&searched, &watched}) {
            auto& n = f->nodes.emplace_back();
            n.kind = kind;
            n.operands[0].value.kind = LITERAL_FLOAT;
            for (int32_t at : positions) AddUser(*f, &n, at);
            (f == &searched ? s : w).push_back(&n);
            (f == &searched ? sn : wn)[&n] = s.size() - 1;
        }
        return s.size() - 1;
    }
    void AddUser(F& f, ExpressionQuad* to, int32_t at) {
        auto& user = f.nodes.emplace_back();
        user.kind = 41;
        user.id = at;
        to->users.Append(&user);
    }
    // The slot layouts agree: sizes, and owners by number (none for none).
    void ExpectSameSlots() {
        const auto& x = searched.slots.GetSlots();
        const auto& y = watched.slots.GetSlots();
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(x[i].size, y[i].size) << "slot " << i;
            ASSERT_EQ(x[i].owner == nullptr, y[i].owner == nullptr) << "slot " << i;
            if (x[i].owner != nullptr) {
                ASSERT_EQ(sn.at(x[i].owner), wn.at(y[i].owner)) << "slot " << i;
            }
        }
    }

    F searched;
    F watched;
    UserListWatch watch;
    UserListWatch::Session session;
    std::vector<ExpressionQuad*> s, w;  // value k is s[k] in one, w[k] in the other
    std::unordered_map<const ExpressionQuad*, size_t> sn, wn;
    uint32_t seed = 2027;
};

// Thousands of spills of both sizes, owners losing their users one by one or all at once, owners
// given users again, transfers and a new block now and then: the watched table takes the slot the
// search takes every time, without searching (it keeps following the watch).
TEST(RegisterFileTest, WatchedSpillSlotsAreTheSlotsTheSearchFinds) {
    WatchedAndSearched<ScalarFiles> t(CODE_TYPE_SCALAR);
    ASSERT_TRUE(t.watched.slots.Watched());
    for (int step = 0; step < 6000; ++step) {
        const uint32_t what = t.Next(20);
        if (what < 8 || t.s.empty()) {
            std::vector<int32_t> positions(t.Next(3));
            for (int32_t& at : positions) at = static_cast<int32_t>(t.Next(1000));
            const size_t k = t.Value(positions, t.Next(3) == 0 ? 157 : 41);
            ASSERT_EQ(t.searched.slots.Allocate(t.s[k]), t.watched.slots.Allocate(t.w[k])) << "step " << step;
        } else if (what < 14) {
            const size_t k = t.Next(static_cast<uint32_t>(t.s.size()));
            if (!t.s[k]->users.Empty()) {
                const uint32_t i = t.Next(t.s[k]->users.Count());
                t.s[k]->RemoveUser(t.s[k]->users[i]);
                t.w[k]->RemoveUser(t.w[k]->users[i]);
            }
        } else if (what < 16) {
            const size_t k = t.Next(static_cast<uint32_t>(t.s.size()));
            t.s[k]->users.Release();
            t.w[k]->users.Release();
        } else if (what < 18) {
            const size_t k = t.Next(static_cast<uint32_t>(t.s.size()));
            const int32_t at = static_cast<int32_t>(t.Next(1000));
            t.AddUser(t.searched, t.s[k], at);
            t.AddUser(t.watched, t.w[k], at);
        } else if (what < 19) {
            const auto& slots = t.searched.slots.GetSlots();
            if (slots.empty()) continue;
            const uint32_t j = t.Next(static_cast<uint32_t>(slots.size()));
            int32_t offset = 0;
            for (uint32_t i = 0; i < j; ++i) offset += slots[i].size;
            const size_t k = t.Value({static_cast<int32_t>(t.Next(1000))});
            t.searched.slots.Transfer(offset, t.s[k]);
            t.watched.slots.Transfer(offset, t.w[k]);
        } else if (t.Next(20) == 0) {
            t.searched.slots.Reset();
            t.watched.slots.Reset();
        }
        t.ExpectSameSlots();
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(t.searched.slots.GetSlots().size(), 100u);
    EXPECT_TRUE(t.watched.slots.Watched());
}

// Sixteen registers held by values read by sixty-four nodes or more each: as users come and go,
// the watched file evicts the register the searching file evicts, and stores it alike.
TEST(RegisterFileTest, WatchedEvictionsAreTheSearchedEvictions) {
    WatchedAndSearched<PackedFiles> t(CODE_TYPE_PACKED);
    const auto longValue = [&t] {
        std::vector<int32_t> positions(64 + t.Next(40));
        for (int32_t& at : positions) at = 10 + static_cast<int32_t>(t.Next(100000));
        return t.Value(positions);
    };
    for (uint8_t r = 0; r < 16; ++r) {
        const size_t k = longValue();
        t.searched.vector.BindRegister(r, t.s[k], 5, 0);
        t.watched.vector.BindRegister(r, t.w[k], 5, 0);
    }
    for (int step = 0; step < 1500; ++step) {
        // The earliest users of some held values are generated.
        for (int i = 0; i < 4; ++i) {
            const uint8_t r = static_cast<uint8_t>(t.Next(16));
            ExpressionQuad* hs = t.searched.vector.holder[r];
            ExpressionQuad* hw = t.watched.vector.holder[r];
            ASSERT_EQ(hs == nullptr, hw == nullptr);
            if (hs == nullptr || hs->users.Empty()) continue;
            uint32_t first = 0;
            for (uint32_t u = 1; u < hs->users.Count(); ++u)
                if (hs->users[u]->id < hs->users[first]->id) first = u;
            hs->RemoveUser(hs->users[first]);
            hw->RemoveUser(hw->users[first]);
            if (t.Next(8) == 0) {
                const int32_t at = 10 + static_cast<int32_t>(t.Next(100000));
                t.AddUser(t.searched, hs, at);
                t.AddUser(t.watched, hw, at);
            }
        }
        const size_t k = longValue();
        const uint8_t a = t.searched.vector.AllocateRegister(t.s[k], 5, kNone, 0, kNoExclusions, kNone, kNone);
        const uint8_t b = t.watched.vector.AllocateRegister(t.w[k], 5, kNone, 0, kNoExclusions, kNone, kNone);
        ASSERT_EQ(a, b) << "step " << step;
        t.searched.vector.UnlockAll();
        t.watched.vector.UnlockAll();
    }
    EXPECT_EQ(t.searched.Emitted(), t.watched.Emitted());
    t.ExpectSameSlots();
    EXPECT_TRUE(t.watch.Watching());
}

TEST(RegisterFileTest, ConstantsAreCachedAndFound) {
    PackedFiles f(CODE_TYPE_PACKED);
    const uint8_t zero = f.general.LoadSplatConstant(0);
    EXPECT_EQ(f.Emitted(), "xor eax, eax");
    EXPECT_EQ(f.general.LoadSplatConstant(0), zero);
    const uint8_t seven = f.general.LoadSplatConstant(7);
    EXPECT_EQ(f.Emitted(), "mov ecx, 0x07");
    EXPECT_NE(seven, zero);
    EXPECT_EQ(f.vector.LoadSplatConstant(0x3F800000), kNone) << "the vector file does not load";
    const uint32_t lanes[4] = {1, 2, 3, 4};
    f.vector.SetVectorConstant(5, lanes);
    EXPECT_EQ(f.vector.FindConstant(lanes), 5);
    const uint32_t other[4] = {1, 2, 3, 5};
    EXPECT_EQ(f.vector.FindConstant(other), kNone);
    EXPECT_FALSE(f.vector.unlocked[5]) << "found constants are locked";
    f.vector.SetSplatConstant(6, 9);
    EXPECT_EQ(f.vector.LoadSplatConstant(9), 6);
    f.vector.MarkScratch(11);
    EXPECT_EQ(f.vector.ClaimScratchRegister(kNone), 11);
    EXPECT_EQ(f.vector.ClaimScratchRegister(12), kNone);
    EXPECT_EQ(f.Emitted(), "");
}

TEST(RegisterFileTest, AcquireReusesCopiesOrGivesUp) {
    PackedFiles f(CODE_TYPE_PACKED);
    const uint8_t none[16] = {};
    ExpressionQuad* n = f.Value({20});
    EXPECT_EQ(f.vector.AcquireRegister(3, n, 5, true, none, false), kNone) << "nothing held: nothing to keep";
    EXPECT_EQ(f.vector.AcquireRegister(3, n, 5, false, none, false), 3);
    EXPECT_EQ(f.vector.holder[3], n);
    // The holder's last consumer is the node: the register is taken in place.
    ExpressionQuad* single = f.Value({21});
    f.vector.BindRegister(4, single, 5, 0);
    ExpressionQuad* m = f.Value({22});
    EXPECT_EQ(f.vector.AcquireRegister(4, m, 5, false, none, false), 4);
    EXPECT_EQ(f.vector.holder[4], m);
    // A shared value is copied for the node, which gets a register of its own.
    ExpressionQuad* shared = f.Value({23, 24});
    f.vector.BindRegister(7, shared, 5, 0);
    ExpressionQuad* k = f.Value({25});
    const uint8_t copy = f.vector.AcquireRegister(7, k, 5, false, none, false);
    EXPECT_NE(copy, 7);
    EXPECT_EQ(f.vector.holder[copy], k);
    EXPECT_EQ(f.vector.holder[7], shared);
    EXPECT_EQ(f.Emitted(), "movaps xmm" + std::to_string(copy) + ", xmm7");
    // A shared value that also lives in a spill slot is given up in place.
    ExpressionQuad* saved = f.Value({26, 27});
    saved->SetSpillSlot(0, 1);
    f.vector.BindRegister(8, saved, 5, 0);
    ExpressionQuad* j = f.Value({28});
    EXPECT_EQ(f.vector.AcquireRegister(8, j, 5, false, none, false), 8);
    EXPECT_EQ(f.vector.holder[8], j);
    EXPECT_EQ(f.Emitted(), "");
}

// Each flag pattern of the runtime-call table empties exactly its registers: constants are
// dropped, values move out (stored, or dropped when they can be read again).
TEST(RegisterFileTest, ReleaseClobberedEmptiesTheMarkedRegisters) {
    const uint8_t volatileGeneral[16] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    const uint8_t volatileVector[16] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const RuntimeCallInfo onTheSpot(nullptr, volatileGeneral, volatileVector);
    const RuntimeCallInfo* patterns[] = {&RuntimeCallTable[0], &RuntimeCallTable[8], &RuntimeCallTable[45], &onTheSpot};
    for (const RuntimeCallInfo* info : patterns) {
        PackedFiles f(CODE_TYPE_PACKED);
        ExpressionQuad* current = f.Value({1});
        std::vector<ExpressionQuad*> vectorValues, generalValues;
        for (uint8_t r = 0; r < 16; ++r) {
            if (r % 3 == 2) {
                f.vector.SetSplatConstant(r, r);
            } else {
                vectorValues.push_back(f.Value({10 + r}, r % 3 == 1 ? 4 : 41));
                f.vector.BindRegister(r, vectorValues.back(), 5, 0);
            }
            if (!f.general.exists[r]) continue;
            generalValues.push_back(f.Value({30 + r}));
            f.general.BindRegister(r, generalValues.back(), 1, 0);
        }
        f.vector.ReleaseClobbered(*info, current);
        f.general.ReleaseClobbered(*info, current);
        for (uint8_t r = 0; r < 16; ++r) {
            const bool vectorMarked = info->ClobberedXMM[r] != 0;
            EXPECT_EQ(f.vector.holdsConstant[r] != 0, !vectorMarked && r % 3 == 2) << int(r);
            ExpressionQuad* h = f.vector.holder[r];
            const bool holds = h != nullptr && h->FindLocation(r, REGISTER_CLASS_VECTOR) != -1;
            EXPECT_EQ(holds, !vectorMarked && r % 3 != 2) << "xmm" << int(r);
            if (!f.general.exists[r]) continue;
            ExpressionQuad* g = f.general.holder[r];
            const bool gHolds = g != nullptr && g->FindLocation(r, REGISTER_CLASS_GENERAL) != -1;
            EXPECT_EQ(gHolds, info->ClobberedGPR[r] == 0) << "general " << int(r);
        }
        // Marked computed values are in spill slots now; marked loads will be read again.
        for (ExpressionQuad* v : vectorValues) {
            const bool inRegister = v->HasLocation(kAnyLocation);
            if (v->kind == 41) {
                EXPECT_NE(inRegister, v->HasSpillSlot(kAnyLocation));
            } else {
                EXPECT_FALSE(v->HasSpillSlot(kAnyLocation));
            }
        }
    }
}

// The runtime-call sequence around a real routine (four-float log2, entry 0): the argument is
// in xmm0 and still needed, so it gets a register of its own; the registers the entry marks
// are vacated (a value stored, a load dropped); a value in xmm6 stays where it is; after the
// call xmm0 is bound to the node. The code reads every value back.
TEST(RegisterFileTest, RuntimeCallBindingsAroundARealCall) {
    PackedFiles f(CODE_TYPE_PACKED);
    CEncoder& e = f.e;
    const RuntimeCallInfo& info = *LookupRuntimeCall(RUNTIME_CALL_PACKED, 2, 49);
    ExpressionQuad* node = f.Value({50});
    ExpressionQuad* argument = f.Value({20});
    argument->users.Append(node);
    ExpressionQuad* kept = f.Value({21});
    ExpressionQuad* stored = f.Value({22});
    ExpressionQuad* load = f.Value({23}, 4);

    auto X = [&](uint8_t r) { return e.GetRegisterXmm(r); };
    auto M = [&](uint8_t base, int32_t at) { return e.MakeBaseMemory(base, at, 128); };
    e.PUSH(e.GetRegister64(3));
    e.MOV(e.GetRegister64(3), e.GetRegister64(2));  // the output block
    e.SUB(e.GetRegister64(4), e.MakeImmediate32(64));  // spill area [rsp, rsp + 48), xmm6 at 48
    e.MOVUPS(M(4, 48), X(6));
    e.MOVUPS(X(0), M(1, 0));
    e.MOVUPS(X(6), M(1, 16));
    e.MOVUPS(X(2), M(1, 32));
    e.MOVUPS(X(3), M(1, 48));
    f.vector.BindRegister(0, argument, 5, 0);
    f.vector.BindRegister(6, kept, 5, 0);
    f.vector.BindRegister(2, stored, 5, 0);
    f.vector.BindRegister(3, load, 5, 0);

    EXPECT_EQ(f.vector.AcquireRegister(0, argument, 5, true, nullptr, false), 1) << "a copy besides xmm0";
    f.vector.ReleaseClobbered(info, node);
    f.general.ReleaseClobbered(info, node);
    e.SUB(e.GetRegister64(4), e.MakeImmediate32(32));
    e.CALL_NEAR(e.MakeRoutineAddress(info.RoutineAddress));
    e.ADD(e.GetRegister64(4), e.MakeImmediate32(32));
    f.vector.BindRegister(0, node, 5, 0);

    // xmm1 is marked too: the argument's copy was stored; so was the computed value in xmm2;
    // the load in xmm3 was dropped to be read again; xmm6 kept its value.
    ASSERT_TRUE(argument->HasSpillSlot(0));
    ASSERT_TRUE(stored->HasSpillSlot(0));
    EXPECT_FALSE(load->HasLocation(kAnyLocation));
    EXPECT_FALSE(load->HasSpillSlot(kAnyLocation));
    EXPECT_EQ(kept->FindLocation(6, REGISTER_CLASS_VECTOR), 0);
    EXPECT_EQ(f.vector.holder[0], node);
    e.MOVUPS(M(3, 0), X(0));
    e.MOVUPS(X(1), M(4, argument->GetSpillSlot(0)));
    e.MOVUPS(M(3, 16), X(1));
    e.MOVUPS(M(3, 32), X(6));
    e.MOVUPS(X(1), M(4, stored->GetSpillSlot(0)));
    e.MOVUPS(M(3, 48), X(1));
    e.MOVUPS(X(6), M(4, 48));
    e.ADD(e.GetRegister64(4), e.MakeImmediate32(64));
    e.POP(e.GetRegister64(3));
    e.RET_NEAR();
    test::ScopedCodeBlock block;
    ASSERT_EQ(e.Finish(block.get()), kStatusOk);
    EXPECT_LE(f.slots.highWaterMark * 4, 48);

    const float in[16] = {8, 1, 0.5f, 1024, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    float out[16] = {};
    reinterpret_cast<void(__attribute__((ms_abi)) *)(const float*, float*)>(block->GetCode())(in, out);
    const float expected[16] = {3, 0, -1, 10, 8, 1, 0.5f, 1024, 10, 11, 12, 13, 20, 21, 22, 23};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[i], expected[i], 1e-6f) << i;
}

}  // namespace
}  // namespace WGFShaderCompiler
