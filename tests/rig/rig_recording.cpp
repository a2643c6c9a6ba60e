#include "tests/rig/rig_recording.h"

#include <mfapi.h>

#include <atomic>
#include <cmath>
#include <cwchar>
#include <memory>
#include <thread>
#include <vector>

#include "capture/audio/audio_source.h"
#include "capture/audio/endpoint_audio_capture.h"
#include "capture/audio/packet_sink.h"
#include "capture/audio/sample_conversion.h"
#include "capture/audio/win/core_audio_endpoint_api.h"
#include "capture/screen/desktop_screen_capture.h"
#include "control/capture_worker.h"
#include "control/win/win_worker_platform.h"
#include "encode/mp4_writer.h"
#include "encode/win/mf_media_buffer.h"
#include "encode/win/mf_sink_writer_api.h"
#include "tests/rig/rig_speaker.h"
#include "tests/support/counter_time_clock.h"
#include "tests/win/wine_version.h"

namespace vantrel::rig {
namespace {

class Reporter final : public FailureReporter {
 public:
  void ReportFailure(TextId, HResult code) override { failure = code; }
  std::atomic<HResult> failure{HR_OK};
};

// The frames of every packet read, as they were read: stereo, at the
// source's own rate, nothing placed by capture time (a stamp that jumps
// under load would otherwise add silence that never passed in real time).
class ReadOrderSink final : public PacketSink {
 public:
  void AppendPacket(const PacketFormat& format, const std::uint8_t* data, std::uint32_t frames, std::uint32_t flags,
                    std::optional<MediaTime>) override {
    const PacketKind kind = ClassifyPacket(format, data, frames, flags);
    if (kind == PacketKind::Ignored) return;
    rate = format.sampleRate;
    const std::size_t at = stereo.size();
    stereo.resize(at + 2 * static_cast<std::size_t>(frames));
    ConvertToStereo(kind, format, StereoMixFor(format.channels, format.channelMask), data, 0, frames, &stereo[at]);
  }
  std::vector<float> stereo;
  std::int32_t rate = MIX_SAMPLE_RATE;
};

// A second reader of one source through the real adapter (OpenMicrophone or
// OpenLoopback, ReadPendingPackets, the conversion), beside the recorder's
// own, that notes when each click became readable: the platform's way from
// the rig's render stream through the sound server to a reader. A click's
// offset in the file is taken against the image on screen at that moment,
// so that the rig's and the sound server's latency (100 to 200 ms and
// varying under Wine and PulseAudio) is not counted against the recorder.
// The moment is the read's, less the frames read after the onset: a witness
// held up by the machine still names when the click could first be read.
class ClickWitness {
 public:
  explicit ClickWitness(bool loopback) : loopback_(loopback) {}
  ~ClickWitness() { Stop(); }
  ClickWitness(const ClickWitness&) = delete;
  ClickWitness& operator=(const ClickWitness&) = delete;

  void Start() {
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Counter times at which each click's onset arrived, in order.
  std::vector<std::int64_t> heard;
  bool opened = false;

 private:
  void Run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      LARGE_INTEGER frequency;
      QueryPerformanceFrequency(&frequency);
      auto core = CreateCoreAudioEndpointApi();
      AudioSource source;
      opened = loopback_ ? OpenLoopback(source, *core) : OpenMicrophone(source, *core);
      ReadOrderSink read;
      const testing::FirstCaptureClock clock;
      std::int64_t quietSince = Counter();
      while (opened && running_.load()) {
        Sleep(5);
        ReadPendingPackets(source, read, clock);
        const std::int64_t now = Counter();
        const std::size_t frames = read.stereo.size() / 2;
        for (std::size_t i = 0; i < frames; ++i) {
          const bool loud = std::fabs(read.stereo[2 * i]) >= CLICK_LEVEL || std::fabs(read.stereo[2 * i + 1]) >= CLICK_LEVEL;
          if (!loud) continue;
          // The frames after the onset are taken to have arrived by now.
          const auto after = static_cast<std::int64_t>(frames - i) * frequency.QuadPart / read.rate;
          if (now - after - quietSince > frequency.QuadPart / 2) heard.push_back(now - after);
          quietSince = now;
          break;
        }
        read.stereo.clear();
      }
      CloseSource(source);
    }
    CoUninitialize();
  }

  static constexpr float CLICK_LEVEL = 0.5f;
  const bool loopback_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

// <temp>\Rec_rig.mp4, with no file of that name left from an earlier run.
std::wstring FreeOutputPath() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"Rec_rig.mp4";
  DeleteFileW(path.c_str());
  return path;
}

}  // namespace

std::int64_t Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void SleepUntil(std::int64_t counter) {
  while (Counter() < counter) Sleep(1);
}

void Record(RigRun& run, const RigLength& length) {
  DuplicationRecord& duplication = run.duplication;
  run.wine = testing::WineMajorVersion();
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const std::int64_t f = frequency.QuadPart;
  auto after = [f](std::int64_t from, double seconds) { return from + static_cast<std::int64_t>(seconds * static_cast<double>(f)); };
  run.timetable = {Counter(), f};
  run.schedule.frequency = f;
  RigSpeaker microphoneFeed(L"MicFeed");
  RigSpeaker speaker(L"");
  const bool microphoneFeedOn = microphoneFeed.Start();
  const bool speakerOn = speaker.Start();
  run.speakerErrors = microphoneFeed.error + (speaker.error.empty() ? "" : "; " + speaker.error);
  ClickWitness microphoneWitness(false);
  ClickWitness loopbackWitness(true);
  microphoneWitness.Start();
  if (run.wine != 8) loopbackWitness.Start();

  const std::wstring outputPath = FreeOutputPath();
  run.outputPath.assign(outputPath.begin(), outputPath.end());
  // Made with one reference, which run.writer takes over (not through
  // ComPtr::Attach: MinGW-w64's adds a reference of its own).
  RigSinkWriter* made = RigSinkWriter::Create();
  run.writer = made;
  made->Release();
  RigSinkWriter* writer = run.writer.Get();
  writer->keepLog = length.keepLog;
  duplication.keepLog = length.keepLog;
  RecordingFlags flags;
  flags.recording = true;
  Reporter reporter;
  std::thread worker([&] {
    // Made in the order the program makes them, on the worker thread.
    WinWorkerPlatform platform;
    MfMediaBufferFactory buffers;
    DesktopScreenCapture screen(std::make_unique<RigDisplayApi>(run.timetable, duplication), buffers);
    EndpointAudioCapture audio(CreateCoreAudioEndpointApi(), buffers);
    auto factory = [&run, writer](LPCWSTR url, IMFByteStream*, IMFAttributes*, IMFSinkWriter** out) {
      run.adapterPath.assign(url, url + wcslen(url));
      writer->AddRef();
      *out = writer;
      return S_OK;
    };
    Mp4Writer mp4(std::make_unique<MfSinkWriterApi>(factory));
    CapturePorts ports{platform, screen, audio, mp4, reporter};
    run.highResolutionTimer = platform.HasHighResolutionTimer();
    run.raisedTimerResolution = platform.RaisedTimerResolution();
    run.outcome = RunCaptureWorker(std::u16string(outputPath.begin(), outputPath.end()), flags, ports);
  });

  // Wait for the first image to reach the writer (set-up done). Set-up
  // takes a second or two, but on a machine shared with busy builds it has
  // taken over 15 s: the limit only ends a run whose set-up never ends.
  const std::int64_t giveUp = after(Counter(), 60.0);
  while (writer->firstVideoArrival.load() == 0 && Counter() < giveUp && run.outcome != WorkerOutcome::Saved) {
    Sleep(5);
  }
  const std::int64_t first = writer->firstVideoArrival.load();
  run.started = first != 0;
  if (run.started) {
    RigSchedule& s = run.schedule;
    s.firstArrival = first;
    // Clicks at the moment an image appears on screen.
    s.microphoneClickFrame = run.timetable.FrameAt(after(first, MICROPHONE_CLICK_AFTER_S)) + 1;
    s.microphoneClickAt = run.timetable.origin + s.microphoneClickFrame * f / PRESENTS_PER_SECOND;
    s.loopbackClickFrame = run.timetable.FrameAt(after(first, LOOPBACK_CLICK_AFTER_S)) + 1;
    s.loopbackClickAt = run.timetable.origin + s.loopbackClickFrame * f / PRESENTS_PER_SECOND;
    if (microphoneFeedOn) microphoneFeed.ScheduleClick(s.microphoneClickAt);
    if (speakerOn) speaker.ScheduleClick(s.loopbackClickAt);
    // The pause is timed from the instant the flag was set, and the figures
    // measure against the instants at which the flags changed: on a loaded
    // machine this thread, too, wakes late.
    SleepUntil(after(first, PAUSE_AFTER_S));
    s.pauseAt = Counter();
    flags.pauseToggledAt = s.pauseAt;  // as the window's controller tells it
    flags.paused = true;
    const double toneSeconds = PAUSE_S - 1.0;
    if (microphoneFeedOn) microphoneFeed.ScheduleTone(after(s.pauseAt, 0.5), toneSeconds);
    if (speakerOn) speaker.ScheduleTone(after(s.pauseAt, 0.5), toneSeconds);
    SleepUntil(after(s.pauseAt, PAUSE_S));
    s.resumeAt = Counter();
    flags.pauseToggledAt = s.resumeAt;
    flags.paused = false;
    const std::int64_t stopAt = after(first, length.stopAfterS);
    if (length.untilStop) length.untilStop(first, stopAt);
    SleepUntil(stopAt);
  }
  flags.recording = false;
  run.schedule.stopAt = Counter();
  worker.join();
  microphoneWitness.Stop();
  loopbackWitness.Stop();
  if (!microphoneWitness.heard.empty()) run.schedule.microphoneClickHeardAt = microphoneWitness.heard.front();
  if (!loopbackWitness.heard.empty()) run.schedule.loopbackClickHeardAt = loopbackWitness.heard.front();
  microphoneFeed.Stop();
  speaker.Stop();
  const std::wstring adapterPath(run.adapterPath.begin(), run.adapterPath.end());
  run.outputFileClaimed = !adapterPath.empty() && GetFileAttributesW(adapterPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (run.outputFileClaimed) DeleteFileW(adapterPath.c_str());
  run.setupFailure = reporter.failure.load();
  run.duplicationBreaches = duplication.ruleBreaches.load();
  run.microphoneSoundFrames = microphoneFeed.soundFramesPlayed.load();
  run.speakerSoundFrames = speaker.soundFramesPlayed.load();
}

}  // namespace vantrel::rig
