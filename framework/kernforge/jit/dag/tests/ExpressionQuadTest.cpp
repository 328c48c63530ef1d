/*
 * Exercises single DAG nodes, scalar and packed, and the pointer lists they carry, with no block
 * or container around them. Nodes are locals wired by hand, either through Link or by setting an
 * operand's node directly. A link has two sides: the reader's operand names the producer, and the
 * producer's users list holds one entry per reading slot. Several tests set one side alone,
 * because the method under test reads just that side or is expected to restore the other. Many
 * checks depend on the order of calls inside a test, since each step starts from the state the
 * previous one left.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/kernforge/jit/dag/ConstVal.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/dag/tests/DagTestSupport.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace {

using namespace dagtest;
using WGFShaderCompilerEncoder::EListOutOfRange;

TEST(NodeList, GrowsByTenAndRemovesByMovingTheLast) {
    ExpressionQuadScalar n[12];
    NodeList list;
    EXPECT_EQ(list.Capacity(), 0u);
    // Eleven entries need two growths: capacity goes from 0 to 10, and the eleventh append takes
    // it to 20.
    for (int i = 0; i < 11; ++i) list.Append(&n[i]);
    EXPECT_EQ(list.Count(), 11u);
    EXPECT_EQ(list.Capacity(), 20u);
    // At checks against the count and not the capacity: index 11 has storage behind it but no
    // entry, so it throws.
    EXPECT_THROW(list.At(11), EListOutOfRange);
    list.RemoveAt(2);
    // The last entry, n[10], fills the hole at index 2. List order is therefore not kept, and an
    // index held across a removal may name another node afterwards.
    EXPECT_EQ(list[2], &n[10]);
    EXPECT_EQ(list.Count(), 10u);

    // Removing every entry of one node looks again at an entry moved into a freed place; the
    // one-pass form does not.
    NodeList a;
    NodeList b;
    // Traced for [n0, n1, n0, n0]: RemoveAll stays at index 0 while the entry moved in is again
    // n0, so it goes through [n0, n1, n0] and [n0, n1] to [n1], three removals. One pass steps on
    // after each removal: index 0 receives the last n0 and is not looked at again, index 2 is
    // dropped, and [n0, n1] remains.
    for (ExpressionQuad* p : {&n[0], &n[1], &n[0], &n[0]}) {
        a.Append(p);
        b.Append(p);
    }
    EXPECT_EQ(a.RemoveAll(&n[0]), 3u);
    EXPECT_EQ(a.Count(), 1u);
    b.RemoveInOnePass(&n[0]);
    EXPECT_EQ(b.Count(), 2u);  // [n0 (moved from the end), n1]
    EXPECT_TRUE(b.Contains(&n[0]));
}

// A long list grows by half its capacity from 100 entries on.
TEST(NodeList, ALongListGrowsByHalfItsCapacity) {
    ExpressionQuadScalar n;
    NodeList list;
    // Up to 100 the capacity climbs in tens. Entry 101 then adds half of 100, which gives 150, and
    // entry 151 below adds half of 150, which gives 225.
    for (int i = 0; i < 101; ++i) list.Append(&n);
    EXPECT_EQ(list.Capacity(), 150u);
    for (int i = 101; i < 151; ++i) list.Append(&n);
    EXPECT_EQ(list.Capacity(), 225u);
    EXPECT_EQ(list.Count(), 151u);
}

// The remover leaves every list exactly as RemoveAll would, entry for entry, short lists and
// long ones (indexed) alike, whatever the duplicates and the order of removals.
TEST(NodeList, TheRemoverRemovesAsRemoveAllDoes) {
    // The vector gets its full size at once, so the node addresses stored in the lists stay valid
    // for the whole test.
    std::vector<ExpressionQuadScalar> nodes(40);
    for (const uint32_t length : {12u, 64u, 300u}) {
        SCOPED_TRACE(length);
        NodeList removed, expected;
        for (uint32_t i = 0; i < length; ++i) {
            // Twelve entries picked this way are twelve different nodes (0, 7, 14, 21, 28, 36, 3
            // and so on), so many removals below name an absent node. Three hundred entries over
            // 40 nodes must repeat, which covers duplicates.
            ExpressionQuad* p = &nodes[(i * 7 + i / 5) % nodes.size()];
            removed.Append(p);
            expected.Append(p);
        }
        // One remover serves all the removals from one list and is made anew for the next length,
        // so anything it remembers about a list has to stay right while that list shrinks.
        NodeListRemover remover;
        for (uint32_t k = 0; k < nodes.size(); k += 3) {
            // k runs 0, 3, 6 up to 39, which picks nodes 0, 33, 26, 19 and so on: fourteen
            // different nodes in no simple order.
            remover.Remove(removed, &nodes[(k * 11) % nodes.size()]);
            expected.RemoveAll(&nodes[(k * 11) % nodes.size()]);
            // ASSERT and not EXPECT, because the loop after it indexes both lists up to the
            // expected count.
            ASSERT_EQ(removed.Count(), expected.Count());
            for (uint32_t i = 0; i < expected.Count(); ++i) ASSERT_EQ(removed[i], expected[i]) << "entry " << i;
        }
        remover.Remove(removed, &nodes[0]);  // one no longer there
        expected.RemoveAll(&nodes[0]);
        EXPECT_EQ(removed.Count(), expected.Count());
    }
}

TEST(ExpressionQuad, CopiesOwnTheirLists) {
    ExpressionQuadScalar users[10];
    ExpressionQuadScalar source;
    source.kind = 41;
    source.id = 3;
    source.arrayIndex = 2;
    source.operands[1].value = Identifier(4);
    // Ten entries fill the first block of list storage exactly, so the copy can be compared in
    // capacity as well as in content.
    for (auto& u : users) source.users.Append(&u);
    source.followers.Append(&users[0]);
    source.needed = 1;
    source.componentOffset = 8;

    ExpressionQuadScalar copy(source);
    ASSERT_EQ(copy.users.Count(), 10u);
    EXPECT_EQ(copy.users.Capacity(), source.users.Capacity());
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(copy.users[i], &users[i]);
    // Shrinking the copy must leave the source at ten entries; if both nodes used one array, this
    // would show it. The entries themselves still point at the same user nodes.
    copy.users.RemoveAt(0);
    EXPECT_EQ(source.users.Count(), 10u);
    EXPECT_EQ(copy.kind, 41);
    EXPECT_EQ(copy.id, 3);
    EXPECT_EQ(copy.arrayIndex, 2);
    EXPECT_EQ(copy.needed, 1);
    EXPECT_EQ(copy.componentOffset, 8);
    EXPECT_EQ(copy.operands[1].value, Identifier(4));

    // Assignment drops the target's own lists first.
    ExpressionQuadScalar target;
    // The source has no order predecessors, so this entry can disappear only if assignment
    // replaces the lists and does not merge them.
    target.orderPredecessors.Append(&users[1]);
    target = source;
    EXPECT_TRUE(target.orderPredecessors.Empty());
    EXPECT_EQ(target.followers.Count(), 1u);

    // Releasing gives up the storage too, hence capacity 0 and not just count 0. The nodes that
    // were listed are locals of this test and are not owned by the lists.
    target.ReleaseLists();
    EXPECT_EQ(target.users.Capacity(), 0u);
    EXPECT_EQ(target.followers.Capacity(), 0u);
}

TEST(ExpressionQuad, ResetKeepsVisited) {
    ExpressionQuadPacked n;
    n.kind = 40;
    n.id = 9;
    n.operandCount = 4;
    // visited is the one flag expected to survive Reset, so a walk that marks nodes with it has to
    // clear it by other means.
    n.visited = 1;
    n.done = n.needed = n.varying = 1;
    n.maskPassStamp = 3;
    n.mask = 5;
    n.SetLocation(3, 2, 1, 5);
    n.users.Append(&n);
    n.operands[2].mask = 7;
    n.Reset();
    EXPECT_EQ(n.kind, 0);
    EXPECT_EQ(n.id, -1);
    // The count goes back to 20, not to 0, so slots 0 to 19 count as in use until TrimOperandCount
    // lowers it.
    EXPECT_EQ(n.operandCount, 20);
    EXPECT_EQ(n.visited, 1);
    EXPECT_EQ(n.done + n.needed + n.varying + n.maskPassStamp + n.mask, 0);
    EXPECT_EQ(n.users.Capacity(), 0u);
    EXPECT_EQ(n.operands[2].mask, 0);
    EXPECT_EQ(n.FindFreeLocation(), 0);
    EXPECT_EQ(n.registers[1], kNoRegister);
}

// The count ends one past the highest used slot and never below 3. Slots 1, 12 and 5 give 13, with
// the unused ones in between still counted, and no used slot at all gives 3. A valid value is
// enough to make a slot used, as no nodes are set here.
TEST(ExpressionQuad, TrimOperandCount) {
    struct Case {
        std::vector<int> used;
        int32_t count;
    } cases[] = {
        {{0, 1, 2}, 3}, {{}, 3}, {{7}, 8}, {{3}, 4}, {{19}, 20}, {{1, 12, 5}, 13},
    };
    for (const Case& c : cases) {
        ExpressionQuadScalar n;
        for (int slot : c.used) n.operands[slot].value = Identifier(1);
        n.TrimOperandCount();
        EXPECT_EQ(n.operandCount, c.count);
    }
}

TEST(ExpressionQuad, UserBookkeeping) {
    ExpressionQuadScalar p, q, a, b;
    EXPECT_FALSE(p.IsSoleUser(nullptr));
    // IsSoleUser asks whether anyone other than the given node reads p, so an empty list passes
    // for a real node, while null is refused.
    EXPECT_TRUE(p.IsSoleUser(&a));
    EXPECT_FALSE(p.HasSingleUser());
    p.users.Append(&a);
    EXPECT_TRUE(p.HasSingleUser());
    p.users.Append(&a);
    EXPECT_TRUE(p.IsSoleUser(&a));
    // HasSingleUser counts entries, not distinct nodes: a node reading p in two slots fails here
    // although it is still the sole user.
    EXPECT_FALSE(p.HasSingleUser());
    p.users.Append(&b);
    EXPECT_FALSE(p.IsSoleUser(&a));

    // RemoveUser of a node that is not there changes nothing; an empty list marks done.
    p.RemoveUser(&q);
    EXPECT_EQ(p.users.Count(), 3u);
    EXPECT_EQ(p.done, 0);
    // The list is [a, a, b] at this point. Each call takes out one entry, so a has to be removed
    // twice before the list is empty and done is set.
    p.RemoveUser(&b);
    p.RemoveUser(&a);
    EXPECT_EQ(p.done, 0);
    p.RemoveUser(&a);
    EXPECT_EQ(p.done, 1);
    // q never had a user. What sets done is the list being empty after the call, not the removal
    // of an entry.
    q.RemoveUser(&a);
    EXPECT_EQ(q.done, 1);

    // A node that names one producer in two slots takes two of its user entries.
    ExpressionQuadScalar producer, other, user;
    user.kind = 41;
    Link(user, 1, producer);
    Link(user, 2, producer);
    Link(user, 3, other);
    producer.users.Append(&a);
    // Link does not touch operandCount, so it is set by hand; 4 covers the linked slots 1 to 3.
    user.operandCount = 4;
    user.DetachFromOperands();
    // The producer's users were [user, user, a]. Both entries of user go and a keeps the producer
    // alive, while other loses its only reader and is marked done.
    EXPECT_EQ(producer.users.Count(), 1u);
    EXPECT_EQ(producer.done, 0);
    EXPECT_EQ(other.done, 1);

    // SetDone(true) detaches first; SetDone(false) only clears the flag.
    ExpressionQuadScalar v, w;
    Link(w, 1, v);
    w.operandCount = 2;
    w.SetDone(false);
    EXPECT_EQ(v.users.Count(), 1u);
    // Marking w done removes it from v's users. That was v's last entry, so v becomes done in
    // turn.
    w.SetDone(true);
    EXPECT_EQ(w.done, 1);
    EXPECT_EQ(v.users.Count(), 0u);
    EXPECT_EQ(v.done, 1);
}

TEST(ExpressionQuad, RemovabilityAndRevival) {
    ExpressionQuadScalar n, succ, reader;
    succ.kind = 9;
    EXPECT_TRUE(n.CanBeRemoved());
    // A memory successor holds n back only while it is both present (kind not 0) and read by
    // someone. The steps below take away one condition at a time.
    n.memorySuccessors.Append(&succ);
    succ.users.Append(&reader);
    EXPECT_FALSE(n.CanBeRemoved());
    succ.kind = 0;  // a removed successor does not count, even with users
    EXPECT_TRUE(n.CanBeRemoved());
    succ.kind = 9;
    succ.users.Release();
    EXPECT_TRUE(n.CanBeRemoved());
    n.users.Append(&reader);
    EXPECT_FALSE(n.CanBeRemoved());

    // Revive: a store only clears done; an indexed load also brings its base back.
    ExpressionQuadScalar store, load, base;
    store.kind = 9;
    store.done = 1;
    Link(store, 1, base);
    // Link entered store among base's users. Clearing the list shows that Revive on a store does
    // not put the entry back.
    base.users.Release();
    store.Revive();
    EXPECT_EQ(store.done, 0);
    EXPECT_TRUE(base.users.Empty());
    load.kind = 12;
    load.done = 1;
    // Only the operand side is set, with no entry in base's users, which is the state a detached
    // load is in.
    load.operands[1].node = &base;
    base.done = 1;
    load.Revive();
    // The second call must not add a second user entry, or base would need two removals before it
    // could become done.
    load.Revive();
    EXPECT_EQ(base.users.Count(), 1u);
    EXPECT_EQ(base.done, 0);
}

TEST(ExpressionQuad, RegisterTests) {
    // Builds the address node an access refers to. The register tests go from the access through
    // operand 1 to this node and read the register key in its own operand 1.
    auto address = [](uint32_t type, int32_t kind = 7) {
        auto a = std::make_unique<ExpressionQuadScalar>();
        a->kind = kind;
        a->operands[1].value = RegisterKey(type, 2);
        return a;
    };
    auto output = address(OPERAND_TYPE_OUTPUT);
    auto input = address(OPERAND_TYPE_INPUT);
    auto patch = address(OPERAND_TYPE_INPUT_PATCH_CONSTANT);
    auto cbAddress = address(OPERAND_TYPE_CONSTANT_BUFFER, 8);
    auto cbRegister = address(OPERAND_TYPE_CONSTANT_BUFFER, 7);
    // An output register counts only through kind 7, so this one matches none of the three tests,
    // whereas a constant buffer is accepted through both kind 7 and kind 8.
    auto outputBuffer = address(OPERAND_TYPE_OUTPUT, 8);

    ExpressionQuadScalar n;
    n.kind = 9;
    struct Case {
        const ExpressionQuadScalar* base;
        bool output, input, buffer;
    } cases[] = {
        {output.get(), true, false, false},     {input.get(), false, true, false},
        {patch.get(), false, true, false},      {cbAddress.get(), false, false, true},
        {cbRegister.get(), false, false, true}, {outputBuffer.get(), false, false, false},
        {nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        n.operands[1].node = const_cast<ExpressionQuadScalar*>(c.base);
        EXPECT_EQ(n.TargetsOutputRegister(), c.output);
        EXPECT_EQ(n.AddressesInputRegister(), c.input);
        EXPECT_EQ(n.AddressesConstantBuffer(), c.buffer);
    }

    ExpressionQuadScalar toOutput, toTemp, value;
    toOutput.kind = 9;
    toOutput.operands[1].node = output.get();
    toTemp.kind = 9;
    value.followers.Append(&toOutput);
    value.followers.Append(&toTemp);
    // toOutput is listed twice and counted twice: CountOutputStores counts follower entries, not
    // distinct stores. toTemp has no address node and is not counted.
    value.followers.Append(&toOutput);
    EXPECT_EQ(value.CountOutputStores(), 2u);
    EXPECT_EQ(value.GetAuxiliary(), 0u);
    EXPECT_FALSE(value.HasAuxiliary());
}

TEST(ExpressionQuad, PlainAccesses) {
    ExpressionQuadScalar index, cb, addressWithIndex, plainBase;
    cb.kind = 8;
    addressWithIndex.kind = 7;
    addressWithIndex.operands[2].node = &index;
    plainBase.kind = 7;
    // A node in operand 2 leaves kinds 4 and 9 plain but not kinds 7 and 12. For 12 to 14 the base
    // matters as well: a base of kind 8, or one of kind 7 with an index of its own, makes the
    // access not plain.
    struct Case {
        int32_t kind;
        ExpressionQuad* op1;
        ExpressionQuad* op2;
        bool load, store;
    } cases[] = {
        {4, nullptr, &index, true, false},     {6, nullptr, nullptr, true, false},
        {7, nullptr, nullptr, true, false},    {7, nullptr, &index, false, false},
        {12, nullptr, nullptr, true, false},   {12, &cb, nullptr, false, false},
        {13, &plainBase, nullptr, true, false}, {14, &addressWithIndex, nullptr, false, false},
        {12, nullptr, &index, false, false},   {9, nullptr, &index, false, true},
        {16, nullptr, nullptr, false, true},   {17, nullptr, &index, false, false},
        {40, nullptr, nullptr, false, false},
    };
    for (const Case& c : cases) {
        ExpressionQuadScalar n;
        n.kind = c.kind;
        n.operands[1].node = c.op1;
        n.operands[2].node = c.op2;
        EXPECT_EQ(n.IsPlainLoad(), c.load) << c.kind;
        EXPECT_EQ(n.IsPlainStore(), c.store) << c.kind;
    }

    ExpressionQuadScalar load;
    load.kind = 4;
    EXPECT_FALSE(load.IsImmediateLoad());
    load.operands[1].value = Immediate(7);
    EXPECT_TRUE(load.IsImmediateLoad());
    // The immediate is still in operand 1, so the kind alone decides here.
    load.kind = 12;
    EXPECT_FALSE(load.IsImmediateLoad());
}

TEST(ExpressionQuad, Readiness) {
    // A store waits for its memory predecessors and for its address and index values in
    // general registers.
    ExpressionQuadPacked store, earlier, address, index;
    store.kind = 16;
    store.mask = 4;  // selector 3 (z)
    store.memoryPredecessors.Append(&earlier);
    EXPECT_FALSE(store.IsReady());
    // Setting done is enough to release the store; the predecessor stays in the list.
    earlier.done = 1;
    EXPECT_TRUE(store.IsReady());
    store.operands[1].node = &address;
    EXPECT_FALSE(store.IsReady());
    // The arguments are register, register class (1 general, 2 vector), location number and
    // component selector. An address is wanted in x whatever component the store writes.
    address.SetLocation(3, 1, 2, 1);  // a general register holding component x
    EXPECT_TRUE(store.IsReady());
    store.operands[2].node = &index;
    index.SetLocation(5, 1, 0, 1);
    EXPECT_FALSE(store.IsReady());   // holds x, the store needs z
    index.SetLocation(6, 1, 1, 3);
    EXPECT_TRUE(store.IsReady());
    // This overwrites location 1 only. Location 0 still has x in a general register and location 1
    // now has z in a vector register, so no single location meets both conditions.
    index.SetLocation(5, 2, 1, 3);   // a vector register is no general one
    EXPECT_FALSE(store.IsReady());

    ExpressionQuadScalar scalarStore, scalarAddress;
    scalarStore.kind = 9;
    scalarStore.operands[1].node = &scalarAddress;
    EXPECT_FALSE(scalarStore.IsReady());
    // The component is 0 here and the store is ready all the same: the scalar form asks only for a
    // general register.
    scalarAddress.SetLocation(2, 1, 1, 0);
    EXPECT_TRUE(scalarStore.IsReady());
}

TEST(ExpressionQuadScalar, Locations) {
    ExpressionQuadScalar n;
    // As an argument, -1 stands for any location; as a result it means none was found.
    EXPECT_EQ(n.FindGeneralLocation(1), -1);
    EXPECT_EQ(n.FindVectorLocation(-1), -1);
    EXPECT_EQ(n.GetSpillSlot(-1), -1);
    EXPECT_FALSE(n.HasLocation(-1));
    EXPECT_FALSE(n.HasSpillSlot(-1));

    n.SetLocation(3, 2, 1, 0);
    EXPECT_EQ(n.FindVectorLocation(-1), 1);
    EXPECT_EQ(n.FindVectorLocation(0), -1);
    EXPECT_EQ(n.FindVectorLocation(1), 1);
    // The argument is the location to leave out. The only vector register is in location 1, so
    // leaving out 0 still finds it, leaving out 1 does not, and -1 leaves out nothing.
    EXPECT_TRUE(n.HasOtherVectorLocation(0));
    EXPECT_FALSE(n.HasOtherVectorLocation(1));
    EXPECT_TRUE(n.HasOtherVectorLocation(-1));
    EXPECT_TRUE(n.HasLocation(-1));
    EXPECT_FALSE(n.HasLocation(0));
    EXPECT_EQ(n.FindLocation(3, 2), 1);
    EXPECT_EQ(n.FindLocation(3, 1), -1);
    EXPECT_EQ(n.GetLocationRegister(1), 3);
    EXPECT_EQ(n.GetLocationClass(1), 2);
    n.SetLocation(7, 1, 0, 4);
    EXPECT_EQ(n.FindGeneralLocation(3), 0);  // the component is not looked at

    n.SetSpillSlot(16, 1);
    EXPECT_EQ(n.GetSpillSlot(-1), 16);
    // With slots in both locations, a query for any location answers with the lower one, so 32 in
    // location 0 hides 16 in location 1.
    n.SetSpillSlot(32, 0);
    EXPECT_EQ(n.GetSpillSlot(-1), 32);
    EXPECT_FALSE(n.ReleaseSpillSlot(48));
    EXPECT_EQ(n.GetSpillSlot(0), 32);
    // Slots are released by their value. Once 32 is gone from location 0, the 16 in location 1 is
    // found again.
    EXPECT_TRUE(n.ReleaseSpillSlot(32));
    EXPECT_EQ(n.GetSpillSlot(-1), 16);
    EXPECT_TRUE(n.HasSpillSlot(1));
    EXPECT_FALSE(n.HasSpillSlot(0));
}

TEST(ExpressionQuadPacked, Locations) {
    ExpressionQuadPacked n;
    EXPECT_EQ(n.MoveLocation(0), -1);
    n.SetLocation(4, 2, 2, 5);
    n.SetSpillSlot(64, 2);
    // The content of location 2 goes to the first free location, 0. Register, component and spill
    // slot move together and location 2 is left empty. A location that holds nothing gives -1, as
    // the first check shows.
    EXPECT_EQ(n.MoveLocation(2), 0);
    EXPECT_EQ(n.GetLocationRegister(0), 4);
    EXPECT_EQ(n.GetLocationComponent(0), 5);
    EXPECT_EQ(n.GetSpillSlot(0), 64);
    EXPECT_EQ(n.FindFreeLocation(), 1);
    EXPECT_EQ(n.GetLocationClass(2), 0);

    n.SetLocation(9, 1, 3, 2);
    // Component 5 asks for a general register with whatever component it holds, so it finds the
    // one holding 2; a definite selector has to match exactly.
    EXPECT_EQ(n.FindGeneralLocation(5), 3);
    EXPECT_EQ(n.FindGeneralLocation(2), 3);
    EXPECT_EQ(n.FindGeneralLocation(1), -1);
    EXPECT_TRUE(n.HasOtherVectorLocation(3));
    EXPECT_FALSE(n.HasOtherVectorLocation(0));

    // Spill slot of any location: the first of 0-3, else location 4's.
    ExpressionQuadPacked s;
    s.SetSpillSlot(80, 4);
    EXPECT_EQ(s.GetSpillSlot(-1), 80);
    s.SetSpillSlot(96, 3);
    EXPECT_EQ(s.GetSpillSlot(-1), 96);

    // Every location in use: nothing moves.
    ExpressionQuadPacked full;
    // Five locations, 0 to 4, are all there are, so after this loop a move has no place to go and
    // must leave the source as it was.
    for (int32_t i = 0; i < 5; ++i) full.SetLocation(static_cast<uint8_t>(i), 2, i, 5);
    EXPECT_EQ(full.FindFreeLocation(), -1);
    EXPECT_EQ(full.MoveLocation(1), -1);
    EXPECT_EQ(full.GetLocationRegister(1), 1);

    ExpressionQuadPacked m;
    for (uint8_t mask : {1, 2, 4, 8}) {
        m.SetMask(mask);
        EXPECT_TRUE(m.HasSingleComponentMask());
    }
    for (uint8_t mask : {0, 3, 15}) {
        m.SetMask(mask);
        EXPECT_FALSE(m.HasSingleComponentMask());
    }
}

TEST(ExpressionQuad, ComponentOfAccesses) {
    ExpressionQuadScalar s;
    s.kind = 4;
    s.operands[1].value = Immediate(7);
    EXPECT_EQ(s.GetComponent(), 255u);
    s.operands[1].value = TempComponent(13);
    // Flat numbers count four components per temp: 13 is 3 * 4 + 1, component 1 of temp 3. The 255
    // above means that the access has no component.
    EXPECT_EQ(s.GetComponent(), 1u);
    s.kind = 16;
    s.componentOffset = 8;
    // Kind 16 takes its component from the byte offset: 8 / 4 = 2.
    EXPECT_EQ(s.GetComponent(), 2u);
    s.kind = 40;
    EXPECT_EQ(s.GetComponent(), 255u);

    // Scalar indexed accesses fold their component into operand 1.
    ExpressionQuadScalar indexed;
    indexed.kind = 12;
    indexed.operands[1].value.lanes[0] = 20;
    indexed.componentOffset = 12;
    // The byte offset 12 is three components, so 20 becomes 23. The offset is then set to 255,
    // which keeps a second call from adding it again.
    indexed.FoldComponentOffset();
    EXPECT_EQ(indexed.operands[1].value.lanes[0], 23u);
    EXPECT_EQ(indexed.componentOffset, 255);
    indexed.FoldComponentOffset();
    EXPECT_EQ(indexed.operands[1].value.lanes[0], 23u);

    ExpressionQuadPacked p, index, shift;
    p.kind = 9;
    p.operands[1].value = TempComponent(14);
    EXPECT_EQ(p.GetComponent(), 2u);
    p.kind = 12;
    EXPECT_EQ(p.GetComponent(), 255u);
    p.operands[2].node = &index;
    index.kind = 71;
    index.operands[2].value = Immediate(7);
    // The component comes from the index node: the immediate 7 in its operand 2 leaves 3 when
    // divided by 4. With an index of kind 65 the answer is 0.
    EXPECT_EQ(p.GetComponent(), 3u);
    shift.kind = 65;
    p.operands[2].node = &shift;
    EXPECT_EQ(p.GetComponent(), 0u);
}

TEST(ExpressionQuad, OperandImmediatesAndMasks) {
    ExpressionQuadScalar s;
    s.operands[2].value = Immediate(5);
    EXPECT_EQ(s.GetOperandImmediate(2), 5u);
    s.operands[2].value.SetDouble(9);
    // Doubles and identifiers read as 0, so a caller cannot tell them from an immediate that
    // really is 0.
    EXPECT_EQ(s.GetOperandImmediate(2), 0u);
    s.operands[2].value = Identifier(3);
    EXPECT_EQ(s.GetOperandImmediate(2), 0u);
    s.SetMask(15);
    s.SetOperandMask(1, 15);
    EXPECT_EQ(s.GetMask(), 0);
    EXPECT_EQ(s.GetOperandMask(1), 0);

    ExpressionQuadPacked p;
    const uint32_t four[4] = {10, 20, 30, 40};
    // The flag says whether the lanes differ. When it is true the node's mask picks the lane, so
    // mask 4 reads 30; when it is false, as further down, lane 0 answers for any mask.
    p.operands[1].value.SetIntegerLanes(four, true);
    for (auto [mask, value] : {std::pair<uint8_t, uint32_t>{1, 10}, {2, 20}, {4, 30}, {8, 40}}) {
        p.SetMask(mask);
        EXPECT_EQ(p.GetOperandImmediate(1), value);
    }
    p.operands[1].value.SetIntegerLanes(four, false);
    p.SetMask(8);
    EXPECT_EQ(p.GetOperandImmediate(1), 10u);
    p.SetOperandMask(3, 6);
    EXPECT_EQ(p.GetOperandMask(3), 6);
    EXPECT_EQ(p.GetOperandImmediate(5), 0u);
}

TEST(ExpressionQuad, BecomingImmediates) {
    const uint32_t words[4] = {0x11, 0x22, 0x33, 0x44};
    // Kinds that are full results of two-result operations, and types without a load kind,
    // change nothing.
    for (auto [kind, type] : {std::pair<int32_t, int32_t>{83, 2}, {89, 1}, {40, 4}, {40, 0}}) {
        // The first two pairs are refused because of the kind and the last two because of the
        // type, so neither kind nor operand may change.
        ExpressionQuadScalar n;
        n.kind = kind;
        n.operands[1].value = Identifier(2);
        n.BecomeImmediate(words, type);
        EXPECT_EQ(n.kind, kind);
        EXPECT_EQ(n.operands[1].value, Identifier(2));
    }

    ExpressionQuadScalar producer, a, b, user, other;
    producer.kind = 82;
    Link(producer, 1, a);
    Link(producer, 2, b);
    producer.operands[1].value = Identifier(8);
    // Lane 2 is marked so that the check below can see that a double writes just its two words.
    producer.operands[1].value.lanes[2] = 5;
    producer.operands[2].value.kind = LITERAL_INTEGER;
    producer.followers.Append(&other);
    producer.memoryPredecessors.Append(&other);
    Link(user, 1, producer);
    // The type picks the load kind: float gives 4, double 5 and integer 6. Operand nodes and
    // ordering lists go, since a constant depends on nothing, but the users stay because they
    // still read the result.
    producer.BecomeImmediate(words, LITERAL_DOUBLE);
    EXPECT_EQ(producer.kind, 5);
    EXPECT_TRUE(producer.IsImmediateLoad());
    EXPECT_EQ(producer.operands[1].value.lanes[0], 0x11u);
    EXPECT_EQ(producer.operands[1].value.lanes[1], 0x22u);
    EXPECT_EQ(producer.operands[1].value.lanes[2], 5u);  // the rest is left as it was
    EXPECT_EQ(producer.operands[2].value.kind, 0);
    EXPECT_EQ(producer.operands[1].node, nullptr);
    EXPECT_EQ(producer.operands[2].node, nullptr);
    EXPECT_TRUE(producer.followers.Empty());
    EXPECT_TRUE(producer.memoryPredecessors.Empty());
    EXPECT_EQ(producer.users.Count(), 1u);
    // An immediate load does not change again.
    const uint32_t others[4] = {1, 2, 3, 4};
    producer.BecomeImmediate(others, LITERAL_INTEGER);
    EXPECT_EQ(producer.kind, 5);

    // Scalar: the operand keeps or loses its node.
    ExpressionQuadScalar load, reader;
    load.kind = 82;
    Link(reader, 1, load);
    // The call also turns the producer into an immediate load, so other readers of that producer
    // see the constant too.
    reader.SetOperandImmediate(1, others, LITERAL_INTEGER, true);
    EXPECT_EQ(reader.operands[1].node, &load);
    EXPECT_EQ(load.kind, 6);
    reader.SetOperandImmediate(1, words, LITERAL_FLOAT, false);
    EXPECT_EQ(reader.operands[1].node, nullptr);
    EXPECT_TRUE(reader.operands[1].value.IsValid());
    EXPECT_EQ(reader.operands[1].value.kind, LITERAL_FLOAT);
    EXPECT_EQ(reader.operands[1].value.lanes[0], 0x11u);
}

TEST(ExpressionQuadPacked, OperandImmediateFollowsTheProducersComponents) {
    const uint32_t values[4] = {1, 2, 3, 4};
    for (int32_t type : {LITERAL_FLOAT, LITERAL_INTEGER}) {
        ExpressionQuadPacked producer, user;
        producer.kind = 40;
        // Mask 4 selects the third component, so the user's operand gets 3 in all four lanes,
        // while the producer keeps the full set 1, 2, 3, 4.
        producer.mask = 4;
        user.kind = 41;
        Link(user, 1, producer);
        user.SetOperandImmediate(1, values, type, false);
        EXPECT_EQ(user.operands[1].node, nullptr);
        EXPECT_EQ(user.operands[1].value.distinct, 1);
        for (uint32_t lane : user.operands[1].value.lanes) EXPECT_EQ(lane, 3u);
        EXPECT_EQ(producer.kind, type == LITERAL_FLOAT ? 4 : 6);
        EXPECT_EQ(producer.operands[1].value.distinct, 1);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(producer.operands[1].value.lanes[i], i + 1);
    }

    // Equal lane0 and lane3 mean that one value was picked and repeated. In the first row mask 2
    // picks the second value, 2; in the second, mask 3 names two components, so the values stay 1
    // to 4. The last two rows carry an operand mask of 1 that must be ignored.
    struct Case {
        int32_t kind;
        int index;
        uint8_t nodeMask, operandMask, dotMask;
        uint32_t lane0, lane3;
    } cases[] = {
        {41, 2, 0, 2, 0, 2, 2},   // no producer: the operand's own mask
        {41, 2, 0, 3, 0, 1, 4},   // several components: all four values
        {41, 0, 8, 0, 0, 4, 4},   // operand 0: the node's own mask
        {36, 1, 0, 1, 2, 2, 2},   // dot product: operand 3's count mask
        {119, 1, 4, 1, 0, 3, 3},  // condition test: the node's mask
    };
    for (const Case& c : cases) {
        ExpressionQuadPacked n;
        n.kind = c.kind;
        n.mask = c.nodeMask;
        n.operands[c.index].mask = c.operandMask;
        n.operands[3].value.lanes[0] = c.dotMask;
        n.SetOperandImmediate(c.index, values, LITERAL_INTEGER, false);
        EXPECT_EQ(n.operands[c.index].value.lanes[0], c.lane0) << c.kind;
        EXPECT_EQ(n.operands[c.index].value.lanes[3], c.lane3) << c.kind;
    }
}

TEST(ExpressionQuad, ConstantsThroughNodes) {
    // FoldOperandImmediate: the producer's immediate becomes the operand's.
    ExpressionQuadPacked load, user;
    load.kind = 6;
    load.mask = 15;
    const uint32_t values[4] = {5, 6, 7, 8};
    load.operands[1].value.SetIntegerLanes(values, true);
    user.kind = 82;
    Link(user, 2, load, 15);
    user.FoldOperandImmediate(2);
    EXPECT_EQ(user.operands[2].node, nullptr);
    EXPECT_TRUE(user.operands[2].value.IsValid());
    EXPECT_EQ(user.operands[2].value.lanes[3], 8u);

    ExpressionQuadScalar sLoad, sUser;
    sLoad.kind = 4;
    sLoad.operands[1].value = Immediate(0x3F800000, LITERAL_FLOAT);
    Link(sUser, 1, sLoad);
    sUser.FoldOperandImmediate(1);
    // The type has to travel with the bits: 0x3F800000 is 1.0 only when read as a float.
    EXPECT_EQ(sUser.operands[1].value.kind, LITERAL_FLOAT);
    EXPECT_EQ(sUser.operands[1].value.lanes[0], 0x3F800000u);
    EXPECT_EQ(sUser.operands[1].node, nullptr);

    // BecomeConstant takes element 0 (Scalar) or the four lanes (Packed).
    auto scalarConstant = sUser.CreateConstVal();
    EXPECT_EQ(scalarConstant->GetLaneCount(), 1u);
    scalarConstant->ElementDoubleRef(0) = 0.5;
    ExpressionQuadScalar d;
    d.kind = 157;
    d.BecomeConstant(*scalarConstant, LITERAL_DOUBLE);
    EXPECT_EQ(d.kind, 5);
    // The double is compared by its bit pattern, which for 0.5 is 0x3FE0000000000000.
    EXPECT_EQ(d.operands[1].value.GetDouble(), 0x3FE0000000000000ull);

    auto packedConstant = user.CreateConstVal();
    EXPECT_EQ(packedConstant->GetLaneCount(), 4u);
    // A new constant holds a fill pattern in every lane, not zero, so a lane must be written
    // before its value means anything.
    EXPECT_TRUE(packedConstant->AllEqualUInt(0x0F00DBAD));
    packedConstant->SetAllUInt(3);
    ExpressionQuadPacked q;
    q.kind = 41;
    q.BecomeConstant(*packedConstant, LITERAL_FLOAT);
    EXPECT_EQ(q.kind, 4);
    // The lanes are copied as raw bits: the integer 3 stays 3 under the float type and is not
    // converted to 3.0.
    EXPECT_EQ(q.operands[1].value.lanes[2], 3u);
}

TEST(ExpressionQuad, ReplaceWith) {
    // Retired for a literal: users keep the record and lose the producer, no list grows.
    ExpressionQuadScalar n, u1, u2;
    n.kind = 41;
    Link(u1, 1, n);
    Link(u1, 2, n);
    Link(u2, 3, n);
    n.ReplaceWith(nullptr, Immediate(4));
    EXPECT_EQ(n.kind, 0);
    for (int slot : {1, 2}) {
        EXPECT_EQ(u1.operands[slot].node, nullptr);
        EXPECT_EQ(u1.operands[slot].value, Immediate(4));
    }
    EXPECT_EQ(u2.operands[3].value, Immediate(4));
    // The three entries are u1 twice and u2 once. They are left behind on the retired node, so its
    // users list no longer says who reads it.
    EXPECT_EQ(n.users.Count(), 3u);  // the node's own lists stay

    // Retired for another node: users move over once per slot, memory successors follow.
    ExpressionQuadScalar old, replacement, reader, succ, existing;
    old.kind = 3;
    // replacement starts with one user, old. That entry goes and reader comes in once for each of
    // its two slots, which makes the count of 2 below.
    replacement.users.Append(&old);  // old read replacement and leaves its users
    Link(reader, 1, old);
    Link(reader, 2, old);
    old.memorySuccessors.Append(&succ);
    succ.memoryPredecessors.Append(&old);
    succ.memoryPredecessors.Append(&existing);
    old.ReplaceWith(&replacement, Identifier(77));
    EXPECT_EQ(reader.operands[1].node, &replacement);
    EXPECT_EQ(reader.operands[2].value, Identifier(77));
    EXPECT_EQ(replacement.users.Count(), 2u);
    EXPECT_FALSE(replacement.users.Contains(&old));
    ASSERT_EQ(succ.memoryPredecessors.Count(), 2u);
    EXPECT_TRUE(succ.memoryPredecessors.Contains(&replacement));
    EXPECT_FALSE(succ.memoryPredecessors.Contains(&old));
    // A node already among the predecessors is not added twice.
    ExpressionQuadScalar old2;
    old2.memorySuccessors.Append(&succ);
    succ.memoryPredecessors.Append(&old2);
    old2.ReplaceWith(&replacement, Identifier(1));
    // The list held existing, replacement and old2. old2 leaves and replacement is already there,
    // so two entries remain.
    EXPECT_EQ(succ.memoryPredecessors.Count(), 2u);
}

}  // namespace
