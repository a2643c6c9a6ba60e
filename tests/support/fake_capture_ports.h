#pragma once
// Fakes of the capture worker's ports that write every call, and every
// release of a buffer they hand out, into one shared CallLog, so that a test
// reads the order of everything the worker did in one list. The platform's
// counter is the test's to set; Sleep advances it. Actions hung on log
// entries (CallLog::When) flip the recording flags between passes.
//
// A worker that never ends must fail its test, not hang the suite or grow
// the log until memory runs out: the platform answers at most
// counterReadCeiling counter reads (every pass makes at least one), then
// throws PassCeilingReached, which GoogleTest reports as a failure.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control/capture_worker.h"
#include "control/capture_ports.h"

namespace vantrel::testing {

class CallLog {
 public:
  void Add(std::string entry) {
    entries_.push_back(std::move(entry));
    const std::string& added = entries_.back();
    for (Trigger& trigger : triggers_) {
      if (added.rfind(trigger.prefix, 0) != 0) continue;
      ++trigger.seen;
      if (trigger.occurrence == 0 || trigger.seen == trigger.occurrence) trigger.action();
    }
  }

  // Runs action right after the occurrence-th entry (1-based) that starts
  // with prefix; occurrence 0 runs it after every such entry. Actions set
  // flags or the counter; they must not log or add triggers themselves.
  void When(std::string prefix, int occurrence, std::function<void()> action) {
    triggers_.push_back(Trigger{std::move(prefix), occurrence, 0, std::move(action)});
  }

  const std::vector<std::string>& Entries() const { return entries_; }

  // The entries that start with one of the prefixes, in order.
  std::vector<std::string> Matching(std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> found;
    for (const std::string& entry : entries_) {
      for (std::string_view prefix : prefixes) {
        if (entry.rfind(prefix, 0) == 0) {
          found.push_back(entry);
          break;
        }
      }
    }
    return found;
  }

  // The entries strictly between the first `from` and the next `to` after it.
  std::vector<std::string> Between(std::string_view from, std::string_view to) const {
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string& entry : entries_) {
      if (!inside) {
        inside = entry == from;
        continue;
      }
      if (entry == to) return found;
      found.push_back(entry);
    }
    return found;
  }

 private:
  struct Trigger {
    std::string prefix;
    int occurrence;
    int seen;
    std::function<void()> action;
  };
  std::vector<std::string> entries_;
  std::vector<Trigger> triggers_;
};

inline std::string HexCode(HResult code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  return text;
}

// ASCII as is, anything else as '?': enough for the paths of the tests.
inline std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

inline const char* SourceName(AudioSourceId source) {
  return source == AudioSourceId::Loopback ? "loopback" : "microphone";
}

// A media buffer whose destruction (the release of its reference) is logged.
class LoggedMediaBuffer final : public MediaBuffer {
 public:
  LoggedMediaBuffer(CallLog& log, std::string name, std::uint32_t maxLength)
      : log_(log), name_(std::move(name)), bytes_(maxLength) {}
  ~LoggedMediaBuffer() override { log_.Add("Release(" + name_ + ")"); }
  LoggedMediaBuffer(const LoggedMediaBuffer&) = delete;
  LoggedMediaBuffer& operator=(const LoggedMediaBuffer&) = delete;

  std::uint8_t* Lock() override { return bytes_.data(); }
  void Unlock() override {}
  void SetCurrentLength(std::uint32_t bytes) override { currentLength = bytes; }

  std::uint32_t currentLength = 0;

 private:
  CallLog& log_;
  std::string name_;
  std::vector<std::uint8_t> bytes_;
};

struct PassCeilingReached : std::runtime_error {
  PassCeilingReached() : std::runtime_error("the worker ran past the fake platform's ceiling of counter reads") {}
};

class FakeWorkerPlatform final : public WorkerPlatform {
 public:
  explicit FakeWorkerPlatform(CallLog& log) : log_(log) {}

  void EnterApartment() override { log_.Add("CoInitializeEx"); }
  void StartMediaFoundation() override { log_.Add("MFStartup"); }
  void ShutdownMediaFoundation() override {
    log_.Add("MFShutdown");
    heldUntilShutdown = false;
  }
  void LeaveApartment() override { log_.Add("CoUninitialize"); }
  std::int64_t QueryFrequency() override {
    log_.Add("QueryFrequency");
    return frequency;
  }
  std::int64_t QueryCounter() override {
    if (++counterReads > counterReadCeiling) throw PassCeilingReached();
    const std::int64_t value = now;
    log_.Add("QueryCounter");
    return value;
  }
  void Sleep(int milliseconds) override {
    now += Counts(milliseconds);
    log_.Add("Sleep(" + std::to_string(milliseconds) + ")");
  }

  bool QueryFreeDiskBytes(const std::u16string&, std::uint64_t& bytes) override {
    log_.Add("QueryFreeDiskBytes");
    if (!freeDiskKnown) return false;
    bytes = freeDiskBytes;
    return true;
  }
  // The output folder: CreateFileW(CREATE_NEW) creates a name that is not
  // there and answers ERROR_FILE_EXISTS for one that is
  // (https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-createfilew);
  // DeleteFileW answers ERROR_FILE_NOT_FOUND for a name that is not there,
  // and fails while another handle holds the file without FILE_SHARE_DELETE
  // (https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-deletefilew):
  // heldUntilShutdown stands for Media Foundation keeping the file open
  // until MFShutdown, answered with ERROR_SHARING_VIOLATION; deleteResult a
  // file that cannot go at all (read-only: ERROR_ACCESS_DENIED).
  FileClaim CreateNewFile(const std::u16string& path, HResult& failure) override {
    log_.Add("CreateNewFile(" + Narrow(path) + ")");
    if (Failed(createResult)) {
      failure = createResult;
      return FileClaim::Failed;
    }
    if (!files.insert(path).second) return FileClaim::Exists;
    return FileClaim::Claimed;
  }
  HResult DeleteOutputFile(const std::u16string& path) override {
    log_.Add("DeleteOutputFile");
    if (Failed(deleteResult)) return deleteResult;
    if (heldUntilShutdown) return HR_SHARING_VIOLATION;
    if (files.erase(path) == 0) return HR_FILE_NOT_FOUND;
    return HR_OK;
  }

  std::int64_t Counts(double milliseconds) const {
    return static_cast<std::int64_t>(milliseconds * static_cast<double>(frequency) / 1000.0 + 0.5);
  }

  std::int64_t frequency = 10'000'000;
  std::int64_t now = 0;
  std::int64_t counterReads = 0;
  std::int64_t counterReadCeiling = 100'000;
  bool freeDiskKnown = true;
  std::uint64_t freeDiskBytes = 100'000'000'000;
  // HRESULT_FROM_WIN32 of ERROR_FILE_NOT_FOUND and ERROR_SHARING_VIOLATION.
  static constexpr HResult HR_FILE_NOT_FOUND = static_cast<HResult>(0x80070002u);
  static constexpr HResult HR_SHARING_VIOLATION = static_cast<HResult>(0x80070020u);
  std::set<std::u16string> files;  // the names in the output folder
  HResult createResult = HR_OK;    // a failure: every CreateNewFile fails with it
  bool heldUntilShutdown = false;  // deletions fail until MFShutdown
  HResult deleteResult = HR_OK;    // a failure: every DeleteOutputFile fails with it

 private:
  CallLog& log_;
};

class FakeScreenCapture final : public ScreenCapture {
 public:
  explicit FakeScreenCapture(CallLog& log) : log_(log) {}

  bool SelectDesktopOutput(HResult& lastResult) override {
    log_.Add("SelectDesktopOutput");
    open_ = selectSucceeds;
    if (!open_) lastResult = selectResult;
    return open_;
  }
  std::uint32_t Width() const override { return width; }
  std::uint32_t Height() const override { return height; }
  bool FitLandscapeLimits() override {
    log_.Add("FitLandscapeLimits");
    if (!landscapeFit || *landscapeFit == std::pair{width, height}) return false;
    std::tie(width, height) = *landscapeFit;
    return true;
  }
  bool IsOpen() const override { return open_; }
  HResult CreateStagingTexture() override {
    log_.Add("CreateStagingTexture");
    staged_ = Succeeded(stagingResult);
    return stagingResult;
  }
  void BeginFrames() override {
    log_.Add("BeginFrames");
    hasFrame_ = false;
  }
  GrabResult GrabFrame(MediaTime) override {
    GrabResult result = GrabResult::NoNewFrame;
    if (!grabs.empty()) {
      result = grabs.front();
      grabs.pop_front();
    }
    if (result == GrabResult::FrameCopied) hasFrame_ = true;
    log_.Add("GrabFrame");
    return result;
  }
  bool HasFrame() const override { return hasFrame_; }
  bool ReopenScreenSource(HResult& lastResult) override {
    open_ = true;
    if (!reopens.empty()) {
      open_ = reopens.front();
      reopens.pop_front();
    }
    if (!open_) lastResult = HR_DXGI_ERROR_NOT_FOUND;
    log_.Add("ReopenScreenSource");
    return open_;
  }
  void RenewStagingTexture() override {
    staged_ = open_;
    log_.Add("RenewStagingTexture");
  }
  MediaBufferPtr PackFrame() override {
    log_.Add("PackFrame");
    if (!open_ || !staged_ || !hasFrame_ || failPack) return nullptr;
    return std::make_unique<LoggedMediaBuffer>(log_, "video", width * height * 4);
  }
  bool HasFreeFrameBuffer() const override { return freeFrameBuffer; }
  void ReleaseStagingTexture() override {
    staged_ = false;
    log_.Add("ReleaseStagingTexture");
  }
  void ReleaseScreenSource() override {
    open_ = false;
    log_.Add("ReleaseScreenSource");
  }

  bool selectSucceeds = true;
  HResult selectResult = HR_OK;
  HResult stagingResult = HR_OK;
  std::uint32_t width = 64;
  std::uint32_t height = 32;
  // The frame FitLandscapeLimits holds a portrait frame to; none: it fits.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> landscapeFit;
  std::deque<GrabResult> grabs;  // then NoNewFrame
  std::deque<bool> reopens;      // then re-opens succeed
  bool failPack = false;
  bool freeFrameBuffer = true;  // false: the writer holds every frame buffer

 private:
  CallLog& log_;
  bool open_ = false;
  bool staged_ = false;
  bool hasFrame_ = false;
};

class FakeAudioCapture final : public AudioCapture {
 public:
  explicit FakeAudioCapture(CallLog& log) : log_(log) {}

  bool OpenLoopback() override {
    log_.Add("OpenLoopback");
    return loopbackOpens;
  }
  bool OpenMicrophone() override {
    log_.Add("OpenMicrophone");
    return microphoneOpens;
  }
  void DrainAndDiscard(AudioSourceId source) override {
    log_.Add(std::string("DrainAndDiscard(") + SourceName(source) + ")");
  }
  void ReadPendingPackets(AudioSourceId source, const RecordingClock&, const CounterClock& readClock) override {
    log_.Add(std::string("ReadPendingPackets(") + SourceName(source) + ")");
    if (onRead) onRead(source, readClock);
  }
  std::optional<AudioBlock> MixNextBlock(MediaTime recordingTime) override {
    log_.Add("MixNextBlock(" + std::to_string(loopbackOpens) + "," + std::to_string(microphoneOpens) + "," +
             std::to_string(recordingTime) + ")");
    return NextBlock();
  }
  std::optional<AudioBlock> MixFinalBlock(MediaTime recordingEnd) override {
    log_.Add("MixFinalBlock(" + std::to_string(recordingEnd) + ")");
    if (finalBlocks == 0) return std::nullopt;
    --finalBlocks;
    return NextBlock();
  }
  bool IsSourceOpen(AudioSourceId source) const override {
    return source == AudioSourceId::Loopback ? loopbackOpens : microphoneOpens;
  }
  bool IsSourceMissing(AudioSourceId source) const override {
    return source == AudioSourceId::Loopback ? loopbackMissing : microphoneMissing;
  }
  std::optional<AudioBlock> NextBlock() {
    if (!mixYields) return std::nullopt;
    AudioBlock block;
    block.buffer = std::make_unique<LoggedMediaBuffer>(log_, "audio", 3840);
    block.sampleTime = nextSampleTime;
    block.duration = blockDuration;
    nextSampleTime += blockDuration;
    return block;
  }
  void CloseSource(AudioSourceId source) override {
    log_.Add(std::string("CloseSource(") + SourceName(source) + ")");
  }

  bool loopbackOpens = true;
  bool microphoneOpens = true;
  bool loopbackMissing = false;
  bool microphoneMissing = false;
  bool mixYields = true;
  int finalBlocks = 1;  // blocks MixFinalBlock yields (when mixYields) before nothing
  MediaTime blockDuration = 200'000;
  MediaTime nextSampleTime = 0;
  // Called after each read is logged, with the clock the real reader asks
  // right after taking each packet.
  std::function<void(AudioSourceId, const CounterClock&)> onRead;

 private:
  CallLog& log_;
};

class FakeMediaWriter final : public MediaWriter {
 public:
  explicit FakeMediaWriter(CallLog& log) : log_(log) {}

  HResult Open(const std::u16string& path) override {
    log_.Add("Open(" + Narrow(path) + ")");
    return openResult;
  }
  HResult AddVideoStream(std::uint32_t width, std::uint32_t height) override {
    log_.Add("AddVideoStream(" + std::to_string(width) + "x" + std::to_string(height) + ")");
    return addVideoResult;
  }
  HResult SetVideoInput(std::uint32_t width, std::uint32_t height) override {
    log_.Add("SetVideoInput(" + std::to_string(width) + "x" + std::to_string(height) + ")");
    return setVideoInputResult;
  }
  void AddAudioStream(bool anySourceOpen) override {
    log_.Add("AddAudioStream(" + std::to_string(anySourceOpen) + ")");
    audioEnabled_ = anySourceOpen && acceptsAudio;
  }
  HResult StartWriting() override {
    log_.Add("StartWriting");
    return startResult;
  }
  HResult WriteBuffer(std::uint32_t stream, MediaBuffer&, MediaTime sampleTime, MediaTime duration) override {
    const char* name = stream == VIDEO_STREAM ? "video" : stream == AUDIO_STREAM ? "audio" : "unknown";
    log_.Add(std::string("WriteBuffer(") + name + "," + std::to_string(sampleTime) + "," + std::to_string(duration) +
             ")");
    ++writes;
    return failWrite == 0 || writes == failWrite ? writeResult : HR_OK;
  }
  HResult SendVideoTick(MediaTime time) override {
    log_.Add("SendVideoTick(" + std::to_string(time) + ")");
    return tickResult;
  }
  HResult Finish() override {
    log_.Add("Finish");
    return finishResult;
  }
  void Close() override { log_.Add("Close"); }
  std::uint32_t AudioSamplesInFlight() const override { return audioInFlight; }
  std::uint32_t VideoStream() const override { return VIDEO_STREAM; }
  std::uint32_t AudioStream() const override { return AUDIO_STREAM; }
  bool AudioEnabled() const override { return audioEnabled_; }

  static constexpr std::uint32_t VIDEO_STREAM = 0;
  static constexpr std::uint32_t AUDIO_STREAM = 1;

  HResult openResult = HR_OK;
  HResult addVideoResult = HR_OK;
  HResult setVideoInputResult = HR_OK;
  HResult startResult = HR_OK;
  HResult finishResult = HR_OK;
  // The failWrite-th WriteBuffer (from 1; 0: every one) answers writeResult.
  HResult writeResult = HR_OK;
  int failWrite = 0;
  int writes = 0;
  HResult tickResult = HR_OK;
  bool acceptsAudio = true;
  std::uint32_t audioInFlight = 0;

 private:
  CallLog& log_;
  bool audioEnabled_ = false;
};

class FakeFailureReporter final : public FailureReporter {
 public:
  explicit FakeFailureReporter(CallLog& log) : log_(log) {}
  void ReportFailure(TextId message, HResult code) override {
    log_.Add("ReportFailure(" + std::to_string(static_cast<int>(message)) + "," + HexCode(code) + ")");
  }

 private:
  CallLog& log_;
};

// All five fakes on one log, and the ports the worker takes.
struct FakeCapturePorts {
  CallLog log;
  FakeWorkerPlatform platform{log};
  FakeScreenCapture screen{log};
  FakeAudioCapture audio{log};
  FakeMediaWriter writer{log};
  FakeFailureReporter reporter{log};
  CapturePorts ports{platform, screen, audio, writer, reporter};
};

// Runs one recording through the worker. A recording that was saved keeps
// its file: nothing on its way out may delete it.
inline WorkerOutcome RunKeepingSavedFile(const RecordingFlags& flags, CapturePorts& ports, const CallLog& log) {
  const WorkerOutcome outcome = RunCaptureWorker(u"C:\\Videos\\Rec.mp4", flags, ports);
  if (outcome == WorkerOutcome::Saved) {
    EXPECT_TRUE(log.Matching({"DeleteOutputFile"}).empty()) << "a saved recording's file was deleted";
  }
  return outcome;
}

}  // namespace vantrel::testing
