// The platform's base types, status codes and user interface, as far as
// lsmedia uses them.
// SPDX-License-Identifier: MIT
#pragma once

#include <stdint.h>
#include <stddef.h>
#include <wchar.h>

typedef int32_t HRESULT;  // 32 bits as on the platform; `long` is 64 here
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* HWND;

#ifndef NULL
#define NULL nullptr
#endif

#define WINAPI
#define STDMETHODCALLTYPE
#define UNREFERENCED_PARAMETER(P) (void)(P)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// Failure statuses the stand-in returns, with the platform's values.
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): a property that is not there.
#define HRESULT_FILE_NOT_FOUND ((HRESULT)0x80070002)

#define MB_ICONERROR 0x00000010u
#define IDOK 1

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

#include <objbase.h>
#include <oleauto.h>
