// lsmedia: lists the multimedia devices and filters that the system device
// enumerator registers under ten categories.
// SPDX-License-Identifier: MIT
#pragma once

#include <iostream>
#include <windows.h>
#include <dshow.h>

// Writes the friendly name of every device registered under `category`, one
// per line; every failure except the end of the list is shown by ReportError.
void EnumerateCategory(GUID category, ICreateDevEnum* pDeviceEnum);

// Shows the text of `hr` in a modal error box and returns once it is closed.
void ReportError(HRESULT hr);
