#pragma once
// A scripted display behind the display port, for the native tests of output
// selection, grabbing and packing. It keeps the platform's documented rules,
// with the platform's codes:
//
//  "Desktop Duplication API", DXGI_OUTDUPL_DESC, IDXGIOutputDuplication::GetDesc:
//   - the duplication's ModeDesc is the output's mode in physical pixels, the
//     desktop as it stands (rect below, whatever the display scale), and
//     Rotation says how the desktop lies in the surface;
//   - each acquired image is the unrotated surface (for 90 and 270 degrees as
//     wide as the desktop is high) with the desktop rotated inside it,
//     clockwise by the rotation;
//   - "The format of the desktop image is always DXGI_FORMAT_B8G8R8A8_UNORM no
//     matter what the current display mode is", and "using the original
//     DuplicateOutput function always converts the fullscreen surface to a
//     32-bit BGRA format" (IDXGIOutput5::DuplicateOutput1): on an HDR desktop
//     ModeDesc.Format is FP16 while every image is still B8G8R8A8.
//  DXGI_OUTPUT_DESC, "High DPI Desktop Application Development on Windows":
//   - DesktopCoordinates read by a thread that is not per-monitor DPI aware
//     are scaled down by the output's display scale.
//  IDXGIOutputDuplication::AcquireNextFrame / ReleaseFrame:
//   - acquiring while a frame is held: DXGI_ERROR_INVALID_CALL; releasing a
//     frame not held is a fault;
//   - DXGI_ERROR_ACCESS_LOST: the duplication is invalid for good and answers
//     ACCESS_LOST to every later acquisition (it must be made again);
//   - an acquisition scripted as `sticky` (DXGI_ERROR_INVALID_CALL after the
//     lock screen) keeps answering its code;
//   - an empty queue times out: DXGI_ERROR_WAIT_TIMEOUT.
//  DXGI_OUTDUPL_FRAME_INFO: LastPresentTime 0 means only the pointer changed.
//  "DXGI_ERROR" (DEVICE_REMOVED, DEVICE_RESET, DEVICE_HUNG): a removed device
//   answers its removal reason from then on to AcquireNextFrame on its
//   duplications, Map and CreateTexture2D, and copies nothing.
//  ID3D11DeviceContext::CopySubresourceRegion:
//   - source and destination must have compatible formats: a copy between
//     B8G8R8A8 and another format removes the device (DXGI_ERROR_DEVICE_REMOVED)
//     and is a fault;
//   - a box outside either resource copies nothing (a fault here).
//  ID3D11DeviceContext::Map / Unmap: mapping twice or unmapping what is not
//   mapped is a fault; a failed Map maps nothing.
//
// Every call and every release is logged by object name, so tests can check
// orders exactly; every breach of a rule is recorded in `faults`.
//
// Names: adapter<a>, device<a>, context<a> (made on adapter a), output<a>.<o>,
// output1:<a>.<o>, duplication<a>.<o>, resource#<n> and image#<n> for the
// n-th acquisition, staging@device<a>.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/screen/display_api.h"

namespace vantrel::testing {

struct FakeOutputScript {
  bool attached = true;
  // The output's desktop rectangle in physical pixels (as a per-monitor
  // aware thread reads it); also the duplication's mode size.
  DesktopRect rect{0, 0, 8, 4};
  // Display scale in percent: a thread that is not per-monitor aware reads
  // DesktopCoordinates divided by it.
  std::int32_t scalePercent = 100;
  std::uint32_t rotation = ROTATION_IDENTITY;
  // An HDR desktop: the mode's format is R16G16B16A16_FLOAT (scRGB).
  bool hdr = false;
  HResult getDesc = HR_OK;
  HResult queryOutput1 = HR_OK;
  HResult duplicate = HR_OK;
};

struct FakeAdapterScript {
  HResult createDevice = HR_OK;
  std::vector<FakeOutputScript> outputs;
};

struct FakeDisplayScript {
  HResult createFactory = HR_OK;
  std::vector<FakeAdapterScript> adapters;
};

using PaintFunction = std::function<void(std::uint32_t x, std::uint32_t y, std::uint8_t* pixel)>;

// One acquisition. The image is the duplicated output's unrotated surface
// unless width and height are given (a mode change delivers another size).
struct FakeAcquire {
  HResult result = HR_OK;
  HResult queryTexture = HR_OK;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t seed = 1;
  // 0: only the pointer moved.
  std::int64_t lastPresentTime = 1;
  // A failed result that the duplication keeps answering from now on.
  bool sticky = false;
  // A device code: the device is removed with it while this image is copied
  // (the copy itself returns nothing; Map and the next acquisition tell).
  HResult copyRemovesDevice = HR_OK;
  // A test's own picture, in place of the seed's desktop: writes the four
  // bytes of upright pixel (x, y). The test keeps it alive.
  const PaintFunction* paint = nullptr;
};

// The bytes of a scripted desktop at upright pixel (x, y), channel c: the low
// bytes of x and y, the seed with the high bits of x and y folded in (every
// pixel of an image up to 4096 x 4096 is unique, and up to 256 x 256 the
// third byte is the seed itself), and a fourth byte that varies too, so a
// test sees that it passes through.
inline std::uint8_t DesktopByte(std::uint8_t seed, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  switch (c) {
    case 0:
      return static_cast<std::uint8_t>(x);
    case 1:
      return static_cast<std::uint8_t>(y);
    case 2:
      return static_cast<std::uint8_t>(seed ^ ((x >> 8) | ((y >> 8) << 4)));
    default:
      return static_cast<std::uint8_t>(x * 7u + y * 13u + seed);
  }
}

// The packed bytes of a frameWidth x frameHeight frame into which the
// top-left imageWidth x imageHeight part of the upright desktop of `seed`
// was packed: bottom-up rows, black where the image does not reach.
inline std::vector<std::uint8_t> PackedDesktop(std::uint8_t seed, std::uint32_t imageWidth, std::uint32_t imageHeight,
                                               std::uint32_t frameWidth, std::uint32_t frameHeight) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t row = 0; row < frameHeight; ++row) {
    const std::uint32_t y = frameHeight - 1 - row;
    for (std::uint32_t x = 0; x < frameWidth; ++x)
      for (std::uint32_t c = 0; c < 4; ++c)
        bytes.push_back(x < imageWidth && y < imageHeight ? DesktopByte(seed, x, y, c) : 0);
  }
  return bytes;
}

// What a staging texture holds before any image was copied into it.
constexpr std::uint8_t UNINITIALISED_BYTE = 0xCD;

// A device and everything made on it share its state.
struct FakeDeviceState {
  std::string name;
  HResult removedReason = HR_OK;
  // Set by an acquisition scripted to break the device in its copy.
  HResult removedByNextCopy = HR_OK;
  bool Removed() const { return Failed(removedReason); }
};

class FakeDisplay {
 public:
  FakeDisplayScript script;
  std::deque<FakeAcquire> acquires;
  HResult createTexture = HR_OK;
  // A failure of the next Map; a device code removes the device.
  HResult map = HR_OK;
  // Padding at the end of each mapped staging row, as drivers add.
  std::size_t rowPadding = 12;
  // SetThreadDpiAwarenessContext: absent before Windows 10 1607, v2 absent
  // before 1703. The thread starts system aware.
  bool dpiCallPresent = true;
  bool perMonitorV2Known = true;
  DpiAwarenessContext threadDpiContext = -2;  // DPI_AWARENESS_CONTEXT_SYSTEM_AWARE

  std::vector<std::string> log;
  std::vector<std::string> faults;
  int liveObjects = 0;
  int acquisitions = 0;
  std::vector<std::shared_ptr<FakeDeviceState>> devices;

  void Log(std::string entry) { log.push_back(std::move(entry)); }
  void Fault(std::string what) { faults.push_back(std::move(what)); }

  bool PerMonitorAware() const {
    return threadDpiContext == DPI_CONTEXT_PER_MONITOR_AWARE || threadDpiContext == DPI_CONTEXT_PER_MONITOR_AWARE_V2;
  }

  std::vector<std::string> Releases() const { return Matching("Release "); }
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& entry : log) {
      if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
    }
    return out;
  }
  int Count(const std::string& prefix) const { return static_cast<int>(Matching(prefix).size()); }
  void ClearLog() { log.clear(); }
};

class FakeObject {
 public:
  FakeObject(FakeDisplay& display, std::string name) : display_(display), name_(std::move(name)) {
    ++display_.liveObjects;
  }
  virtual ~FakeObject() {
    display_.Log("Release " + name_);
    --display_.liveObjects;
  }
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;
  const std::string& Name() const { return name_; }

 protected:
  FakeDisplay& display_;
  std::string name_;
};

class FakeTexture final : public DisplayTexture, public FakeObject {
 public:
  FakeTexture(FakeDisplay& display, std::string name, TextureDesc desc, std::size_t rowPitch, std::uint8_t fill)
      : FakeObject(display, std::move(name)), desc_(desc), rowPitch_(rowPitch), bytes_(rowPitch * desc.height, fill) {}
  ~FakeTexture() override {
    if (mapped) display_.Fault("released while mapped: " + name_);
  }

  TextureDesc GetDesc() const override { return desc_; }

  // The upright desktop of `seed` rotated clockwise by `rotation` into this
  // surface: surface (u, v) holds the upright pixel that the rotation puts
  // there.
  void FillDesktop(std::uint8_t seed, std::uint32_t rotation, const PaintFunction& paint = {}) {
    const std::uint32_t w = desc_.width;
    const std::uint32_t h = desc_.height;
    for (std::uint32_t v = 0; v < h; ++v)
      for (std::uint32_t u = 0; u < w; ++u) {
        std::uint32_t x = u;
        std::uint32_t y = v;
        if (rotation == ROTATION_ROTATE90) {
          x = h - 1 - v;
          y = u;
        } else if (rotation == ROTATION_ROTATE180) {
          x = w - 1 - u;
          y = h - 1 - v;
        } else if (rotation == ROTATION_ROTATE270) {
          x = v;
          y = w - 1 - u;
        }
        if (paint) {
          paint(x, y, At(u, v));
          continue;
        }
        for (std::uint32_t c = 0; c < 4; ++c) At(u, v)[c] = DesktopByte(seed, x, y, c);
      }
  }
  std::uint8_t* At(std::uint32_t x, std::uint32_t y) { return bytes_.data() + y * rowPitch_ + x * 4; }
  std::size_t RowPitch() const { return rowPitch_; }
  const std::uint8_t* Data() const { return bytes_.data(); }

  bool mapped = false;
  // The device the texture was made on (null for acquired images, which
  // belong to the desktop).
  std::shared_ptr<FakeDeviceState> device;

 private:
  TextureDesc desc_;
  std::size_t rowPitch_;
  std::vector<std::uint8_t> bytes_;
};

inline FakeTexture& AsFake(DisplayTexture& texture) { return static_cast<FakeTexture&>(texture); }

class FakeContext final : public DisplayContext, public FakeObject {
 public:
  FakeContext(FakeDisplay& display, std::string name, std::shared_ptr<FakeDeviceState> device)
      : FakeObject(display, std::move(name)), device_(std::move(device)) {}

  void CopySubresourceRegion(DisplayTexture& destination, std::uint32_t destinationSubresource,
                             std::uint32_t destinationX, std::uint32_t destinationY, std::uint32_t destinationZ,
                             DisplayTexture& source, std::uint32_t sourceSubresource,
                             const TextureBox& box) override {
    FakeTexture& to = AsFake(destination);
    FakeTexture& from = AsFake(source);
    display_.Log("CopySubresourceRegion " + from.Name() + " -> " + to.Name() + " box " +
                 std::to_string(box.left) + "," + std::to_string(box.top) + "," + std::to_string(box.front) +
                 "-" + std::to_string(box.right) + "," + std::to_string(box.bottom) + "," +
                 std::to_string(box.back) + " at " + std::to_string(destinationX) + "," +
                 std::to_string(destinationY) + "," + std::to_string(destinationZ) + " sub " +
                 std::to_string(destinationSubresource) + "/" + std::to_string(sourceSubresource));
    if (device_->Removed()) return;
    const TextureDesc fromDesc = from.GetDesc();
    const TextureDesc toDesc = to.GetDesc();
    if (fromDesc.format != toDesc.format) {
      display_.Fault("copy between incompatible formats");
      device_->removedReason = HR_DXGI_ERROR_DEVICE_REMOVED;
      return;
    }
    if (box.left > box.right || box.top > box.bottom || box.right > fromDesc.width || box.bottom > fromDesc.height ||
        box.front != 0 || box.back != 1) {
      display_.Fault("copy box outside the source image");
      return;
    }
    if (destinationX + (box.right - box.left) > toDesc.width || destinationY + (box.bottom - box.top) > toDesc.height ||
        destinationZ != 0) {
      display_.Fault("copy box outside the staging texture");
      return;
    }
    if (Failed(device_->removedByNextCopy)) {
      device_->removedReason = device_->removedByNextCopy;
      device_->removedByNextCopy = HR_OK;
      return;
    }
    for (std::uint32_t y = box.top; y < box.bottom; ++y)
      for (std::uint32_t x = box.left; x < box.right; ++x)
        std::copy_n(from.At(x, y), 4, to.At(destinationX + x - box.left, destinationY + y - box.top));
  }

  HResult Map(DisplayTexture& texture, std::uint32_t subresource, std::uint32_t mapType, std::uint32_t mapFlags,
              MappedSubresource& mapped) override {
    FakeTexture& fake = AsFake(texture);
    display_.Log("Map " + fake.Name() + " " + std::to_string(subresource) + " " + std::to_string(mapType) + " " +
                 std::to_string(mapFlags));
    if (device_->Removed()) return device_->removedReason;
    if (Failed(display_.map)) {
      const HResult failure = display_.map;
      if (failure == HR_DXGI_ERROR_DEVICE_REMOVED || failure == HR_DXGI_ERROR_DEVICE_RESET ||
          failure == HR_DXGI_ERROR_DEVICE_HUNG) {
        device_->removedReason = failure;
      }
      return failure;
    }
    if (fake.mapped) display_.Fault("mapped twice: " + fake.Name());
    fake.mapped = true;
    mapped.data = fake.Data();
    mapped.rowPitch = fake.RowPitch();
    return HR_OK;
  }

  void Unmap(DisplayTexture& texture, std::uint32_t subresource) override {
    FakeTexture& fake = AsFake(texture);
    display_.Log("Unmap " + fake.Name() + " " + std::to_string(subresource));
    if (!fake.mapped) display_.Fault("unmapped while not mapped: " + fake.Name());
    fake.mapped = false;
  }

 private:
  std::shared_ptr<FakeDeviceState> device_;
};

class FakeDevice final : public DisplayDevice, public FakeObject {
 public:
  FakeDevice(FakeDisplay& display, std::string name, std::shared_ptr<FakeDeviceState> state)
      : FakeObject(display, std::move(name)), state_(std::move(state)) {}

  HResult CreateTexture2D(const TextureDesc& desc, DisplayTexturePtr& texture) override {
    display_.Log("CreateTexture2D " + name_ + " " + std::to_string(desc.width) + "x" + std::to_string(desc.height));
    lastDesc = desc;
    if (state_->Removed()) return state_->removedReason;
    if (Failed(display_.createTexture)) return display_.createTexture;
    auto created = std::make_unique<FakeTexture>(display_, "staging@" + name_, desc,
                                                 std::size_t{desc.width} * 4 + display_.rowPadding, UNINITIALISED_BYTE);
    created->device = state_;
    texture = std::move(created);
    return HR_OK;
  }

  const std::shared_ptr<FakeDeviceState>& State() const { return state_; }
  TextureDesc lastDesc;

 private:
  std::shared_ptr<FakeDeviceState> state_;
};

class FakeDesktopResource final : public DesktopResource, public FakeObject {
 public:
  FakeDesktopResource(FakeDisplay& display, int serial, FakeAcquire acquire, std::uint32_t rotation)
      : FakeObject(display, "resource#" + std::to_string(serial)), serial_(serial), acquire_(acquire),
        rotation_(rotation) {}

  HResult QueryTexture2D(DisplayTexturePtr& texture) override {
    display_.Log("QueryInterface " + name_ + " ID3D11Texture2D");
    if (Failed(acquire_.queryTexture)) return acquire_.queryTexture;
    TextureDesc desc;
    desc.width = acquire_.width;
    desc.height = acquire_.height;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = FORMAT_B8G8R8A8_UNORM;
    desc.sampleCount = 1;
    auto image = std::make_unique<FakeTexture>(display_, "image#" + std::to_string(serial_), desc,
                                               std::size_t{desc.width} * 4, 0);
    image->FillDesktop(acquire_.seed, rotation_, acquire_.paint ? *acquire_.paint : PaintFunction{});
    texture = std::move(image);
    return HR_OK;
  }

 private:
  int serial_;
  FakeAcquire acquire_;
  std::uint32_t rotation_;
};

class FakeDuplication final : public OutputDuplication, public FakeObject {
 public:
  FakeDuplication(FakeDisplay& display, std::string name, FakeOutputScript output, FakeDevice& device)
      : FakeObject(display, std::move(name)), output_(output), device_(device.State()) {}

  void GetDesc(DuplicationDesc& desc) override {
    display_.Log("GetDesc " + name_);
    desc.modeWidth = static_cast<std::uint32_t>(output_.rect.right - output_.rect.left);
    desc.modeHeight = static_cast<std::uint32_t>(output_.rect.bottom - output_.rect.top);
    desc.modeFormat = output_.hdr ? FORMAT_R16G16B16A16_FLOAT : FORMAT_B8G8R8A8_UNORM;
    desc.rotation = output_.rotation;
  }

  HResult AcquireNextFrame(std::uint32_t timeoutMilliseconds, FrameInfo& info, DesktopResourcePtr& resource) override {
    display_.Log("AcquireNextFrame " + name_ + " " + std::to_string(timeoutMilliseconds));
    if (holding_) {
      display_.Fault("acquired while holding a frame");
      return HR_DXGI_ERROR_INVALID_CALL;
    }
    if (device_->Removed()) return device_->removedReason;
    if (Failed(stuck_)) return stuck_;
    if (display_.acquires.empty()) return HR_DXGI_ERROR_WAIT_TIMEOUT;
    FakeAcquire acquire = display_.acquires.front();
    display_.acquires.pop_front();
    if (Failed(acquire.result)) {
      if (acquire.result == HR_DXGI_ERROR_ACCESS_LOST || acquire.sticky) stuck_ = acquire.result;
      if (acquire.result == HR_DXGI_ERROR_DEVICE_REMOVED || acquire.result == HR_DXGI_ERROR_DEVICE_RESET ||
          acquire.result == HR_DXGI_ERROR_DEVICE_HUNG) {
        device_->removedReason = acquire.result;
      }
      return acquire.result;
    }
    const bool quarterTurn = output_.rotation == ROTATION_ROTATE90 || output_.rotation == ROTATION_ROTATE270;
    const auto uprightWidth = static_cast<std::uint32_t>(output_.rect.right - output_.rect.left);
    const auto uprightHeight = static_cast<std::uint32_t>(output_.rect.bottom - output_.rect.top);
    if (acquire.width == 0) acquire.width = quarterTurn ? uprightHeight : uprightWidth;
    if (acquire.height == 0) acquire.height = quarterTurn ? uprightWidth : uprightHeight;
    holding_ = true;
    info.lastPresentTime = acquire.lastPresentTime;
    if (Failed(acquire.copyRemovesDevice)) device_->removedByNextCopy = acquire.copyRemovesDevice;
    resource = std::make_unique<FakeDesktopResource>(display_, ++display_.acquisitions, acquire, output_.rotation);
    return acquire.result;
  }

  HResult ReleaseFrame() override {
    display_.Log("ReleaseFrame " + name_);
    if (!holding_) display_.Fault("released a frame not held");
    holding_ = false;
    return HR_OK;
  }

 private:
  FakeOutputScript output_;
  std::shared_ptr<FakeDeviceState> device_;
  bool holding_ = false;
  HResult stuck_ = HR_OK;
};

class FakeOutput1 final : public DisplayOutput1, public FakeObject {
 public:
  FakeOutput1(FakeDisplay& display, std::string id, FakeOutputScript script)
      : FakeObject(display, "output1:" + id), id_(std::move(id)), script_(script) {}

  HResult DuplicateOutput(DisplayDevice& device, OutputDuplicationPtr& duplication) override;

 private:
  std::string id_;
  FakeOutputScript script_;
};

class FakeOutput final : public DisplayOutput, public FakeObject {
 public:
  FakeOutput(FakeDisplay& display, std::string id, FakeOutputScript script)
      : FakeObject(display, "output" + id), id_(std::move(id)), script_(script) {}

  HResult GetDesc(OutputDesc& desc) override {
    display_.Log("GetDesc " + name_);
    if (Failed(script_.getDesc)) return script_.getDesc;
    desc.desktopCoordinates = script_.rect;
    if (!display_.PerMonitorAware()) {
      // The scaled, virtualised rectangle of a thread that is not aware.
      auto scale = [&](std::int32_t v) { return v * 100 / script_.scalePercent; };
      desc.desktopCoordinates = {scale(script_.rect.left), scale(script_.rect.top), scale(script_.rect.right),
                                 scale(script_.rect.bottom)};
    }
    desc.attachedToDesktop = script_.attached;
    return HR_OK;
  }

  HResult QueryOutput1(DisplayOutput1Ptr& output1) override {
    display_.Log("QueryInterface " + name_ + " IDXGIOutput1");
    if (Failed(script_.queryOutput1)) return script_.queryOutput1;
    output1 = std::make_unique<FakeOutput1>(display_, id_, script_);
    return HR_OK;
  }

 private:
  std::string id_;
  FakeOutputScript script_;
};

class FakeAdapter final : public DisplayAdapter, public FakeObject {
 public:
  FakeAdapter(FakeDisplay& display, std::uint32_t index)
      : FakeObject(display, "adapter" + std::to_string(index)), index_(index) {}

  HResult EnumOutputs(std::uint32_t index, DisplayOutputPtr& output) override {
    display_.Log("EnumOutputs " + name_ + " " + std::to_string(index));
    const auto& outputs = display_.script.adapters[index_].outputs;
    if (index >= outputs.size()) return HR_DXGI_ERROR_NOT_FOUND;
    output = std::make_unique<FakeOutput>(display_, std::to_string(index_) + "." + std::to_string(index),
                                          outputs[index]);
    return HR_OK;
  }

  std::uint32_t Index() const { return index_; }

 private:
  std::uint32_t index_;
};

class FakeFactory final : public DisplayFactory, public FakeObject {
 public:
  explicit FakeFactory(FakeDisplay& display) : FakeObject(display, "factory") {}

  HResult EnumAdapters1(std::uint32_t index, DisplayAdapterPtr& adapter) override {
    display_.Log("EnumAdapters1 " + std::to_string(index));
    if (index >= display_.script.adapters.size()) return HR_DXGI_ERROR_NOT_FOUND;
    adapter = std::make_unique<FakeAdapter>(display_, index);
    return HR_OK;
  }
};

class FakeDisplayApi final : public DisplayApi {
 public:
  explicit FakeDisplayApi(FakeDisplay& display) : display_(display) {}

  DpiAwarenessContext SetThreadDpiAwarenessContext(DpiAwarenessContext context) override {
    display_.Log("SetThreadDpiAwarenessContext " + std::to_string(context));
    if (!display_.dpiCallPresent) return DPI_CONTEXT_NONE;
    if (context == DPI_CONTEXT_PER_MONITOR_AWARE_V2 && !display_.perMonitorV2Known) return DPI_CONTEXT_NONE;
    const DpiAwarenessContext previous = display_.threadDpiContext;
    display_.threadDpiContext = context;
    return previous;
  }

  HResult CreateDXGIFactory1(DisplayFactoryPtr& factory) override {
    display_.Log("CreateDXGIFactory1");
    if (Failed(display_.script.createFactory)) return display_.script.createFactory;
    factory = std::make_unique<FakeFactory>(display_);
    return display_.script.createFactory;
  }

  HResult D3D11CreateDevice(DisplayAdapter& adapter, DisplayDevicePtr& device, DisplayContextPtr& context) override {
    auto& fake = static_cast<FakeAdapter&>(adapter);
    display_.Log("D3D11CreateDevice " + fake.Name());
    const HResult result = display_.script.adapters[fake.Index()].createDevice;
    if (Failed(result)) return result;
    const std::string index = std::to_string(fake.Index());
    auto state = std::make_shared<FakeDeviceState>();
    state->name = "device" + index;
    display_.devices.push_back(state);
    device = std::make_unique<FakeDevice>(display_, "device" + index, state);
    context = std::make_unique<FakeContext>(display_, "context" + index, state);
    return HR_OK;
  }

 private:
  FakeDisplay& display_;
};

inline HResult FakeOutput1::DuplicateOutput(DisplayDevice& device, OutputDuplicationPtr& duplication) {
  auto& fakeDevice = static_cast<FakeDevice&>(device);
  display_.Log("DuplicateOutput " + name_ + " " + fakeDevice.Name());
  if (Failed(script_.duplicate)) return script_.duplicate;
  duplication = std::make_unique<FakeDuplication>(display_, "duplication" + id_, script_, fakeDevice);
  return HR_OK;
}

// A display with one adapter and one attached output of the given size.
inline FakeDisplayScript OneOutput(std::int32_t width, std::int32_t height,
                                   std::uint32_t rotation = ROTATION_IDENTITY) {
  FakeDisplayScript script;
  FakeAdapterScript adapter;
  FakeOutputScript output;
  output.rect = {0, 0, width, height};
  output.rotation = rotation;
  adapter.outputs.push_back(output);
  script.adapters.push_back(adapter);
  return script;
}

}  // namespace vantrel::testing
