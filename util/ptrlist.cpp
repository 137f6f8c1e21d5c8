/*
 * Provides allocation calls that end the process instead of returning null, and a growable array
 * of void pointers built on them. ListCreate sets the array up, ListInsert, ListAppend and
 * ListDelete shift pointers in place, and ListDestroy hands each remaining element to freeElement
 * before freeing the array and the list.
 */
#include "util/ptrlist.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Writes a short marker to stderr and ends with status 1; _exit skips atexit handlers and stdio
// flushing, which might allocate.
[[noreturn]] void OutOfMemory() {
    // Nothing may allocate here: write straight to the descriptor.
    ssize_t ignored = write(STDERR_FILENO, "ERM", 3);
    (void)ignored;
    _exit(1);
}

// Moves the array to a block of slots pointers, clamped to kListMaxItems and never below count so
// no element is lost; the old block is freed only after the copy.
void ListGrow(PtrList* list, int64_t slots) {
    if (slots > kListMaxItems) slots = kListMaxItems;
    if (slots < list->count) slots = list->count;
    void** items = static_cast<void**>(MemAlloc(static_cast<size_t>(slots) * sizeof(void*)));
    if (list->items != nullptr) {
        if (list->count > 0)
            std::memcpy(items, list->items, static_cast<size_t>(list->count) * sizeof(void*));
        std::free(list->items);
    }
    list->items = items;
    list->capacity = static_cast<int32_t>(slots);
}

} // namespace

void* MemAlloc(size_t bytes) {
    // malloc(0) may legally answer null; that must not read as exhaustion.
    void* block = std::malloc(bytes != 0 ? bytes : 1);
    if (block == nullptr) OutOfMemory();
    return block;
}

char* MemStrDup(const char* text) {
    // A null text still yields a fresh empty string that the caller can free.
    if (text == nullptr) text = "";
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemAlloc(size));
    std::memcpy(copy, text, size);
    return copy;
}

PtrList* ListCreate(int initialCapacity, int growthStep, FreeElement freeElement,
                    WriteElement writeElement, ReadElement readElement) {
    if (initialCapacity < 2) initialCapacity = 2;
    if (growthStep < 1) growthStep = 1;
    // The list is built with placement new in MemAlloc storage, which is why ListDestroy runs the
    // destructor and calls free instead of delete.
    PtrList* list = new (MemAlloc(sizeof(PtrList))) PtrList{};
    list->growthStep = growthStep;
    list->freeElement = freeElement;
    list->writeElement = writeElement;
    list->readElement = readElement;
    ListGrow(list, initialCapacity);
    return list;
}

void ListDestroy(PtrList* list) {
    if (list == nullptr) return;
    if (list->freeElement != nullptr)
        for (int32_t i = 0; i < list->count; ++i) list->freeElement(list->items[i]);
    list->count = 0;
    std::free(list->items);
    list->~PtrList();
    std::free(list);
}

int ListCount(const PtrList* list) {
    return list != nullptr ? list->count : 0;
}

void* ListGet(const PtrList* list, int index) {
    if (list == nullptr || index < 0 || index >= list->count) return nullptr;
    return list->items[index];
}

int ListInsert(PtrList* list, int index, void* element) {
    if (list == nullptr || index < 0 || index > list->count || list->count >= kListMaxItems)
        return -1;
    // Grows once the insert would fill the last slot: with capacity 4 and count 3 the array grows
    // to 4 + growthStep before the fourth element goes in.
    if (list->count + 1 >= list->capacity)
        ListGrow(list, static_cast<int64_t>(list->capacity) + list->growthStep);
    std::memmove(list->items + index + 1, list->items + index,
                 static_cast<size_t>(list->count - index) * sizeof(void*));
    list->items[index] = element;
    ++list->count;
    return index;
}

int ListAppend(PtrList* list, void* element) {
    return ListInsert(list, ListCount(list), element);
}

int ListDelete(PtrList* list, int index) {
    // The element is only unlinked, never passed to freeElement; freeing it stays with the caller.
    if (list == nullptr || index < 0 || index >= list->count) return 0;
    std::memmove(list->items + index, list->items + index + 1,
                 static_cast<size_t>(list->count - index - 1) * sizeof(void*));
    --list->count;
    return 1;
}
