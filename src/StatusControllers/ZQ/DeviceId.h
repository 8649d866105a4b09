// The printer's IEEE 1284 device ID, as the printer-class GET_DEVICE_ID
// request returns it, and the model name in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "TextValues.h"

// The device ID text of a reply (a 16-bit big-endian length that counts
// itself, then the ID). None when the length is below 3, when the reply is
// shorter than two bytes, or when the text is not UTF-8. Only bytes actually
// received are used.
std::optional<std::string> DeviceIdText(const uint8_t* reply, size_t received);

// The length the reply announces (first two bytes, big-endian); 0 when fewer
// than two bytes came back.
size_t AnnouncedDeviceIdLength(const uint8_t* reply, size_t received);

// The model name: the value of the first element whose key is "MDL:" or,
// failing that in the same element, "MODEL:" (keys compared without regard
// to case). None when no element carries one.
std::optional<std::string> ModelFromDeviceId(const std::string& deviceId);


