#include "common/win/mf_functions.h"

#include "common/win/system_library.h"

namespace vantrel::system32 {
namespace {

struct MfEntryPoints {
  HRESULT status = S_OK;
  decltype(&::MFStartup) startup = nullptr;
  decltype(&::MFShutdown) shutdown = nullptr;
  decltype(&::MFCreateAttributes) createAttributes = nullptr;
  decltype(&::MFCreateMediaType) createMediaType = nullptr;
  decltype(&::MFCreateSample) createSample = nullptr;
  HRESULT(STDAPICALLTYPE* createTrackedSample)(IMFTrackedSample**) = nullptr;
  decltype(&::MFCreateMemoryBuffer) createMemoryBuffer = nullptr;
  decltype(&::MFCreateSinkWriterFromURL) createSinkWriterFromURL = nullptr;
};

MfEntryPoints Resolve() {
  MfEntryPoints e;
  const HMODULE platform = LoadSystemLibrary(L"mfplat.dll", e.status);
  const HMODULE readWrite =
      platform != nullptr ? LoadSystemLibrary(L"mfreadwrite.dll", e.status) : nullptr;
  if (platform == nullptr || readWrite == nullptr) {
    return e;
  }
  e.startup = FindTypedEntryPoint<decltype(e.startup)>(platform, "MFStartup", e.status);
  e.shutdown = FindTypedEntryPoint<decltype(e.shutdown)>(platform, "MFShutdown", e.status);
  e.createAttributes =
      FindTypedEntryPoint<decltype(e.createAttributes)>(platform, "MFCreateAttributes", e.status);
  e.createMediaType =
      FindTypedEntryPoint<decltype(e.createMediaType)>(platform, "MFCreateMediaType", e.status);
  e.createSample = FindTypedEntryPoint<decltype(e.createSample)>(platform, "MFCreateSample", e.status);
  e.createTrackedSample =
      FindTypedEntryPoint<decltype(e.createTrackedSample)>(platform, "MFCreateTrackedSample", e.status);
  e.createMemoryBuffer = FindTypedEntryPoint<decltype(e.createMemoryBuffer)>(
      platform, "MFCreateMemoryBuffer", e.status);
  e.createSinkWriterFromURL = FindTypedEntryPoint<decltype(e.createSinkWriterFromURL)>(
      readWrite, "MFCreateSinkWriterFromURL", e.status);
  return e;
}

// Resolved once; C++ makes the first use from any thread wait for it.
const MfEntryPoints& Entries() {
  static const MfEntryPoints entries = Resolve();
  return entries;
}

// What a call whose entry point is missing answers: the load's failure.
// Resolve leaves an entry point null only after a load or look-up that
// failed and recorded its failure in status, which nothing sets back to S_OK.
HRESULT Missing() { return Entries().status; }

}  // namespace

HRESULT LoadMediaFoundation() { return Entries().status; }

HRESULT MFStartup(ULONG version, DWORD flags) {
  const auto entry = Entries().startup;
  return entry != nullptr ? entry(version, flags) : Missing();
}

HRESULT MFShutdown() {
  const auto entry = Entries().shutdown;
  return entry != nullptr ? entry() : Missing();
}

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize) {
  const auto entry = Entries().createAttributes;
  return entry != nullptr ? entry(attributes, initialSize) : Missing();
}

HRESULT MFCreateMediaType(IMFMediaType** type) {
  const auto entry = Entries().createMediaType;
  return entry != nullptr ? entry(type) : Missing();
}

HRESULT MFCreateSample(IMFSample** sample) {
  const auto entry = Entries().createSample;
  return entry != nullptr ? entry(sample) : Missing();
}

HRESULT MFCreateTrackedSample(IMFTrackedSample** sample) {
  const auto entry = Entries().createTrackedSample;
  return entry != nullptr ? entry(sample) : Missing();
}

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
  const auto entry = Entries().createMemoryBuffer;
  return entry != nullptr ? entry(maxLength, buffer) : Missing();
}

HRESULT MFCreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream,
                                  IMFAttributes* attributes, IMFSinkWriter** writer) {
  const auto entry = Entries().createSinkWriterFromURL;
  return entry != nullptr ? entry(url, byteStream, attributes, writer) : Missing();
}

}  // namespace vantrel::system32
