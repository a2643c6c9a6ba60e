#pragma once
// Identifiers of the 24 user-visible texts; the value indexes a TextTable.
#include <cstdint>

namespace vantrel {

enum class TextId : std::uint8_t {
  Title = 0,
  SaveToLabel = 1,
  BrowseButton = 2,
  BrowseTitle = 3,
  StartButton = 4,
  PauseButton = 5,
  ResumeButton = 6,
  StopButton = 7,
  StatusReady = 8,
  StatusRecording = 9,
  StatusPaused = 10,
  StatusSaved = 11,
  StatusFailed = 12,
  ErrorTitle = 13,
  ErrorCodeLabel = 14,
  ErrCaptureScreen = 15,
  ErrStagingTexture = 16,
  ErrCreateOutput = 17,
  ErrH264Unsupported = 18,
  ErrVideoInputType = 19,
  ErrStartWriter = 20,
  // The recording word while a sound source could not be opened.
  StatusRecordingNoMicrophone = 21,
  StatusRecordingNoSystemSound = 22,
  StatusRecordingNoSound = 23,
};

constexpr int TEXT_ID_COUNT = 24;

}  // namespace vantrel
