// Small field helpers shared by every program that speaks to the printer:
// decimal length fields of replies and little-endian fields of plane bitmaps.
#pragma once

// Decimal value of the first n bytes of src (need not be NUL-terminated), read
// like atoi: optional white space and sign, digits up to the first non-digit.
// -1 when n, taken as unsigned, is above 511.
int _TextToInt(const char* src, int n);

// Store the low 16 / all 32 bits of value at dst, least significant byte
// first, whatever the host's byte order and dst's alignment.
void _StoreLE2(void* dst, int value);
void _StoreLE4(void* dst, int value);
