#include "tests/rig/rig_display.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace vantrel::rig {
namespace {

using Microsoft::WRL::ComPtr;

std::int64_t Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

class RigDesktopResource final : public DesktopResource {
 public:
  explicit RigDesktopResource(ComPtr<ID3D11Texture2D> texture) : texture_(std::move(texture)) {}
  HResult QueryTexture2D(DisplayTexturePtr& texture) override {
    texture = std::make_unique<DxgiTexture>(texture_);
    return S_OK;
  }

 private:
  ComPtr<ID3D11Texture2D> texture_;
};

// The desktop image lives in one texture on the worker's own device, drawn
// again for each new image, as the platform's duplication hands out one
// surface that it updates.
class RigDuplication final : public OutputDuplication {
 public:
  RigDuplication(ComPtr<ID3D11Device> device, std::uint32_t width, std::uint32_t height,
                 const DesktopTimetable& timetable, DuplicationRecord& record)
      : device_(std::move(device)), width_(width), height_(height), timetable_(timetable), record_(record) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    frequency_ = frequency.QuadPart;
  }

  HResult Make() {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width_;
    desc.Height = height_;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    HRESULT hr = device_->CreateTexture2D(&desc, nullptr, &surface_);
    if (FAILED(hr)) return hr;
    hr = device_->CreateRenderTargetView(surface_.Get(), nullptr, &target_);
    if (FAILED(hr)) return hr;
    device_->GetImmediateContext(&context_);
    return S_OK;
  }

  // An upright desktop in BGRA, of the output's size.
  void GetDesc(DuplicationDesc& desc) override {
    desc.modeWidth = width_;
    desc.modeHeight = height_;
    desc.modeFormat = FORMAT_B8G8R8A8_UNORM;
    desc.rotation = ROTATION_IDENTITY;
  }

  HResult AcquireNextFrame(std::uint32_t timeoutMilliseconds, FrameInfo& info, DesktopResourcePtr& resource) override {
    if (held_) {
      ++record_.ruleBreaches;
      return DXGI_ERROR_INVALID_CALL;
    }
    const std::int64_t start = Counter();
    const std::int64_t deadline = start + static_cast<std::int64_t>(timeoutMilliseconds) * frequency_ / 1000;
    std::int64_t frame = timetable_.FrameAt(start);
    if (frame <= lastFrame_) {
      // Wait for the next image, or for the time-out.
      const std::int64_t next = timetable_.origin + (lastFrame_ + 1) * frequency_ / PRESENTS_PER_SECOND;
      const std::int64_t until = std::min(next, deadline);
      while (Counter() < until) Sleep(1);
      frame = timetable_.FrameAt(Counter());
      if (frame <= lastFrame_) {
        ++record_.timeouts;
        return DXGI_ERROR_WAIT_TIMEOUT;
      }
    }
    Draw(frame);
    if (record_.keepLog) record_.delivered.emplace_back(frame, Counter());
    lastFrame_ = frame;
    held_ = true;
    // Every frame handed out carries a new image, never only a pointer move.
    info.lastPresentTime = Counter();
    ++record_.framesPresented;
    resource = std::make_unique<RigDesktopResource>(surface_);
    return S_OK;
  }

  HResult ReleaseFrame() override {
    if (!held_) {
      ++record_.ruleBreaches;
      return DXGI_ERROR_INVALID_CALL;
    }
    held_ = false;
    return S_OK;
  }

 private:
  void Draw(std::int64_t frame) {
    const auto n = static_cast<std::uint32_t>(frame);
    const float colour[4] = {static_cast<float>((n >> 16) & 0xFF) / 255.0f,
                             static_cast<float>((n >> 8) & 0xFF) / 255.0f, static_cast<float>(n & 0xFF) / 255.0f,
                             1.0f};
    context_->ClearRenderTargetView(target_.Get(), colour);
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11Texture2D> surface_;
  ComPtr<ID3D11RenderTargetView> target_;
  std::uint32_t width_;
  std::uint32_t height_;
  DesktopTimetable timetable_;
  DuplicationRecord& record_;
  std::int64_t frequency_ = 1;
  std::int64_t lastFrame_ = -1;
  bool held_ = false;
};

class RigOutput1 final : public DisplayOutput1 {
 public:
  RigOutput1(std::uint32_t width, std::uint32_t height, const DesktopTimetable& timetable, DuplicationRecord& record)
      : width_(width), height_(height), timetable_(timetable), record_(record) {}
  HResult DuplicateOutput(DisplayDevice& device, OutputDuplicationPtr& duplication) override {
    auto made = std::make_unique<RigDuplication>(static_cast<DxgiDevice&>(device).Get(), width_, height_, timetable_,
                                                 record_);
    const HRESULT hr = made->Make();
    if (SUCCEEDED(hr)) duplication = std::move(made);
    return hr;
  }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  DesktopTimetable timetable_;
  DuplicationRecord& record_;
};

// The real output, whose duplication is the stand-in's.
class RigOutput final : public DisplayOutput {
 public:
  RigOutput(DisplayOutputPtr real, const DesktopTimetable& timetable, DuplicationRecord& record)
      : real_(std::move(real)), timetable_(timetable), record_(record) {}
  HResult GetDesc(OutputDesc& desc) override {
    const HResult hr = real_->GetDesc(desc);
    if (Succeeded(hr)) desc_ = desc;
    return hr;
  }
  HResult QueryOutput1(DisplayOutput1Ptr& output1) override {
    DisplayOutput1Ptr real;
    const HResult hr = real_->QueryOutput1(real);
    if (Failed(hr)) return hr;
    const auto width = static_cast<std::uint32_t>(desc_.desktopCoordinates.right - desc_.desktopCoordinates.left);
    const auto height = static_cast<std::uint32_t>(desc_.desktopCoordinates.bottom - desc_.desktopCoordinates.top);
    output1 = std::make_unique<RigOutput1>(width, height, timetable_, record_);
    return hr;
  }

 private:
  DisplayOutputPtr real_;
  OutputDesc desc_;
  DesktopTimetable timetable_;
  DuplicationRecord& record_;
};

class RigAdapter final : public DisplayAdapter {
 public:
  RigAdapter(DisplayAdapterPtr real, const DesktopTimetable& timetable, DuplicationRecord& record)
      : real_(std::move(real)), timetable_(timetable), record_(record) {}
  HResult EnumOutputs(std::uint32_t index, DisplayOutputPtr& output) override {
    DisplayOutputPtr real;
    const HResult hr = real_->EnumOutputs(index, real);
    if (Succeeded(hr) && real) output = std::make_unique<RigOutput>(std::move(real), timetable_, record_);
    return hr;
  }
  DisplayAdapter& Real() { return *real_; }

 private:
  DisplayAdapterPtr real_;
  DesktopTimetable timetable_;
  DuplicationRecord& record_;
};

class RigFactory final : public DisplayFactory {
 public:
  RigFactory(DisplayFactoryPtr real, const DesktopTimetable& timetable, DuplicationRecord& record)
      : real_(std::move(real)), timetable_(timetable), record_(record) {}
  HResult EnumAdapters1(std::uint32_t index, DisplayAdapterPtr& adapter) override {
    DisplayAdapterPtr real;
    const HResult hr = real_->EnumAdapters1(index, real);
    if (Succeeded(hr) && real) adapter = std::make_unique<RigAdapter>(std::move(real), timetable_, record_);
    return hr;
  }

 private:
  DisplayFactoryPtr real_;
  DesktopTimetable timetable_;
  DuplicationRecord& record_;
};

}  // namespace

HResult RigDisplayApi::CreateDXGIFactory1(DisplayFactoryPtr& factory) {
  DisplayFactoryPtr real;
  const HResult hr = real_.CreateDXGIFactory1(real);
  if (Succeeded(hr) && real) factory = std::make_unique<RigFactory>(std::move(real), timetable_, record_);
  return hr;
}

DpiAwarenessContext RigDisplayApi::SetThreadDpiAwarenessContext(DpiAwarenessContext context) {
  return real_.SetThreadDpiAwarenessContext(context);
}

HResult RigDisplayApi::D3D11CreateDevice(DisplayAdapter& adapter, DisplayDevicePtr& device,
                                         DisplayContextPtr& context) {
  return real_.D3D11CreateDevice(static_cast<RigAdapter&>(adapter).Real(), device, context);
}

}  // namespace vantrel::rig
