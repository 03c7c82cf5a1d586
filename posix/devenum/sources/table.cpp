// The category table: which device source answers for which category.
// SPDX-License-Identifier: MIT
#include "source.h"

namespace {

// Device control and transmit have no counterpart here: they stay empty.
const CategorySource kBuiltInTable[] = {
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
const size_t kBuiltInRows = sizeof(kBuiltInTable) / sizeof(kBuiltInTable[0]);

// Changed only together with g_cRows: the table has no end marker, so a count larger than the
// table sends the lookup past its end.
const CategorySource* g_pTable = kBuiltInTable;
size_t g_cRows = kBuiltInRows;

}  // namespace

// Linear search comparing GUIDs by value; if a table repeats a category, its first row wins. The
// result points into the table in use, not to a copy.
const CategorySource* FindCategorySource(REFGUID category)
{
    for (size_t i = 0; i < g_cRows; i++) {
        if (*g_pTable[i].pCategory == category)
            return &g_pTable[i];
    }
    return nullptr;
}

const CategorySource* CategoryRows(size_t* pcRows)
{
    *pcRows = g_cRows;
    return g_pTable;
}

void StandInSetCategoryTable(const CategorySource* pTable, size_t cRows)
{
    // The pointer is kept, not the rows, so a test's table must live until another replaces it.
    // With nullptr, cRows is ignored: (nullptr, 3) brings back all 8 built-in rows.
    g_pTable = pTable != nullptr ? pTable : kBuiltInTable;
    g_cRows = pTable != nullptr ? cRows : kBuiltInRows;
}
