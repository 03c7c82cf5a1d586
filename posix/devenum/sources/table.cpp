// The category table: which device source answers for which category.
// SPDX-License-Identifier: MIT
#include "source.h"

// Device control and transmit have no counterpart here: they stay empty.
const CategorySource kBuiltInCategories[] = {
    {&CLSID_AudioInputDeviceCategory, &kGstDeviceSource, "Audio/Source"},
    {&CLSID_AudioCompressorCategory, &kGstFactorySource, "Encoder/Audio"},
    {&CLSID_AudioRendererCategory, &kGstDeviceSource, "Audio/Sink"},
    {&CLSID_LegacyAmFilterCategory, &kGstFactorySource, ""},
    {&CLSID_MidiRendererCategory, &kAlsaMidiSource, nullptr},
    {&CLSID_VideoInputDeviceCategory, &kGstDeviceSource, "Video/Source"},
    {&CLSID_VideoCompressorCategory, &kGstFactorySource, "Encoder/Video|Image"},
    {&CLSID_DVDHWDecodersCategory, &kGstFactorySource,
     "Decoder/Video/Hardware:video/mpeg, mpegversion=(int)2"},
};
const size_t kBuiltInCategoryCount = sizeof(kBuiltInCategories) / sizeof(kBuiltInCategories[0]);
