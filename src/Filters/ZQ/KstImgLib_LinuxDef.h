// The few memory functions the bitmap library is written against, as thin
// wrappers of the C runtime. Keeping the library's own vocabulary means its
// code reads the same as the rest of the printer's imaging code.
#pragma once

#include <cstddef>
#include <cstdint>

using HGLOBAL = void*;

HGLOBAL GlobalAlloc(unsigned flags, size_t size);  // uninitialised; flags ignored; null on failure
void* GlobalLock(HGLOBAL block);                   // the block itself
void GlobalUnlock(HGLOBAL block);                  // nothing to do
void GlobalFree(HGLOBAL block);
void* CopyMemory(void* destination, const void* source, size_t length);
