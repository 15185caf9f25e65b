#include "XLockTable.h"

// The table is a plain record of four mutexes; its translation unit keeps one source per unit.
static_assert(XLockTable::kSlotCount == 4);
