#pragma once
// Identifiers of the user-visible texts; the value indexes a TextTable.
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
  // Start, on a system without Media Foundation (Windows N and KN editions
  // without the Media Feature Pack).
  ErrMediaFoundationMissing = 21,
  // Start, when the output path is longer than the system takes.
  ErrPathTooLong = 22,
  // The reason shown on the shutdown screen while a recording is finalized.
  SavingRecording = 23,
  ErrWriteFailed = 24,     // a sample could not be written: the recording ended
  ErrDiskAlmostFull = 25,  // the output volume ran low: the recording ended
  // The recording word while a sound source could not be opened.
  StatusRecordingNoMicrophone = 26,
  StatusRecordingNoSystemSound = 27,
  StatusRecordingNoSound = 28,
  // The failure box's title when a recording ended in the middle (a failed
  // write, a disk almost full); set-up failures keep ErrorTitle.
  RecordingStoppedTitle = 29,
  // The buttons' tooltips: the global keys, or that another program holds one.
  HotKeyStartStop = 30,
  HotKeyPauseResume = 31,
  HotKeyStartStopTaken = 32,
  HotKeyPauseResumeTaken = 33,
  // The recording word while the encoder is behind and frames are dropped.
  StatusRecordingFramesDropped = 34,
};

constexpr int TEXT_ID_COUNT = 35;

}  // namespace vantrel
