// Lists one category through the stand-in's COM objects, as the program does.
// SPDX-License-Identifier: MIT
#pragma once

#include <dshow.h>

#include <string>
#include <vector>

// Opens the apartment and creates the system device enumerator.
ICreateDevEnum* NewDevEnum();

// The names under `category`; *phr gets CreateClassEnumerator's status.
std::vector<std::wstring> ListCategory(ICreateDevEnum* pDeviceEnum, REFGUID category, HRESULT* phr);

// The ten categories in the program's order.
extern const GUID* const kCategories[10];

// Wide text as UTF-8, as the program writes it.
std::string Utf8(const std::wstring& text);
