#pragma once
// Sound played into the rig's audio devices at chosen moments: a render
// stream of the platform's own Core Audio on one endpoint, fed with silence
// and, at the times asked for, a click or a tone. Under Wine the endpoints
// are the private PulseAudio daemon's sinks: "MicFeed" (whose monitor is the
// microphone) and the default sink "Speaker" (what loopback records).
//
// The stream is kept about LEAD_MS ahead of the device. A sound asked for at
// performance-counter time T is placed at the frame that the queue then
// says plays at T: the frames queued ahead (GetCurrentPadding) play first
// ("IAudioClient::GetCurrentPadding method", "IAudioRenderClient::GetBuffer
// method": the buffer handed out follows the padding). The device's own
// latency beyond the queue is not known here and shows in the figures.
//
// Thread: its own render thread in the multithreaded apartment; Schedule and
// the figures from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::rig {

class RigSpeaker {
 public:
  static constexpr int LEAD_MS = 20;

  // nameContains empty: the default render endpoint (console role).
  explicit RigSpeaker(std::wstring nameContains);
  ~RigSpeaker();
  RigSpeaker(const RigSpeaker&) = delete;
  RigSpeaker& operator=(const RigSpeaker&) = delete;

  // Opens the endpoint and starts the render thread; false when the endpoint
  // or the stream could not be had (error says which call).
  bool Start();
  void Stop();

  // A 10 ms burst of 2 kHz at 0.8 of full scale, starting at counter time at.
  void ScheduleClick(std::int64_t at);
  // A 440 Hz tone at 0.3 of full scale, from counter time at for seconds.
  void ScheduleTone(std::int64_t at, double seconds);

  std::string error;
  // Frames of scheduled sound that were placed later than asked (the render
  // thread saw the request too late), per sound, in frames of the stream.
  std::vector<std::int64_t> lateFrames;
  std::atomic<std::int64_t> soundFramesPlayed{0};

 private:
  struct Sound {
    std::int64_t at = 0;
    double seconds = 0.0;
    double hz = 0.0;
    float amplitude = 0.0f;
    std::int64_t firstFrame = -1;  // stream frame, once placed
  };

  void Run();

  std::wstring nameContains_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int> opened_{0};  // 0 pending, 1 opened, -1 failed
  std::mutex mutex_;
  std::vector<Sound> sounds_;
};

}  // namespace vantrel::rig
