// What the stand-in offers beyond the platform's own interfaces: its own
// statuses, the table of device sources, and what tests may read.
// SPDX-License-Identifier: MIT
#pragma once

#include <dshow.h>

#include <string>
#include <vector>

// Statuses of the stand-in's own sources (facility ITF, codes 0xA000 up).
#define LSM_E_GSTREAMER_INIT ((HRESULT)0x8004A001)
#define LSM_E_SOURCE_FAILED ((HRESULT)0x8004A002)

// A device source: what is registered under one category at the moment it is
// asked. `List` appends names as raw bytes, UTF-8 as the source gives them;
// the enumerator validates them. It returns S_OK (also for none), or a failure
// status when the source cannot work.
struct DeviceSourceOps {
    const char* szName;
    HRESULT (*List)(const char* szFilter, std::vector<std::string>& names);
};

// One row of the category table: the category and where its devices come from
// (with the source's filter). A category without a row has nothing.
struct CategorySource {
    const GUID* pCategory;
    const DeviceSourceOps* pOps;
    const char* szFilter;
};

// The table the system device enumerator reads. Tests may put another in its
// place for a while; pass nullptr to go back to the built-in one.
const CategorySource* FindCategorySource(REFGUID category);
void SetCategoryTable(const CategorySource* pTable, size_t cRows);

// Converts a name from its source to wide text: invalid UTF-8 and every
// character that IsUnsafeCharacter names become U+FFFD.
std::wstring WideNameFromUtf8(const std::string& bytes);

// The number of stand-in COM objects alive now.
long StandInLiveObjects();

// Closes the calling thread's apartment (tests only; the program never does).
void StandInCloseApartment();
