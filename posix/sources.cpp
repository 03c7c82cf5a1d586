// The category table: which device source answers for which category.
#include "standin.h"

namespace {

const CategorySource kBuiltInTable[] = {
    {nullptr, nullptr, nullptr},
};
// Zero keeps the placeholder row out of the search, which would dereference its null pCategory.
const size_t kBuiltInRows = 0;

const CategorySource* g_pTable = kBuiltInTable;
size_t g_cRows = kBuiltInRows;

}  // namespace

const CategorySource* FindCategorySource(REFGUID category)
{
    for (size_t i = 0; i < g_cRows; i++) {
        if (*g_pTable[i].pCategory == category)
            return &g_pTable[i];
    }
    return nullptr;
}

void SetCategoryTable(const CategorySource* pTable, size_t cRows)
{
    // Only the pointer is kept, so the caller's table must outlive its use; null restores the
    // built-in one and ignores cRows.
    g_pTable = pTable != nullptr ? pTable : kBuiltInTable;
    g_cRows = pTable != nullptr ? cRows : kBuiltInRows;
}
