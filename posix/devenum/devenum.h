// The system device enumerator's class.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// Creates the system device enumerator with one reference for `riid`.
HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv);
