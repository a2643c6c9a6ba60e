#pragma once
// The Media Foundation functions the recorder calls, from mfplat.dll and
// mfreadwrite.dll in System32 (see system_library.h for why they are not
// imported). Same signatures and results as the platform's own; on Windows N
// and KN editions without the Media Feature Pack the DLLs are absent, and
// every function then answers with the loader's failure instead.
//   Media Feature Pack for N editions:
//   https://learn.microsoft.com/windows/win32/medfound/media-foundation-and-the-n-and-kn-editions
//
// Any thread; the DLLs are loaded once, by whichever call comes first, and
// kept for the rest of the process.
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

struct IMFTrackedSample;  // evr.h in MinGW's headers, which clash with the audio ones

namespace vantrel::system32 {

// Loads both DLLs and finds every entry point below. S_OK when all are
// there; otherwise the failure (HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) for a
// missing DLL). Every later call gives the first call's answer.
HRESULT LoadMediaFoundation();

// Each returns LoadMediaFoundation's failure, without touching its
// out-parameters, when Media Foundation could not be loaded.
HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown();
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
HRESULT MFCreateMediaType(IMFMediaType** type);
HRESULT MFCreateSample(IMFSample** sample);
// MFCreateTrackedSample (Windows 8 and later), declared here as the SDK does;
// MinGW's headers have the interface (evr.h) but not the function.
HRESULT MFCreateTrackedSample(IMFTrackedSample** sample);
HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
HRESULT MFCreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream,
                                  IMFAttributes* attributes, IMFSinkWriter** writer);

}  // namespace vantrel::system32
