#include "tests/e2e/e2e_resources.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace e2e {
namespace {

std::string ResourceBytes(HMODULE module, LPCWSTR type) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), type);
  if (found == nullptr) {
    return {};
  }
  const HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    return {};
  }
  return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

// The value of one string of the version information: each string entry is
// three 16-bit words, the key, padding to a 32-bit boundary, the value.
std::wstring VersionString(const std::string& block, const std::wstring& key) {
  const size_t keyBytes = (key.size() + 1) * sizeof(wchar_t);
  for (size_t at = 0; at + keyBytes <= block.size(); at += 2) {
    if (std::memcmp(block.data() + at, key.c_str(), keyBytes) != 0) {
      continue;
    }
    const size_t value = (at + keyBytes + 3) & ~size_t{3};
    std::wstring text;
    for (size_t i = value; i + 1 < block.size(); i += 2) {
      wchar_t c = 0;
      std::memcpy(&c, block.data() + i, sizeof c);
      if (c == 0) {
        break;
      }
      text += c;
    }
    return text;
  }
  return {};
}

}  // namespace

void CheckEmbeddedResources(Report& report, const std::wstring& exePath) {
  const HMODULE module = LoadLibraryExW(
      exePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!report.Check(module != nullptr, "executable opens as a resource module")) {
    return;
  }
  const std::string manifest = ResourceBytes(module, MAKEINTRESOURCEW(24));  // RT_MANIFEST
  const auto has = [&](const char* text) { return manifest.find(text) != std::string::npos; };
  report.Check(!manifest.empty(), "application manifest embedded as resource 1");
  report.Check(has("Microsoft.Windows.Common-Controls") && has("version=\"6.0.0.0\""),
               "manifest names Common Controls 6");
  report.Check(has("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
               "manifest names Windows 10/11 as supported");
  report.Check(has(">PerMonitorV2, PerMonitor</dpiAwareness>") && has(">true</dpiAware>"),
               "manifest declares per-monitor v2 DPI awareness, per-monitor for Windows 10 1607 "
               "and the system-aware fallback");
  report.Check(has(">true</longPathAware>"), "manifest declares long-path awareness");
  report.Check(has("requestedExecutionLevel level=\"asInvoker\""),
               "manifest asks to run as the invoker");

  // The icon directory (RT_GROUP_ICON, 14): a 6-byte header whose last word
  // is the count, then 14-byte entries whose first byte is the width (0 for
  // 256).
  const std::string group = ResourceBytes(module, MAKEINTRESOURCEW(14));
  std::string sizes;
  if (group.size() >= 6) {
    const int count = static_cast<unsigned char>(group[4]) | (static_cast<unsigned char>(group[5]) << 8);
    for (int i = 0; i < count && 6 + 14 * static_cast<size_t>(i) < group.size(); ++i) {
      const int width = static_cast<unsigned char>(group[6 + 14 * static_cast<size_t>(i)]);
      if (!sizes.empty()) {
        sizes += ' ';
      }
      sizes += std::to_string(width == 0 ? 256 : width);
    }
  }
  report.Check(sizes == "16 20 24 32 40 48 64 256",
               "the program's icon is embedded at 16, 20, 24, 32, 40, 48, 64 and 256 pixels",
               "sizes: " + sizes);

  const std::string version = ResourceBytes(module, MAKEINTRESOURCEW(16));  // RT_VERSION
  report.Equal(VersionString(version, L"ProductName"), L"Vantrel", "version resource product name");
  FreeLibrary(module);
}

}  // namespace e2e
