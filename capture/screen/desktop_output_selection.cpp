#include "capture/screen/desktop_output_selection.h"

#include <utility>

namespace vantrel {
namespace {

// The calling thread is per-monitor DPI aware while the scope lasts, so that
// whatever the platform reports about outputs is in physical pixels; the
// thread's own context comes back at the end.
class PerMonitorDpiScope {
 public:
  explicit PerMonitorDpiScope(DisplayApi& api) : api_(api) {
    previous_ = api_.SetThreadDpiAwarenessContext(DPI_CONTEXT_PER_MONITOR_AWARE_V2);
    // Windows 10 before version 1703 knows only the first per-monitor mode.
    if (previous_ == DPI_CONTEXT_NONE) previous_ = api_.SetThreadDpiAwarenessContext(DPI_CONTEXT_PER_MONITOR_AWARE);
  }
  ~PerMonitorDpiScope() {
    if (previous_ != DPI_CONTEXT_NONE) api_.SetThreadDpiAwarenessContext(previous_);
  }
  PerMonitorDpiScope(const PerMonitorDpiScope&) = delete;
  PerMonitorDpiScope& operator=(const PerMonitorDpiScope&) = delete;

 private:
  DisplayApi& api_;
  DpiAwarenessContext previous_ = DPI_CONTEXT_NONE;
};

// One adapter's outputs, searched with the device made on that adapter. On
// success the duplication is handed back in duplication; a failed
// duplication only moves the search on.
bool DuplicateFirstOutput(DisplayAdapter& adapter, DisplayDevice& device, HResult& lastResult,
                          OutputDuplicationPtr& duplication) {
  for (std::uint32_t index = 0;; ++index) {
    DisplayOutputPtr output;
    // Only "not found" is documented to end the list; any other failure
    // yields no output either, and stepping past it could go on for ever,
    // so every failure ends this adapter's outputs.
    if (Failed(adapter.EnumOutputs(index, output)) || !output) return false;

    OutputDesc desc;
    if (Failed(output->GetDesc(desc)) || !desc.attachedToDesktop) {
      output.reset();
      continue;
    }
    DisplayOutput1Ptr output1;
    if (Failed(output->QueryOutput1(output1)) || !output1) {
      output.reset();
      continue;
    }
    OutputDuplicationPtr candidate;
    const HResult duplicated = output1->DuplicateOutput(device, candidate);
    output1.reset();
    output.reset();
    if (Succeeded(duplicated) && candidate) {
      duplication = std::move(candidate);
      return true;
    }
    // A success that yields no duplication is skipped like a failure but has
    // no code worth reporting.
    if (Failed(duplicated)) lastResult = duplicated;
  }
}

}  // namespace

bool SelectDesktopOutput(DisplayApi& api, ScreenSource& source, HResult& lastResult) {
  const PerMonitorDpiScope dpiAware(api);
  DisplayFactoryPtr factory;
  lastResult = api.CreateDXGIFactory1(factory);
  if (Failed(lastResult) || !factory) return false;

  for (std::uint32_t index = 0;; ++index) {
    DisplayAdapterPtr adapter;
    // As with outputs: every failure of the enumeration ends it.
    if (Failed(factory->EnumAdapters1(index, adapter)) || !adapter) break;

    // The device comes before the outputs are looked at, so an adapter
    // without outputs also gets one, released again below.
    DisplayDevicePtr device;
    DisplayContextPtr context;
    const HResult created = api.D3D11CreateDevice(*adapter, device, context);
    if (Failed(created) || !device || !context) {
      if (Failed(created)) lastResult = created;
      context.reset();
      device.reset();
      adapter.reset();
      continue;
    }

    OutputDuplicationPtr duplication;
    if (DuplicateFirstOutput(*adapter, *device, lastResult, duplication)) {
      DuplicationDesc desc;
      duplication->GetDesc(desc);
      const FrameSize upright{desc.modeWidth, desc.modeHeight};
      const FrameSize frame = VideoFrameSize(upright);
      source.device = std::move(device);
      source.context = std::move(context);
      source.duplication = std::move(duplication);
      source.width = frame.width;
      source.height = frame.height;
      source.upright = upright;
      source.rotation = RotationFromPlatform(desc.rotation);
      adapter.reset();
      factory.reset();
      return true;
    }
    context.reset();
    device.reset();
    adapter.reset();
  }
  factory.reset();
  return false;
}

void ReleaseScreenSource(ScreenSource& source) {
  source.duplication.reset();
  source.context.reset();
  source.device.reset();
}

bool ReopenScreenSource(DisplayApi& api, ScreenSource& source, HResult& lastResult) {
  ReleaseScreenSource(source);
  return SelectDesktopOutput(api, source, lastResult);
}

}  // namespace vantrel
