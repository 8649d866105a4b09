// Memory helpers of the bitmap library, on top of the C runtime. A "block" is
// plain malloc memory; locking it hands back the same address, since nothing
// here ever moves memory behind the caller's back.
#include "KstImgLib_LinuxDef.h"

#include <cstdlib>
#include <cstring>

HGLOBAL GlobalAlloc(unsigned /*flags*/, size_t size) { return std::malloc(size); }

void* GlobalLock(HGLOBAL block) { return block; }

void GlobalUnlock(HGLOBAL /*block*/) {}

void GlobalFree(HGLOBAL block) { std::free(block); }

void* CopyMemory(void* destination, const void* source, size_t length)
{
    // memcpy with a null pointer is undefined even for zero bytes; an empty
    // copy must be harmless whatever the pointers are.
    if (length != 0) {
        std::memcpy(destination, source, length);
    }
    return destination;
}
