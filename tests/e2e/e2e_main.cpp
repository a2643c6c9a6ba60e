// End-to-end driver: starts Vantrel.exe, finds its window and checks what a
// user sees and can do, by reading and driving the real windows from outside
// the process.
//
//   vantrel_e2e.exe <Vantrel.exe> <en|zh> <run> <dpi> [<screenshot folder>]
//
// run is one of full, layout, paths, long-paths, keys, hotkey-taken,
// no-media-foundation, planted-dll (see e2e_scenario.h); dpi is the scale the calling script set the prefix to.
// The language argument says which texts to expect; the caller starts the
// driver in the matching user interface language. With a screenshot folder,
// the driver asks the calling script's grabber for screenshots (see
// RequestScreenshot). Prints "<language>-<run>-<dpi>dpi: N passed, M failed"
// last.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/e2e/e2e_report.h"
#include "tests/e2e/e2e_resources.h"
#include "tests/e2e/e2e_scenario.h"
#include "tests/e2e/e2e_texts.h"

namespace {

bool ParseRun(const std::wstring& name, e2e::RunKind& run) {
  const std::pair<const wchar_t*, e2e::RunKind> runs[] = {
      {L"full", e2e::RunKind::Full},
      {L"layout", e2e::RunKind::Layout},
      {L"paths", e2e::RunKind::Paths},
      {L"long-paths", e2e::RunKind::LongPaths},
      {L"keys", e2e::RunKind::Keys},
      {L"hotkey-taken", e2e::RunKind::HotKeyTaken},
      {L"no-media-foundation", e2e::RunKind::NoMediaFoundation},
      {L"planted-dll", e2e::RunKind::PlantedDll},
  };
  for (const auto& [text, kind] : runs) {
    if (name == text) {
      run = kind;
      return true;
    }
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Coordinates as the screen has them, at any scale.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  e2e::RunOptions options;
  const std::wstring language = argc > 2 ? argv[2] : L"";
  const int dpi = argc > 4 ? _wtoi(argv[4]) : 0;
  if (argc < 5 || (language != L"en" && language != L"zh") || !ParseRun(argv[3], options.run) ||
      dpi < 96) {
    std::fprintf(stderr,
                 "usage: vantrel_e2e <Vantrel.exe> <en|zh> "
                 "<full|layout|paths|long-paths|keys|hotkey-taken|no-media-foundation|planted-dll> "
                 "<dpi> [<screenshot folder>]\n");
    return 2;
  }
  wchar_t exePath[MAX_PATH] = {};
  GetFullPathNameW(argv[1], MAX_PATH, exePath, nullptr);
  options.language = language == L"zh" ? "zh" : "en";
  options.dpi = dpi;
  options.shots = argc > 5 ? argv[5] : L"";

  const std::wstring runName = argv[3];
  e2e::Report report(options.language + "-" + e2e::Utf8(runName) + "-" + std::to_string(dpi) +
                     "dpi");
  if (options.run == e2e::RunKind::Full) {
    e2e::CheckEmbeddedResources(report, exePath);
  }
  e2e::Scenario scenario(report, options.language == "zh" ? e2e::CHINESE : e2e::ENGLISH, options);
  scenario.Run(exePath);
  return report.Finish() ? 0 : 1;
}
