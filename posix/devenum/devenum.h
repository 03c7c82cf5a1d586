// The system device enumerator's class.
// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <memory>

class SourceRun;

// Creates the system device enumerator with one reference for `riid`, of the
// calling thread's apartment's run (run.h): made with the apartment's first
// enumerator and shared by every one made in it after, so that GStreamer
// starts once, and each filter is listed once, however many are made.
HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv);
// The same, of `pRun`, which lives as long as the enumerators made of it and
// whoever else holds it (tests).
HRESULT CreateSystemDeviceEnum(std::shared_ptr<SourceRun> pRun, REFIID riid, void** ppv);
// Ends the calling thread's apartment's run, as the apartment closes: each
// source's state is deleted and the workers of the run are stopped.
void EndApartmentRun();
