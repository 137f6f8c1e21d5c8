/*
 * Tests PtrList, a growable array of void pointers, and the Mem helpers that allocate or exit.
 * Elements are integers cast to pointers, so the list only stores them and the tests compare
 * numbers. The tests check how ListCreate raises its arguments, when the array grows, inserts,
 * refusal at kListMaxItems, deletes that close the gap, range checks in ListGet, and the free
 * callback run on destroy. PtrListPtr is used as an owner that destroys its list at the end of its
 * scope. The death test needs the AddressSanitizer option below, so that an allocation too large
 * to satisfy returns null.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "util/ptrlist.h"

// Under AddressSanitizer a refused allocation must come back as null, as it
// does from the plain C library, so that the exhaustion path can be seen.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

// Turns a number into an opaque element; 0 gives a null element, which the list accepts.
void* Tag(intptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Reads the list back in index order through the public calls, so a comparison also exercises
// ListCount and ListGet.
std::vector<intptr_t> Contents(const PtrList* list) {
    std::vector<intptr_t> out;
    for (int i = 0; i < ListCount(list); ++i)
        out.push_back(reinterpret_cast<intptr_t>(ListGet(list, i)));
    return out;
}

// A capacity below 2 is raised to 2 and a step below 1 is raised to 1, including negative inputs;
// larger values are kept as given.
TEST(PtrList, CreateRaisesCapacityAndStep) {
    struct Case {
        int capacity, step;
        int wantCapacity, wantStep;
    };
    const Case cases[] = {{0, 0, 2, 1}, {-5, -1, 2, 1}, {1, 1, 2, 1}, {10, 5, 10, 5}};
    for (const Case& c : cases) {
        PtrListPtr list(ListCreate(c.capacity, c.step, nullptr, nullptr, nullptr));
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(list->capacity, c.wantCapacity);
        EXPECT_EQ(list->growthStep, c.wantStep);
    }
}

// The array grows by the step as soon as count reaches capacity, so count < capacity holds after
// every insert. With capacity 10 and step 5, the 10th insert brings count to 10 and capacity to
// 15, and the 15th brings it to 20. With capacity 3 and step 100, the 3rd insert jumps to 103.
TEST(PtrList, GrowsByTheStepBeforeTheArrayFills) {
    struct Case {
        int capacity, step;
        std::vector<int> capacityAfter; // capacity after the 1st, 2nd, ... insert
    };
    const Case cases[] = {
        {0, 0, {2, 3, 4, 5}},
        {10, 5, {10, 10, 10, 10, 10, 10, 10, 10, 10, 15, 15, 15, 15, 15, 20, 20}},
        {3, 100, {3, 3, 103, 103}},
    };
    for (const Case& c : cases) {
        PtrListPtr list(ListCreate(c.capacity, c.step, nullptr, nullptr, nullptr));
        for (size_t i = 0; i < c.capacityAfter.size(); ++i) {
            ASSERT_EQ(ListAppend(list.get(), Tag(static_cast<intptr_t>(i))), static_cast<int>(i));
            EXPECT_EQ(list->capacity, c.capacityAfter[i]) << "after insert " << i + 1;
            EXPECT_LT(list->count, list->capacity); // a slot is always spare
        }
        for (size_t i = 0; i < c.capacityAfter.size(); ++i)
            EXPECT_EQ(ListGet(list.get(), static_cast<int>(i)), Tag(static_cast<intptr_t>(i)));
    }
}

// Valid insert indexes run from 0 to count inclusive; anything outside returns -1 and leaves the
// list unchanged.
TEST(PtrList, InsertPositions) {
    PtrListPtr list(ListCreate(2, 1, nullptr, nullptr, nullptr));
    EXPECT_EQ(ListInsert(list.get(), 0, Tag(2)), 0);
    EXPECT_EQ(ListInsert(list.get(), 1, Tag(4)), 1);  // index == count appends
    EXPECT_EQ(ListInsert(list.get(), 1, Tag(3)), 1);  // middle
    EXPECT_EQ(ListInsert(list.get(), 0, Tag(1)), 0);  // front
    EXPECT_EQ(ListInsert(list.get(), 5, Tag(9)), -1); // count + 1
    EXPECT_EQ(ListInsert(list.get(), -1, Tag(9)), -1);
    EXPECT_EQ(ListAppend(list.get(), nullptr), 4); // null is a legal element
    EXPECT_EQ(Contents(list.get()), (std::vector<intptr_t>{1, 2, 3, 4, 0}));
}

// Both insert paths refuse and leave the capacity alone. count is set back to 0 before the list is
// destroyed, so destroy does not walk kListMaxItems elements through a two-entry array.
TEST(PtrList, InsertRefusedAtTheItemLimit) {
    PtrListPtr list(ListCreate(2, 1, nullptr, nullptr, nullptr));
    // Reaching the limit for real would take gigabytes; pretend the list is full.
    list->count = kListMaxItems;
    EXPECT_EQ(ListAppend(list.get(), Tag(1)), -1);
    EXPECT_EQ(ListInsert(list.get(), 0, Tag(1)), -1);
    EXPECT_EQ(list->capacity, 2);
    list->count = 0;
}

// Deleting returns 1 and shifts the later elements down by one; an index outside 0..count-1
// returns 0 and changes nothing. Capacity never drops after a delete, and deleting from an empty
// list returns 0.
TEST(PtrList, DeleteClosesTheGapAndNeverShrinks) {
    struct Case {
        int index;
        int result;
        std::vector<intptr_t> want;
    };
    const Case cases[] = {
        {0, 1, {2, 3, 4}},    {3, 1, {1, 2, 3}},     {1, 1, {1, 3, 4}},
        {4, 0, {1, 2, 3, 4}}, {-1, 0, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        PtrListPtr list(ListCreate(2, 1, nullptr, nullptr, nullptr));
        for (intptr_t v = 1; v <= 4; ++v) ListAppend(list.get(), Tag(v));
        int capacity = list->capacity;
        EXPECT_EQ(ListDelete(list.get(), c.index), c.result) << "index " << c.index;
        EXPECT_EQ(Contents(list.get()), c.want);
        EXPECT_EQ(list->capacity, capacity);
    }
    PtrListPtr empty(ListCreate(0, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(ListDelete(empty.get(), 0), 0);
}

// Only indexes below count are readable, even though capacity is larger; a null list reads as
// empty.
TEST(PtrList, GetOutsideTheElementsIsNull) {
    PtrListPtr list(ListCreate(4, 1, nullptr, nullptr, nullptr));
    for (int index : {-1, 0, 1, 100}) EXPECT_EQ(ListGet(list.get(), index), nullptr);
    ListAppend(list.get(), Tag(7));
    EXPECT_EQ(ListGet(list.get(), 0), Tag(7));
    for (int index : {-1, 1, 3}) EXPECT_EQ(ListGet(list.get(), index), nullptr);
    EXPECT_EQ(ListGet(nullptr, 0), nullptr);
    EXPECT_EQ(ListCount(nullptr), 0);
}

// Global so that the plain function callback can record each element it is given, in call order.
std::vector<intptr_t> gFreed;

void RecordFree(void* element) {
    gFreed.push_back(reinterpret_cast<intptr_t>(element));
}

// Destroy passes each remaining element to the callback in index order, null included. The element
// removed by ListDelete is not passed. The second block shows PtrListPtr running the same callback
// when it leaves scope, and ListDestroy accepts null.
TEST(PtrList, DestroyReleasesElementsInOrder) {
    gFreed.clear();
    PtrList* list = ListCreate(2, 1, RecordFree, nullptr, nullptr);
    for (intptr_t v : {5, 0, 9}) ListAppend(list, Tag(v));
    ListDelete(list, 0); // removed elements are the caller's
    ListDestroy(list);
    EXPECT_EQ(gFreed, (std::vector<intptr_t>{0, 9}));

    gFreed.clear();
    {
        PtrListPtr held(ListCreate(2, 1, RecordFree, nullptr, nullptr));
        ListAppend(held.get(), Tag(3));
    }
    EXPECT_EQ(gFreed, (std::vector<intptr_t>{3}));
    ListDestroy(nullptr);
}

// Without a callback, destroy frees only the list, so the string stays valid and the caller frees
// it.
TEST(PtrList, DestroyWithoutCallbackLeavesElements) {
    char* text = MemStrDup("still mine");
    PtrList* list = ListCreate(2, 1, nullptr, nullptr, nullptr);
    ListAppend(list, text);
    ListDestroy(list);
    EXPECT_STREQ(text, "still mine");
    std::free(text);
}

// MemAlloc(0) still returns a non-null block, and MemStrDup(nullptr) returns an empty string. Both
// results are released with std::free.
TEST(Mem, AllocAndDuplicate) {
    void* none = MemAlloc(0);
    EXPECT_NE(none, nullptr);
    std::free(none);
    char* copy = MemStrDup("abc");
    EXPECT_STREQ(copy, "abc");
    std::free(copy);
    char* empty = MemStrDup(nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);
}

// An allocation of SIZE_MAX / 2 cannot be satisfied. MemAlloc then ends the process with exit code
// 1 and writes "ERM" to stderr instead of returning null.
TEST(MemDeathTest, ExhaustionEndsTheProcessWithErm) {
    EXPECT_EXIT(
        {
            void* block = MemAlloc(SIZE_MAX / 2);
            std::free(block);
        },
        testing::ExitedWithCode(1), "ERM");
}

} // namespace
