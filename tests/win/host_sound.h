#pragma once
// What the sound tests under Wine share: the worker's multithreaded COM
// apartment, and host programs (sox, paplay, pactl) run beside the test on the
// private PulseAudio daemon named by PULSE_SERVER.
//
// Under Wine a process may start a host program: CreateProcessW of
// /bin/sh runs it with the environment the test was started with, so PULSE_SERVER
// reaches it. Everything here runs on the test's own thread.
#include <windows.h>
#include <objbase.h>

#include <string>

namespace vantrel::testing {

class MtaApartment {
 public:
  MtaApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~MtaApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  MtaApartment(const MtaApartment&) = delete;
  MtaApartment& operator=(const MtaApartment&) = delete;
  bool Entered() const { return SUCCEEDED(hr_); }

 private:
  HRESULT hr_;
};

inline bool PulseServerNamed() { return GetEnvironmentVariableW(L"PULSE_SERVER", nullptr, 0) > 0; }

// Starts `/bin/sh -c script` on the host. Wine gives no waitable handle for
// a host process (WaitForSingleObject fails), so when waitMs is not 0 the
// script's exit status is written to a file under the host's /tmp (seen as
// Z:\\tmp) and waited for, waitMs at most. True when the script started and,
// when waited for, ended with status 0 in time. script must not hold a double
// quote.
inline bool RunHostShell(const std::wstring& script, DWORD waitMs) {
  static int runs = 0;
  const std::wstring marker =
      L"vantrel-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs) + L".status";
  std::wstring command = L"/bin/sh -c \"" + script;
  if (waitMs != 0) command += L"; echo $? >/tmp/" + marker + L".part && mv /tmp/" + marker + L".part /tmp/" + marker;
  command += L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (waitMs == 0) return true;
  const std::wstring status = L"Z:\\tmp\\" + marker;
  for (DWORD waited = 0; waited <= waitMs; waited += 10) {
    const HANDLE file = CreateFileW(status.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char text[16] = {};
      DWORD read = 0;
      const BOOL ok = ReadFile(file, text, sizeof text - 1, &read, nullptr);
      CloseHandle(file);
      return ok && read > 0 && text[0] == '0' && (text[1] == '\n' || text[1] == '\0');
    }
    Sleep(10);
  }
  return false;
}

// A stereo 16-bit 44.1 kHz sine of hz at amplitude (of full scale), played
// by the host's sox and paplay into sink (the daemon's default sink when
// empty) for at most seconds, from construction until destruction, so that
// no tone outlives its test into the next one. Playing() is false when the
// host programs could not be started.
class HostTone {
 public:
  HostTone(double hz, double amplitude, int seconds, const std::wstring& sink)
      : pidFile_(L"/tmp/vantrel-tone-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++Count()) + L".pid") {
    std::wstring script = L"sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth " + std::to_wstring(seconds) +
                          L" sine " + std::to_wstring(hz) + L" vol " + std::to_wstring(amplitude) +
                          L" | paplay --raw --format=s16le --rate=44100 --channels=2";
    if (!sink.empty()) script += L" --device=" + sink;
    // paplay's PID, the pipeline's last process: stopping it ends sox too.
    playing_ = RunHostShell(script + L" & echo $! >" + pidFile_ + L"; wait", 0);
  }
  ~HostTone() {
    if (playing_) RunHostShell(L"for i in $(seq 50); do [ -s " + pidFile_ + L" ] && break; sleep 0.05; done; kill $(cat " + pidFile_ +
                                 L") 2>/dev/null; rm -f " + pidFile_,
                             5'000);
  }
  HostTone(const HostTone&) = delete;
  HostTone& operator=(const HostTone&) = delete;
  bool Playing() const { return playing_; }

 private:
  static int& Count() {
    static int count = 0;
    return count;
  }

  std::wstring pidFile_;
  bool playing_ = false;
};

}  // namespace vantrel::testing
