// The count of the run's waits on the user.
// SPDX-License-Identifier: MIT
#include "userwait.h"

#include <atomic>

namespace {

std::atomic<unsigned long> g_cUserWaits{0};

}  // namespace

unsigned long UserWaits()
{
    return g_cUserWaits;
}

void NoteUserWait()
{
    g_cUserWaits++;
}
