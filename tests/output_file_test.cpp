// The output file through the capture worker over the fake ports: the name
// is claimed on the worker (the first free copy of the name handed over),
// the writer gets the claimed name, and a file the recording gives up is
// deleted after the writer was released, once more after MFShutdown when
// that failed, and only when this recording claimed it.
#include "control/output_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "control/capture_worker.h"
#include "control/controller_text.h"
#include "tests/support/fake_capture_ports.h"

namespace vantrel {
namespace {

using testing::FakeCapturePorts;
using Log = std::vector<std::string>;
using Folder = std::set<std::u16string>;

constexpr char16_t FIRST[] = u"C:\\V\\Rec.mp4";

// Runs one recording on fresh fakes: an image in the first pass, Stop after
// the third, unless arrange changes that.
struct Recording {
  explicit Recording(const std::function<void(FakeCapturePorts&, RecordingFlags&)>& arrange) {
    flags.recording = true;
    fakes.screen.grabs = {GrabResult::FrameCopied};
    fakes.log.When("Sleep", 3, [this] { flags.recording = false; });
    arrange(fakes, flags);
    outcome = RunCaptureWorker(FIRST, flags, fakes.ports);
  }
  Log Matching(std::initializer_list<std::string_view> prefixes) const { return fakes.log.Matching(prefixes); }

  FakeCapturePorts fakes;
  RecordingFlags flags;
  WorkerOutcome outcome = WorkerOutcome::SetupFailed;
};

TEST(NumberedCopyPath, CopiesAreNumberedBeforeTheExtension) {
  const std::u16string first = u"C:\\V" + FormatFileName(LocalTime{2024, 1, 5, 3, 4, 9});
  EXPECT_EQ(NumberedCopyPath(first, 1), u"C:\\V\\Rec_20240105_030409.mp4");
  EXPECT_EQ(NumberedCopyPath(first, 2), u"C:\\V\\Rec_20240105_030409_2.mp4");
  EXPECT_EQ(NumberedCopyPath(first, 9999), u"C:\\V\\Rec_20240105_030409_9999.mp4");
  // A dot in a folder is not the extension's.
  EXPECT_EQ(NumberedCopyPath(u"C:\\v.1\\Rec", 3), u"C:\\v.1\\Rec_3");
}

TEST(OutputFileClaim, TheFirstFreeCopyIsTakenNeverAnExistingOne) {
  Folder allTaken = {FIRST};
  for (int copy = 2; copy <= MAX_NAME_COPIES; ++copy) allTaken.insert(NumberedCopyPath(FIRST, copy));
  struct Case {
    const char* what;
    Folder before;
    HResult createResult;
    WorkerOutcome outcome;
    Log opensAndReports;
    Folder after;
  };
  const Case cases[] = {
      {"free name", {}, HR_OK, WorkerOutcome::Saved, {"Open(C:\\V\\Rec.mp4)"}, {FIRST}},
      // Another copy of the program took the first names in this second.
      {"taken names",
       {FIRST, u"C:\\V\\Rec_2.mp4", u"C:\\V\\Rec_4.mp4"},
       HR_OK,
       WorkerOutcome::Saved,
       {"Open(C:\\V\\Rec_3.mp4)"},
       {FIRST, u"C:\\V\\Rec_2.mp4", u"C:\\V\\Rec_3.mp4", u"C:\\V\\Rec_4.mp4"}},
      // The folder cannot take a file: its code is shown, no copy is tried.
      {"claim fails", {}, HR_E_ACCESSDENIED, WorkerOutcome::SetupFailed, {"ReportFailure(17,0x80070005)"}, {}},
      {"every copy taken", allTaken, HR_OK, WorkerOutcome::SetupFailed, {"ReportFailure(17,0x80070050)"}, allTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recording run([&](FakeCapturePorts& f, RecordingFlags&) {
      f.platform.files = c.before;
      f.platform.createResult = c.createResult;
    });
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.Matching({"Open(", "ReportFailure"}), c.opensAndReports);
    EXPECT_EQ(run.fakes.platform.files, c.after);
    EXPECT_EQ(run.Matching({"DeleteOutputFile"}), Log{});
  }
  // The claim comes after the sound sources and before the writer, so that
  // no failure before it leaves a file behind.
  Recording failedEarlier([](FakeCapturePorts& f, RecordingFlags&) { f.screen.stagingResult = HR_E_OUTOFMEMORY; });
  EXPECT_EQ(failedEarlier.Matching({"CreateNewFile", "DeleteOutputFile"}), Log{});
}

TEST(OutputFileDiscard, OnlyTheClaimedFileGoesAfterTheWriterIsReleased) {
  const Log order = {"Close", "DeleteOutputFile", "MFShutdown", "CoUninitialize"};
  const Log retried = {"Close", "DeleteOutputFile", "MFShutdown", "DeleteOutputFile", "CoUninitialize"};
  struct Case {
    const char* what;
    std::function<void(FakeCapturePorts&, RecordingFlags&)> arrange;
    WorkerOutcome outcome;
    Log releases;
    Folder after;  // the folder held C:\V\Rec.mp4 of another recording
  };
  const Case cases[] = {
      {"stopped before the first image",
       [](FakeCapturePorts& f, RecordingFlags&) { f.screen.grabs.clear(); }, WorkerOutcome::Discarded, order,
       {FIRST}},
      {"set-up failed after the writer was made",
       [](FakeCapturePorts& f, RecordingFlags&) { f.writer.addVideoResult = HR_E_FAIL; }, WorkerOutcome::SetupFailed,
       order, {FIRST}},
      // Media Foundation held the file until it shut down.
      {"deletion refused until MFShutdown",
       [](FakeCapturePorts& f, RecordingFlags& flags) {
         f.platform.heldUntilShutdown = true;
         flags.recording = false;
       },
       WorkerOutcome::Discarded, retried, {FIRST}},
      // Tried twice, then left: nothing more can be done about it.
      {"deletion refused for good",
       [](FakeCapturePorts& f, RecordingFlags& flags) {
         f.platform.deleteResult = HR_E_ACCESSDENIED;
         flags.recording = false;
       },
       WorkerOutcome::Discarded, retried, {FIRST, u"C:\\V\\Rec_2.mp4"}},
      // A saved recording keeps its file; nothing is deleted.
      {"saved", [](FakeCapturePorts&, RecordingFlags&) {}, WorkerOutcome::Saved,
       {"Close", "MFShutdown", "CoUninitialize"}, {FIRST, u"C:\\V\\Rec_2.mp4"}},
      // A claim that failed leaves the folder as it was.
      {"claim failed",
       [](FakeCapturePorts& f, RecordingFlags&) { f.platform.createResult = HR_E_ACCESSDENIED; },
       WorkerOutcome::SetupFailed, {"MFShutdown", "CoUninitialize"}, {FIRST}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recording run([&](FakeCapturePorts& f, RecordingFlags& flags) {
      f.platform.files = {FIRST};
      c.arrange(f, flags);
    });
    EXPECT_EQ(run.outcome, c.outcome);
    Log releases;
    for (const std::string& entry : run.fakes.log.Entries()) {
      if (entry == "Close" || entry == "DeleteOutputFile" || entry == "MFShutdown" || entry == "CoUninitialize") {
        releases.push_back(entry);
      }
    }
    EXPECT_EQ(releases, c.releases);
    EXPECT_EQ(run.fakes.platform.files, c.after);
  }
}

}  // namespace
}  // namespace vantrel
