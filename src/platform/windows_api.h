// <windows.h> as every Windows source of ours includes it: without the min/max macros (they
// break std::min and std::max) and without the rarely used APIs (among them Winsock 1, which
// clashes with <winsock2.h>). Include it before any other Windows header.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
