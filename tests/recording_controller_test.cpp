#include "control/recording_controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/text_table.h"
#include "control/controller_constants.h"

namespace vantrel {
namespace {

// What the user sees and what the worker reads, in one comparable value.
struct Snapshot {
  bool recording = false;
  bool paused = false;
  bool start = false;
  bool browse = false;
  bool pause = false;
  std::u16string pauseCaption;
  bool stop = false;
  std::u16string status;
  bool timer = false;

  bool operator==(const Snapshot&) const = default;
};

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "{recording=" << s.recording << " paused=" << s.paused << " start=" << s.start
      << " browse=" << s.browse << " pause=" << s.pause << " '" << Narrow(s.pauseCaption)
      << "' stop=" << s.stop << " status='" << Narrow(s.status) << "' timer=" << s.timer << "}";
}

// Records the window's state as the calls leave it; the worker is simulated:
// StartWorker "creates" the output file, JoinWorker returns the next queued
// outcome and can deliver messages to the controller meanwhile, as the real
// join's message pump does.
class FakeHost final : public ControllerHost {
 public:
  LocalTime GetLocalTime() override { return now; }
  std::int64_t QueryCounter() override { return counter; }
  std::u16string GetControlText(ControlId control) override { return text[control]; }
  void SetControlText(ControlId control, const std::u16string& value) override {
    ++windowCalls;
    text[control] = value;
  }
  void EnableWindow(ControlId control, bool enable) override {
    ++windowCalls;
    enabled[control] = enable;
  }
  void SetTimer() override {
    ++windowCalls;
    timer = true;
    ++timerStarts;
  }
  void KillTimer() override {
    ++windowCalls;
    timer = false;
  }
  bool LongPathsEnabled() override { return longPaths; }
  HResult LoadMediaFoundation() override { return mediaFoundation; }

  bool StartWorker(std::u16string outputPath, const RecordingFlags& workerFlags,
                   FailureReporter& workerReporter) override {
    EXPECT_FALSE(workerRunning) << "a second worker was started";
    if (!startSucceeds) {
      return false;
    }
    EXPECT_TRUE(workerFlags.recording.load()) << "the worker's first pass must see recording";
    EXPECT_FALSE(workerFlags.paused.load());
    flags = &workerFlags;
    reporter = &workerReporter;
    startedPaths.push_back(std::move(outputPath));
    workerRunning = true;
    return true;
  }

  WorkerOutcome JoinWorker() override {
    EXPECT_TRUE(workerRunning) << "join without a started worker";
    EXPECT_EQ(joinDepth, 0) << "a join was entered while another was in progress";
    ++joinDepth;
    ++joins;
    workerCalls.push_back("join");
    recordingAtJoin.push_back(flags->recording.load());
    if (duringJoin) {
      auto messages = std::move(duringJoin);
      duringJoin = nullptr;
      messages();
    }
    --joinDepth;
    workerRunning = false;
    WorkerOutcome outcome = WorkerOutcome::Saved;
    if (!outcomes.empty()) {
      outcome = outcomes.front();
      outcomes.pop_front();
    }
    return outcome;
  }

  void WaitForWorker() override {
    EXPECT_TRUE(workerRunning) << "wait without a started worker";
    EXPECT_EQ(joinDepth, 1) << "WaitForWorker outside a join";
    workerCalls.push_back("wait");
    recordingAtJoin.push_back(flags->recording.load());
  }
  bool BlockShutdown(const std::u16string& reason) override {
    workerCalls.push_back("block");
    shutdownReasons.push_back(reason);
    return blockSucceeds;
  }
  void UnblockShutdown() override { workerCalls.push_back("unblock"); }

  void ShowFailureBox(const std::u16string& boxText, const std::u16string& caption) override {
    workerCalls.push_back("box");
    boxTexts.emplace_back(boxText, caption);
    boxShownWith = text[ControlId::StatusLabel];
    if (duringBox) {
      auto messages = std::move(duringBox);
      duringBox = nullptr;
      messages();
    }
  }
  void PostWorkerFailed() override { workerCalls.push_back("post"); }

  LocalTime now{2024, 3, 7, 14, 5, 6};
  std::int64_t counter = 0;
  std::map<ControlId, std::u16string> text;
  std::map<ControlId, bool> enabled;
  bool timer = false;
  int timerStarts = 0;
  int windowCalls = 0;
  bool startSucceeds = true;
  std::vector<std::u16string> startedPaths;
  const RecordingFlags* flags = nullptr;
  FailureReporter* reporter = nullptr;
  bool workerRunning = false;
  std::deque<WorkerOutcome> outcomes;
  std::function<void()> duringJoin;
  int joins = 0;
  int joinDepth = 0;
  std::vector<bool> recordingAtJoin;
  std::vector<std::string> workerCalls;
  std::vector<std::pair<std::u16string, std::u16string>> boxTexts;
  std::u16string boxShownWith;          // the status line while the last box was up
  std::function<void()> duringBox;      // messages the box's modal loop delivers
  bool longPaths = false;
  HResult mediaFoundation = HR_OK;
  bool blockSucceeds = true;
  std::vector<std::u16string> shutdownReasons;
};

class RecordingControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrentTextTable(EnglishTexts);
    // The window as its creation leaves it.
    host_.text[ControlId::FolderField] = u"C:\\Videos";
    host_.text[ControlId::PauseButton] = UiText(TextId::PauseButton);
    host_.enabled = {{ControlId::StartButton, true},
                     {ControlId::BrowseButton, true},
                     {ControlId::PauseButton, false},
                     {ControlId::StopButton, false}};
    controller_.ShowStatus(TextId::StatusReady);
  }

  Snapshot Now() {
    return Snapshot{controller_.Flags().recording.load(),
                    controller_.Flags().paused.load(),
                    host_.enabled[ControlId::StartButton],
                    host_.enabled[ControlId::BrowseButton],
                    host_.enabled[ControlId::PauseButton],
                    host_.text[ControlId::PauseButton],
                    host_.enabled[ControlId::StopButton],
                    host_.text[ControlId::StatusLabel],
                    host_.timer};
  }

  static Snapshot Running(bool paused, const char16_t* status) {
    return Snapshot{
        true,  paused, false,
        false, true,   paused ? UiText(TextId::ResumeButton) : UiText(TextId::PauseButton),
        true,  status, true};
  }
  static Snapshot Ended(const char16_t* status) {
    return Snapshot{false, false,  true, true, false, UiText(TextId::PauseButton),
                    false, status, false};
  }

  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      controller_.OnTimerTick(TIMER_TICK);
    }
  }

  FakeHost host_;
  RecordingController controller_{host_};
};

// The worker says which sound sources it could not open; from the next tick
// on, and after a resume, the status line names what is missing, and the
// next recording starts plain again.
TEST_F(RecordingControllerTest, StatusLineNamesASoundSourceThatCouldNotBeOpened) {
  struct Case {
    bool loopback, microphone;
    const char16_t* line;
  };
  const Case cases[] = {
      {true, false, u"00:00:01  |  Recording (no microphone)"},
      {false, true, u"00:00:01  |  Recording (no system sound)"},
      {false, false, u"00:00:01  |  Recording (no sound)"},
      {true, true, u"00:00:01  |  Recording"},
  };
  for (const Case& c : cases) {
    controller_.StartRecording();
    ASSERT_NE(host_.flags, nullptr);
    EXPECT_EQ(Now(), Running(false, u"00:00:00  |  Recording"));
    host_.flags->loopbackOpen.store(c.loopback);  // as the worker does after opening
    host_.flags->microphoneOpen.store(c.microphone);
    Tick();
    EXPECT_EQ(Now(), Running(false, c.line));
    controller_.TogglePause();
    controller_.TogglePause();
    EXPECT_EQ(Now(), Running(false, c.line));
    controller_.StopRecording();
  }
}

// Each pause and resume tells the worker when it was asked for, before the
// worker can see it: a worker held up then still starts or ends the pause
// there.
TEST_F(RecordingControllerTest, EachPauseAndResumeTellsTheWorkerWhenItWasAskedFor) {
  controller_.StartRecording();
  ASSERT_NE(host_.flags, nullptr);
  for (const std::int64_t asked : {std::int64_t{12'345}, std::int64_t{98'765'432'100}}) {
    host_.counter = asked;
    controller_.TogglePause();
    EXPECT_TRUE(host_.flags->paused.load());
    EXPECT_EQ(host_.flags->pauseToggledAt.load(), asked);
    host_.counter = asked + 1000;
    controller_.TogglePause();
    EXPECT_FALSE(host_.flags->paused.load());
    EXPECT_EQ(host_.flags->pauseToggledAt.load(), asked + 1000);
  }
  controller_.StopRecording();
}

// While the worker drops frames (the encoder is behind), the status line
// says so from the next tick on; five seconds after the last drop it is
// plain again. A missing sound source is never hidden by it, and the next
// recording starts plain.
TEST_F(RecordingControllerTest, StatusLineSaysFramesAreDroppedUntilFiveSecondsAfterTheLast) {
  controller_.StartRecording();
  ASSERT_NE(host_.flags, nullptr);
  std::vector<std::u16string> lines;
  // Drops in seconds 1 and 3; the microphone is missing from second 9 on.
  for (int second = 1; second <= 10; ++second) {
    if (second == 1 || second == 3) host_.flags->framesDropped.fetch_add(2);
    if (second == 9) {
      host_.flags->framesDropped.fetch_add(1);
      host_.flags->microphoneOpen.store(false);
    }
    Tick();
    lines.push_back(host_.text[ControlId::StatusLabel].substr(13));
  }
  EXPECT_EQ(lines, (std::vector<std::u16string>{
                       u"Recording (frames dropped)", u"Recording (frames dropped)", u"Recording (frames dropped)",
                       u"Recording (frames dropped)", u"Recording (frames dropped)", u"Recording (frames dropped)",
                       u"Recording (frames dropped)", u"Recording", u"Recording (no microphone)",
                       u"Recording (no microphone)"}));
  controller_.StopRecording();
  controller_.StartRecording();
  Tick();
  EXPECT_EQ(Now(), Running(false, u"00:00:01  |  Recording"));
  controller_.StopRecording();
}

TEST_F(RecordingControllerTest, StateTableThroughEveryCommand) {
  struct Step {
    const char* what;
    std::function<void()> act;
    Snapshot expected;
  };
  const Step steps[] = {
      {"window created", [] {}, Ended(u"00:00:00  |  Ready")},
      {"start", [&] { controller_.StartRecording(); }, Running(false, u"00:00:00  |  Recording")},
      {"two ticks", [&] { Tick(2); }, Running(false, u"00:00:02  |  Recording")},
      {"pause", [&] { controller_.TogglePause(); }, Running(true, u"00:00:02  |  Paused")},
      {"ticks while paused", [&] { Tick(3); }, Running(true, u"00:00:02  |  Paused")},
      {"resume", [&] { controller_.TogglePause(); }, Running(false, u"00:00:02  |  Recording")},
      {"another timer", [&] { controller_.OnTimerTick(TIMER_TICK + 1); },
       Running(false, u"00:00:02  |  Recording")},
      {"tick", [&] { Tick(); }, Running(false, u"00:00:03  |  Recording")},
      {"pause, then stop",
       [&] {
         controller_.TogglePause();
         controller_.StopRecording();
       },
       Ended(u"00:00:03  |  Saved")},
      {"tick queued before the timer died", [&] { Tick(); }, Ended(u"00:00:03  |  Saved")},
      {"start again", [&] { controller_.StartRecording(); },
       Running(false, u"00:00:00  |  Recording")},
      {"tick", [&] { Tick(); }, Running(false, u"00:00:01  |  Recording")},
      {"set-up failure",
       [&] {
         host_.outcomes = {WorkerOutcome::SetupFailed};
         controller_.OnWorkerFailed();
       },
       Ended(u"00:00:01  |  Failed")},
      {"start after failure", [&] { controller_.StartRecording(); },
       Running(false, u"00:00:00  |  Recording")},
      {"stop, finalizing fails",
       [&] {
         Tick();
         host_.outcomes = {WorkerOutcome::FinalizeFailed};
         controller_.StopRecording();
       },
       Ended(u"00:00:01  |  Failed")},
      {"start, then paused close",
       [&] {
         controller_.StartRecording();
         controller_.TogglePause();
         controller_.OnDestroy();
       },
       Ended(u"00:00:00  |  Saved")},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(Now(), step.expected) << step.what;
  }
  EXPECT_EQ(host_.startedPaths.size(), 4u);
  EXPECT_EQ(host_.joins, 4);
  EXPECT_FALSE(host_.workerRunning);
  // Stop and close clear recording before they wait; a failed worker ended by itself.
  EXPECT_EQ(host_.recordingAtJoin, (std::vector<bool>{false, true, false, false}));
}

// The worker is handed the first name of the second; it claims that name or
// a free numbered copy itself (capture_worker_test.cpp), so two Starts in the
// same second hand over the same first name.
TEST_F(RecordingControllerTest, PathComesFromFolderFieldAndLocalTime) {
  host_.text[ControlId::FolderField] = std::u16string(u"D:\\") + std::u16string(u"\0old", 4);
  controller_.StartRecording();
  controller_.StopRecording();
  controller_.StartRecording();
  controller_.StopRecording();
  controller_.StartRecording();
  controller_.StopRecording();
  host_.now.second = 7;
  host_.text[ControlId::FolderField] = std::u16string(235, u'f');
  controller_.StartRecording();
  controller_.StopRecording();

  const std::vector<std::u16string> expected = {
      u"D:\\\\Rec_20240307_140506.mp4", u"D:\\\\Rec_20240307_140506.mp4",
      u"D:\\\\Rec_20240307_140506.mp4", std::u16string(235, u'f') + u"\\Rec_20240307_140507.mp4"};
  EXPECT_EQ(host_.startedPaths, expected);
}

TEST_F(RecordingControllerTest, FailureReportShowsTheBoxThenPostsTheMessage) {
  controller_.ReportFailure(TextId::ErrCaptureScreen, HR_E_NOTIMPL);
  EXPECT_EQ(host_.workerCalls, (std::vector<std::string>{"box", "post"}));
  ASSERT_EQ(host_.boxTexts.size(), 1u);
  EXPECT_EQ(host_.boxTexts[0].first,
            u"Failed to capture screen (HDR may be enabled or GPU access restricted).\n"
            u"Error Code: 0x80004001");
  EXPECT_EQ(host_.boxTexts[0].second, u"Initialization Failed");
}

// A recording that ended in the middle is "stopped"; one that could not
// start keeps the set-up title, in both languages.
TEST_F(RecordingControllerTest, FailureBoxTitleSaysWhetherTheRecordingStoppedOrNeverStarted) {
  struct Case {
    TextId message;
    const char16_t* english;
    const char16_t* chinese;
  };
  const Case cases[] = {
      {TextId::ErrWriteFailed, u"Recording Stopped", u"\u5F55\u5236\u5DF2\u505C\u6B62"},
      {TextId::ErrDiskAlmostFull, u"Recording Stopped", u"\u5F55\u5236\u5DF2\u505C\u6B62"},
      {TextId::ErrCaptureScreen, u"Initialization Failed",
       u"\u5F55\u5C4F\u521D\u59CB\u5316\u5931\u8D25"},
      {TextId::ErrStartWriter, u"Initialization Failed",
       u"\u5F55\u5C4F\u521D\u59CB\u5316\u5931\u8D25"},
  };
  for (const Case& c : cases) {
    for (const TextTable* table : {&EnglishTexts, &ChineseTexts}) {
      SetCurrentTextTable(*table);
      host_.boxTexts.clear();
      controller_.ReportFailure(c.message, HR_E_NOTIMPL);
      ASSERT_EQ(host_.boxTexts.size(), 1u);
      EXPECT_EQ(host_.boxTexts[0].second, table == &EnglishTexts ? c.english : c.chinese)
          << static_cast<int>(c.message);
    }
  }
  SetCurrentTextTable(EnglishTexts);
}

TEST_F(RecordingControllerTest, FailureReportUsesTheCurrentLanguage) {
  SetCurrentTextTable(ChineseTexts);
  controller_.ReportFailure(TextId::ErrStartWriter, static_cast<HResult>(0xC00D36B4u));
  ASSERT_EQ(host_.boxTexts.size(), 1u);
  EXPECT_EQ(host_.boxTexts[0].first,
            std::u16string(ChineseTexts[static_cast<int>(TextId::ErrStartWriter)]) + u"\n" +
                ChineseTexts[static_cast<int>(TextId::ErrorCodeLabel)] + u": 0xC00D36B4");
  EXPECT_EQ(host_.boxTexts[0].second, ChineseTexts[static_cast<int>(TextId::ErrorTitle)]);
  SetCurrentTextTable(EnglishTexts);
}

// The word follows the outcome however the recording ended: a Stop, a close,
// or the worker's own message after it reported (a failed write, or a disk
// that ran almost full, whose file was still saved). A recording that wrote
// nothing leaves the window as it was before Start.
TEST_F(RecordingControllerTest, FinalWordFollowsTheWorkersOutcome) {
  struct Case {
    WorkerOutcome outcome;
    const char16_t* afterStop;
  };
  const Case cases[] = {{WorkerOutcome::Saved, u"00:00:02  |  Saved"},
                        {WorkerOutcome::FinalizeFailed, u"00:00:02  |  Failed"},
                        {WorkerOutcome::SetupFailed, u"00:00:02  |  Failed"},
                        {WorkerOutcome::WriteFailed, u"00:00:02  |  Failed"},
                        {WorkerOutcome::Discarded, u"00:00:00  |  Ready"}};
  enum class End { Stop, Close, WorkerMessage };
  for (const Case& c : cases) {
    for (End end : {End::Stop, End::Close, End::WorkerMessage}) {
      FakeHost host;
      host.text[ControlId::FolderField] = u"C:\\V";
      RecordingController controller(host);
      controller.StartRecording();
      controller.OnTimerTick(TIMER_TICK);
      controller.OnTimerTick(TIMER_TICK);
      host.outcomes = {c.outcome};
      switch (end) {
        case End::Stop:
          controller.StopRecording();
          break;
        case End::Close:
          controller.OnDestroy();
          break;
        case End::WorkerMessage:
          controller.OnWorkerFailed();
          break;
      }
      EXPECT_EQ(host.text[ControlId::StatusLabel], c.afterStop)
          << static_cast<int>(c.outcome) << " end " << static_cast<int>(end);
      EXPECT_FALSE(controller.Flags().recording.load());
      EXPECT_FALSE(host.timer);
      EXPECT_EQ(host.recordingAtJoin, std::vector<bool>{end == End::WorkerMessage});
    }
  }
}

// The exit code of the worker thread carries the outcome back.
TEST(WorkerOutcomeFromCode, EveryOutcomeComesBackAndAnythingElseIsNotSaved) {
  for (WorkerOutcome outcome : {WorkerOutcome::Saved, WorkerOutcome::FinalizeFailed, WorkerOutcome::SetupFailed,
                                WorkerOutcome::WriteFailed, WorkerOutcome::Discarded}) {
    EXPECT_EQ(WorkerOutcomeFromCode(static_cast<std::uint32_t>(outcome)), outcome);
  }
  EXPECT_EQ(WorkerOutcomeFromCode(259), WorkerOutcome::FinalizeFailed);  // STILL_ACTIVE
  EXPECT_EQ(WorkerOutcomeFromCode(0xC0000005u), WorkerOutcome::FinalizeFailed);
}

TEST_F(RecordingControllerTest, NoWorkerThreadMeansFailedAtOnceWithoutARecording) {
  host_.startSucceeds = false;
  controller_.StartRecording();
  EXPECT_EQ(Now(), Ended(u"00:00:00  |  Failed"));
  EXPECT_EQ(host_.timerStarts, 0);
  EXPECT_TRUE(host_.startedPaths.empty());

  // Nothing runs, so nothing is counted, stopped, failed or joined.
  const int callsBefore = host_.windowCalls;
  Tick(2);
  controller_.TogglePause();
  controller_.StopRecording();
  controller_.OnWorkerFailed();
  controller_.OnDestroy();
  EXPECT_EQ(host_.windowCalls, callsBefore);
  EXPECT_EQ(host_.joins, 0);
}

TEST_F(RecordingControllerTest, StartWorksAgainAfterTheThreadCouldNotBeCreated) {
  host_.startSucceeds = false;
  controller_.StartRecording();
  host_.startSucceeds = true;
  controller_.StartRecording();
  EXPECT_EQ(Now(), Running(false, u"00:00:00  |  Recording"));
  EXPECT_EQ(host_.startedPaths.size(), 1u);
}

TEST_F(RecordingControllerTest, StopRacingWithASetupFailureEndsFailed) {
  controller_.StartRecording();
  Tick();
  // The worker failed set-up while Stop was clicked; the pump of Stop's join
  // delivers the failure message, more clicks and a tick.
  host_.outcomes = {WorkerOutcome::SetupFailed};
  host_.duringJoin = [&] {
    controller_.OnWorkerFailed();
    controller_.StopRecording();
    controller_.TogglePause();
    controller_.StartRecording();
    Tick();
  };
  controller_.StopRecording();
  EXPECT_EQ(Now(), Ended(u"00:00:01  |  Failed"));
  EXPECT_EQ(host_.joins, 1);
  EXPECT_EQ(host_.startedPaths.size(), 1u);

  // The failure message, when the join already took the worker, comes late.
  const Snapshot before = Now();
  controller_.OnWorkerFailed();
  EXPECT_EQ(Now(), before);
  EXPECT_EQ(host_.joins, 1);
}

TEST_F(RecordingControllerTest, MessagesDuringAStopsJoinChangeNothing) {
  controller_.StartRecording();
  Tick(2);
  controller_.TogglePause();
  Snapshot duringJoin;
  host_.duringJoin = [&] {
    controller_.StopRecording();
    controller_.TogglePause();
    Tick(3);
    duringJoin = Now();
  };
  controller_.StopRecording();
  // While the worker finalizes, the window still shows the paused recording;
  // only recording is already cleared.
  Snapshot expectedDuring = Running(true, u"00:00:02  |  Paused");
  expectedDuring.recording = false;
  EXPECT_EQ(duringJoin, expectedDuring);
  EXPECT_EQ(Now(), Ended(u"00:00:02  |  Saved"));
  EXPECT_EQ(host_.joins, 1);
}

TEST(RecordingControllerClose, CloseDuringAJoinLeavesTheGoneWindowAlone) {
  const std::pair<const char*, void (*)(RecordingController&)> endings[] = {
      {"stop", [](RecordingController& c) { c.StopRecording(); }},
      {"failure message", [](RecordingController& c) { c.OnWorkerFailed(); }},
  };
  for (const auto& [what, end] : endings) {
    FakeHost host;
    host.text[ControlId::FolderField] = u"C:\\V";
    RecordingController controller(host);
    controller.StartRecording();
    int callsAtClose = -1;
    host.duringJoin = [&] {
      controller.OnDestroy();
      callsAtClose = host.windowCalls;
    };
    end(controller);
    EXPECT_EQ(host.windowCalls, callsAtClose) << what;
    EXPECT_FALSE(controller.Flags().recording.load()) << what;
    EXPECT_FALSE(controller.Flags().paused.load()) << what;
    EXPECT_EQ(host.joins, 1) << what;
    EXPECT_FALSE(host.workerRunning) << what;
    // A message that still arrives for the destroyed window does nothing.
    controller.StartRecording();
    controller.OnDestroy();
    EXPECT_EQ(host.windowCalls, callsAtClose) << what;
    EXPECT_EQ(host.startedPaths.size(), 1u) << what;
  }
}

TEST_F(RecordingControllerTest, MessagesDuringACloseJoinChangeNothing) {
  controller_.StartRecording();
  Tick();
  host_.outcomes = {WorkerOutcome::SetupFailed};
  Snapshot duringJoin;
  host_.duringJoin = [&] {
    controller_.OnWorkerFailed();
    controller_.StopRecording();
    controller_.TogglePause();
    Tick();
    duringJoin = Now();
  };
  controller_.OnDestroy();
  Snapshot expectedDuring = Running(false, u"00:00:01  |  Recording");
  expectedDuring.recording = false;
  EXPECT_EQ(duringJoin, expectedDuring);
  EXPECT_EQ(Now(), Ended(u"00:00:01  |  Failed"));
  EXPECT_EQ(host_.joins, 1);
}

// Starts that cannot work are refused on the UI thread, before any worker:
// Failed at 00:00:00 and the failure box with its own message and code.
TEST(RecordingControllerStart, RefusedStartsShowFailedAndTheirBox) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> arrange;
    const char16_t* message;
    const char16_t* code;
  };
  const std::u16string folder258(258, u'f');  // the path is then 282 units long
  const Case cases[] = {
      {"no Media Foundation",
       [](FakeHost& h) { h.mediaFoundation = static_cast<HResult>(0x8007007Eu); },
       u"Media Foundation is not available on this edition of Windows. Install the Media "
       u"Feature Pack.",
       u"0x8007007E"},
      {"path too long without long paths",
       [&](FakeHost& h) { h.text[ControlId::FolderField] = u"C:\\" + folder258; },
       u"The output path is too long for this system. Choose a folder with a shorter path.",
       u"0x800700CE"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.text[ControlId::FolderField] = u"C:\\V";
    RecordingController controller(host);
    controller.StartRecording();
    controller.OnTimerTick(TIMER_TICK);
    controller.StopRecording();  // a first recording counted a second
    c.arrange(host);
    // A second Start delivered by the box's own message loop is dropped.
    host.duringBox = [&] { controller.StartRecording(); };
    controller.StartRecording();

    EXPECT_EQ(host.startedPaths.size(), 1u) << c.what;
    ASSERT_EQ(host.boxTexts.size(), 1u) << c.what;
    EXPECT_EQ(host.boxTexts[0].first, std::u16string(c.message) + u"\nError Code: " + c.code)
        << c.what;
    EXPECT_EQ(host.boxTexts[0].second, u"Initialization Failed") << c.what;
    EXPECT_EQ(host.boxShownWith, u"00:00:00  |  Failed") << c.what;
    EXPECT_EQ(host.text[ControlId::StatusLabel], u"00:00:00  |  Failed") << c.what;
    EXPECT_TRUE(host.enabled[ControlId::StartButton]) << c.what;
    EXPECT_TRUE(host.enabled[ControlId::BrowseButton]) << c.what;
    EXPECT_FALSE(host.enabled[ControlId::StopButton]) << c.what;
    EXPECT_FALSE(host.timer) << c.what;
    EXPECT_FALSE(controller.Flags().recording.load()) << c.what;
  }
}

TEST(RecordingControllerStart, LongPathsAreTakenWhereTheSystemTakesThem) {
  for (bool longPaths : {false, true}) {
    FakeHost host;
    host.longPaths = longPaths;
    // 235 + 24 = 259 units: the longest path without long paths.
    host.text[ControlId::FolderField] = std::u16string(235, u'a');
    RecordingController controller(host);
    controller.StartRecording();
    controller.StopRecording();
    host.text[ControlId::FolderField] = std::u16string(236, u'a');
    host.now.second = 7;
    controller.StartRecording();
    controller.StopRecording();
    host.text[ControlId::FolderField] = std::u16string(32743, u'a');  // 32,767 in all
    host.now.second = 8;
    controller.StartRecording();
    controller.StopRecording();
    host.text[ControlId::FolderField] = std::u16string(32744, u'a');
    host.now.second = 9;
    controller.StartRecording();
    controller.StopRecording();

    const std::vector<std::size_t> expected =
        longPaths ? std::vector<std::size_t>{259, 260, 32767} : std::vector<std::size_t>{259};
    std::vector<std::size_t> started;
    for (const std::u16string& path : host.startedPaths) {
      started.push_back(path.size());
    }
    EXPECT_EQ(started, expected) << "long paths " << longPaths;
    EXPECT_EQ(host.boxTexts.size(), 4u - expected.size()) << "long paths " << longPaths;
  }
}

// An installer's close (ENDSESSION_CLOSEAPP) saves the same way, then has
// the window closed; the close joins nothing more.
TEST(RecordingControllerSession, EndOfSessionFinalizesBeforeReturning) {
  struct Case {
    const char* what;
    bool paused;
    TextTable const* language;
    bool closeApp;
  };
  const Case cases[] = {{"recording, English", false, &EnglishTexts, false},
                        {"paused, Chinese, installer's close", true, &ChineseTexts, true}};
  for (const Case& c : cases) {
    SetCurrentTextTable(*c.language);
    FakeHost host;
    host.text[ControlId::FolderField] = u"C:\\V";
    RecordingController controller(host);
    controller.StartRecording();
    controller.OnTimerTick(TIMER_TICK);
    if (c.paused) {
      controller.TogglePause();
    }
    controller.OnQueryEndSession();
    const auto action = controller.OnEndSession(true, c.closeApp);

    EXPECT_EQ(host.shutdownReasons,
              std::vector<std::u16string>{(*c.language)[static_cast<int>(TextId::SavingRecording)]})
        << c.what;
    // The reason stands while the file is finalized and is withdrawn after.
    EXPECT_EQ(host.workerCalls, (std::vector<std::string>{"block", "join", "unblock"})) << c.what;
    EXPECT_EQ(host.recordingAtJoin, std::vector<bool>{false}) << c.what;
    EXPECT_FALSE(host.workerRunning) << c.what;
    EXPECT_EQ(host.text[ControlId::StatusLabel],
              u"00:00:01  |  " + std::u16string((*c.language)[static_cast<int>(TextId::StatusSaved)]))
        << c.what;
    EXPECT_EQ(action, c.closeApp ? RecordingController::EndSessionAction::CloseWindow
                                 : RecordingController::EndSessionAction::None)
        << c.what;
    controller.OnDestroy();
    EXPECT_EQ(host.joins, 1) << c.what;
    EXPECT_FALSE(controller.LeftWorkerRunning()) << c.what;
  }
  SetCurrentTextTable(EnglishTexts);
}

// Once the worker has reported, its recording is released and its file
// final, though its box may stay up unanswered: a session that ends then is
// given no reason and waits for nothing, and an installer's close closes the
// window at once, leaving the worker to end with the process. A close by the
// user (no session end) still waits for the box.
TEST(RecordingControllerSession, EndWhileTheWorkersBoxIsUpNeitherBlocksNorWaits) {
  enum class End { Session, InstallersClose, UserClose };
  for (End end : {End::Session, End::InstallersClose, End::UserClose}) {
    FakeHost host;
    host.text[ControlId::FolderField] = u"C:\\V";
    RecordingController controller(host);
    controller.StartRecording();
    auto action = RecordingController::EndSessionAction::None;
    host.duringBox = [&] {
      if (end == End::UserClose) {
        controller.OnDestroy();
        return;
      }
      controller.OnQueryEndSession();
      action = controller.OnEndSession(true, end == End::InstallersClose);
      if (action == RecordingController::EndSessionAction::CloseWindow) {
        controller.OnDestroy();
      }
    };
    controller.ReportFailure(TextId::ErrWriteFailed, static_cast<HResult>(0x80070070u));
    const int e = static_cast<int>(end);
    if (end == End::UserClose) {
      EXPECT_EQ(host.workerCalls, (std::vector<std::string>{"box", "join", "post"})) << e;
      EXPECT_FALSE(controller.LeftWorkerRunning()) << e;
      continue;
    }
    EXPECT_EQ(host.workerCalls, (std::vector<std::string>{"box", "post"})) << e;
    EXPECT_TRUE(host.shutdownReasons.empty()) << e;
    EXPECT_EQ(action, end == End::InstallersClose
                          ? RecordingController::EndSessionAction::CloseWindow
                          : RecordingController::EndSessionAction::None)
        << e;
    EXPECT_TRUE(controller.LeftWorkerRunning()) << e;
  }
}

TEST_F(RecordingControllerTest, SessionThatDoesNotEndLeavesTheRecordingRunning) {
  controller_.StartRecording();
  Tick();
  controller_.OnQueryEndSession();
  controller_.OnEndSession(false, false);
  EXPECT_EQ(Now(), Running(false, u"00:00:01  |  Recording"));
  EXPECT_EQ(host_.workerCalls, (std::vector<std::string>{"block", "unblock"}));
  EXPECT_EQ(host_.joins, 0);

  // Nothing to save: no reason is given, and the session's end joins nothing.
  controller_.StopRecording();
  host_.workerCalls.clear();
  controller_.OnQueryEndSession();
  controller_.OnEndSession(true, false);
  EXPECT_TRUE(host_.workerCalls.empty());
  EXPECT_EQ(Now(), Ended(u"00:00:01  |  Saved"));
}

TEST_F(RecordingControllerTest, EndOfSessionDuringAJoinWaitsForTheWorker) {
  controller_.StartRecording();
  // The failure message's join is delivering messages when the session ends.
  host_.outcomes = {WorkerOutcome::SetupFailed};
  host_.duringJoin = [&] {
    controller_.OnQueryEndSession();
    controller_.OnEndSession(true, false);
  };
  controller_.OnWorkerFailed();
  EXPECT_EQ(host_.workerCalls, (std::vector<std::string>{"join", "block", "wait", "unblock"}));
  EXPECT_EQ(host_.joins, 1);
  EXPECT_EQ(Now(), Ended(u"00:00:00  |  Failed"));
}

TEST_F(RecordingControllerTest, RefusedShutdownReasonIsNotWithdrawn) {
  host_.blockSucceeds = false;
  controller_.StartRecording();
  controller_.OnQueryEndSession();
  controller_.OnEndSession(true, false);
  EXPECT_EQ(host_.workerCalls, (std::vector<std::string>{"block", "join"}));
}

}  // namespace
}  // namespace vantrel
