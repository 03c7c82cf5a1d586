// Lists one category through the stand-in's COM objects, as the program does.
// SPDX-License-Identifier: MIT
#pragma once

#include "devenum/run.h"

#include <dshow.h>

#include <memory>
#include <string>
#include <vector>

// Opens the apartment and creates the system device enumerator, of the
// apartment's run.
ICreateDevEnum* NewDevEnum();
// The same, of `pRun`; of a fresh run made from `setup`, which ends with the
// enumerator.
ICreateDevEnum* NewDevEnum(std::shared_ptr<SourceRun> pRun);
ICreateDevEnum* NewDevEnum(const RunSetup& setup);

// The names under `category`; *phr gets CreateClassEnumerator's status.
std::vector<std::wstring> ListCategory(ICreateDevEnum* pDeviceEnum, REFGUID category, HRESULT* phr);

// The ten categories in the program's order.
extern const GUID* const kCategories[10];

// Wide text as UTF-8, as the program writes it.
std::string Utf8(const std::wstring& text);
