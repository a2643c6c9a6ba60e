#pragma once
// The texts a user sees, written out independently of the recorder's tables.
#include <string>

namespace e2e {

struct Texts {
  std::wstring title;
  std::wstring saveTo;
  std::wstring browse;
  std::wstring browseTitle;
  std::wstring start;
  std::wstring pause;
  std::wstring stop;
  std::wstring ready;
  std::wstring recording;
  std::wstring failed;
  std::wstring errorTitle;
  std::wstring errorCodeLabel;
  std::wstring errCaptureScreen;
  std::wstring errMediaFoundation;
  std::wstring errPathTooLong;
  std::wstring paused;
  std::wstring tipStartStop;       // the tooltip of Start and Stop
  std::wstring tipStartStopTaken;  // the same when another program holds the key
};

extern const Texts ENGLISH;
extern const Texts CHINESE;

}  // namespace e2e
