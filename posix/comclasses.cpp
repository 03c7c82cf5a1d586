// The classes of the stand-in: the system device enumerator is the one that
// CoCreateInstance can make, and its run is the apartment's.
// SPDX-License-Identifier: MIT
#include "com/comclasses.h"
#include "devenum/devenum.h"

#include <dshow.h>

const ClassEntry kClasses[] = {
    {&CLSID_SystemDeviceEnum, CreateSystemDeviceEnum, EndApartmentRun},
};
const size_t kClassCount = sizeof(kClasses) / sizeof(kClasses[0]);
