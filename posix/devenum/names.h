// Names from the device sources, made safe to hand out.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Converts a name from its source to wide text: invalid UTF-8 and every
// character that IsUnsafeCharacter (textrules.h) names become U+FFFD.
std::wstring WideNameFromUtf8(const std::string& bytes);
