#pragma once
// A fake of the sink-writer port that records, in one shared SinkWriterRecord,
// every call the writer makes and every release of an object it handed out,
// in order. Any call can be scripted to fail on its nth occurrence; a failed
// creation hands out nothing, as the platform's do.
//
// The fake sink writer keeps Media Foundation's documented rules, with the
// real codes, so that a writer that would lose the file on Windows fails here:
// - WriteSample or SendStreamTick before BeginWriting or after Finalize:
//   MF_E_INVALIDREQUEST ("IMFSinkWriter::WriteSample", "IMFSinkWriter::
//   BeginWriting": BeginWriting comes before WriteSample, SendStreamTick and
//   Finalize; "IMFSinkWriter::Finalize": those calls fail after it).
//   BeginWriting a second time, or with no stream: MF_E_INVALIDREQUEST
//   ("IMFSinkWriter::BeginWriting").
// - A stream index no AddStream returned: MF_E_INVALIDSTREAMNUMBER.
// - Per stream, sample times and ticks never go back and are never negative:
//   MF_E_INVALID_TIMESTAMP; a sample without a time: MF_E_NO_SAMPLE_TIMESTAMP
//   ("IMFStreamSink::ProcessSample", which the sink writer feeds). An audio
//   sample has a length above 0 (the MPEG-4 sink lays audio samples end to
//   end): MF_E_NO_SAMPLE_DURATION.
// - Finalize when a declared stream received no sample:
//   MF_E_SINK_NO_SAMPLES_PROCESSED (0xC00D4A44); the MPEG-4 sink writes its
//   index only in Finalize ("IMFSinkWriter::Finalize": without it required
//   headers are missing), so the file then counts as unplayable.
// - Interleaving: a video stream left without a sample or a tick
//   ("IMFSinkWriter::SendStreamTick": for video "call this method once for
//   each missing frame") for more than one second of another stream's time
//   is a stalled interleave: an archive sink may refuse time stamps that
//   drifted too far from another stream's ("IMFStreamSink::ProcessSample");
//   the fake takes the sample and notes the stall in faults. Sound that
//   trails the picture (the mixer waits for a late burst) is not a gap: its
//   samples come later, end to end; what a writer with throttling on does
//   with it is the throttling rule below.
// - Throttling: "By default, the sink writer limits the rate of incoming data
//   by blocking the calling thread inside the WriteSample method"
//   ("IMFSinkWriter::WriteSample"; "MF_SINK_WRITER_DISABLE_THROTTLING
//   attribute": set it to TRUE "when you create the sink writer" to disable
//   this). A writer created without that attribute at TRUE blocks a
//   WriteSample whose time is more than THROTTLE_LIMIT ahead of what another
//   stream has covered: the fake counts the blocked write and notes it in
//   faults (a recorder that writes both streams from one thread would wait
//   there for ever).
// - A gap in the video: the first video sample after one or more ticks must
//   carry MFSampleExtension_Discontinuity = TRUE ("IMFSinkWriter::
//   SendStreamTick": "Set the MFSampleExtension_Discontinuity attribute on the
//   first media sample after the gap"); one without it is noted in faults.
// - Samples are tracked samples (MFCreateTrackedSample, "IMFTrackedSample::
//   SetAllocator"): SetAllocator a second time answers MF_E_NOTACCEPTING;
//   the owner's lease is ended once every object let go of the sample: the
//   caller's handle and the writer, which holds each accepted sample while
//   its encoder works on it (videoHold of the record's clock per video
//   sample, one after the other; no time without a clock) and lets go of
//   all at Finalize or when it is released.
// Every refusal that Windows might not answer with a code (it may block or
// write a broken file instead) is also written to faults; tests expect
// faults to stay empty unless they break a rule on purpose.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "encode/media_type_descriptions.h"
#include "encode/sink_writer_api.h"

namespace vantrel::testing {

constexpr HResult HR_MF_E_INVALIDREQUEST = static_cast<HResult>(0xC00D36B2u);
constexpr HResult HR_MF_E_INVALIDSTREAMNUMBER = static_cast<HResult>(0xC00D36B3u);
constexpr HResult HR_MF_E_INVALID_TIMESTAMP = static_cast<HResult>(0xC00D36C0u);
constexpr HResult HR_MF_E_NO_SAMPLE_TIMESTAMP = static_cast<HResult>(0xC00D36C8u);
constexpr HResult HR_MF_E_NO_SAMPLE_DURATION = static_cast<HResult>(0xC00D36C9u);
constexpr HResult HR_MF_E_SINK_NO_SAMPLES_PROCESSED = static_cast<HResult>(0xC00D4A44u);
constexpr HResult HR_MF_E_NOTACCEPTING = static_cast<HResult>(0xC00D36B5u);
// How far ahead of another stream a throttled writer takes a sample before
// it blocks the caller.
constexpr MediaTime THROTTLE_LIMIT = 5'000'000;
// More than this much of one stream's time without word from another is a
// stalled interleave.
constexpr MediaTime STALL_LIMIT = 10'000'000;

// Everything the fake platform saw, shared by the objects it handed out.
// Calls are logged in order as "object.Call(args)", with " -> failed" when
// the scripted result was a failure; releases as "release object".
struct SinkWriterRecord {
  struct SampleRecord {
    std::string name;
    std::vector<const MediaBuffer*> buffers;
    MediaTime time = -1;
    MediaTime duration = -1;
    std::int64_t stream = -1;  // -1 until handed to WriteSample
    bool accepted = false;     // WriteSample took it
    bool discontinuity = false;  // MFSampleExtension_Discontinuity = TRUE
  };
  // What keeps a tracked sample alive: the caller's handle, and the writer
  // while its encoder holds the sample. The owner's lease (SetAllocator)
  // ends when both let go; the sample's own references on its buffers
  // (AddBuffer) go with it.
  struct Holding {
    bool callerHolds = true;
    bool writerHolds = false;
    bool ownerSet = false;
    Lease owner;
    std::vector<MediaBufferPtr> bufferReferences;
  };
  struct Tick {
    std::uint32_t stream;
    MediaTime time;
  };
  struct HandedType {
    std::string call;  // "AddStream" or "SetInputMediaType"
    MediaTypeDescription entries;
  };

  std::vector<std::string> log;
  std::vector<std::u16string> paths;
  std::vector<HandedType> handedTypes;
  std::vector<SampleRecord> samples;
  std::vector<Tick> ticks;  // accepted ones
  // Rules broken (see the header comment); empty in a sound run.
  std::vector<std::string> faults;
  // The last Finalize succeeded, so the file has its index.
  bool playable = false;
  // WriteSample calls a throttled writer would have blocked in.
  int blockedWrites = 0;
  // The encoder's time per video sample, on clock (counter units of 100 ns,
  // as media time); without a clock, samples are let go at once.
  MediaTime videoHold = 0;
  std::function<MediaTime()> clock;
  // Video samples the writer held at once, at most.
  std::size_t mostVideoHeld = 0;
  // Called for each sample WriteSample accepts, while its buffer lives.
  std::function<void(const SampleRecord&, const MediaBuffer&)> onAccepted;
  // Accepted video samples the encoder still holds, in order, with the time
  // each is done.
  std::deque<std::pair<std::size_t, MediaTime>> encoding;
  // By sample index, while anything holds the sample.
  std::map<std::size_t, Holding> holdings;
  std::map<std::string, std::map<int, HResult>> scripted;
  std::map<std::string, int> counts;
  std::map<std::string, int> made;

  // The nth call (from 1) of this name answers with code.
  void Fail(const std::string& call, int nth, HResult code) { scripted[call][nth] = code; }

  HResult Answer(const std::string& call) {
    const int n = ++counts[call];
    auto calls = scripted.find(call);
    if (calls == scripted.end()) return HR_OK;
    auto it = calls->second.find(n);
    return it == calls->second.end() ? HR_OK : it->second;
  }
  std::string NewName(const std::string& kind) { return kind + std::to_string(++made[kind]); }

  // One reference on sample index let go of; the last ends its owner lease.
  void LetGo(std::size_t index, bool byWriter) {
    auto found = holdings.find(index);
    if (found == holdings.end()) return;
    Holding& holding = found->second;
    (byWriter ? holding.writerHolds : holding.callerHolds) = false;
    if (holding.callerHolds || holding.writerHolds) return;
    holdings.erase(found);  // ends the owner's lease; the buffer references go
  }
  // The encoder works up to the clock's now (to the end when finishing):
  // each video sample it is done with is let go of.
  void RunEncoder(bool finishing = false) {
    const MediaTime now = clock ? clock() : 0;
    while (!encoding.empty() && (finishing || !clock || encoding.front().second <= now)) {
      const std::size_t index = encoding.front().first;
      encoding.pop_front();
      LetGo(index, true);
    }
  }
  // An accepted sample goes to the encoder: video is held until done.
  void Encode(std::size_t index, bool video) {
    holdings[index].writerHolds = true;
    if (!video || !clock || videoHold <= 0) {
      LetGo(index, true);
      return;
    }
    const MediaTime start = encoding.empty() ? clock() : std::max(clock(), encoding.back().second);
    encoding.emplace_back(index, start + videoHold);
    mostVideoHeld = std::max(mostVideoHeld, encoding.size());
  }
  void Record(const std::string& line, HResult hr) { log.push_back(Failed(hr) ? line + " -> failed" : line); }

  // The samples that WriteSample accepted on stream, in order.
  std::vector<SampleRecord> Accepted(std::uint32_t stream) const {
    std::vector<SampleRecord> found;
    for (const SampleRecord& sample : samples) {
      if (sample.accepted && sample.stream == static_cast<std::int64_t>(stream)) found.push_back(sample);
    }
    return found;
  }
};

class FakeAttributes final : public WriterAttributeStore {
 public:
  FakeAttributes(SinkWriterRecord& platform, std::string objectName) : platform_(platform), name(std::move(objectName)) {}
  ~FakeAttributes() override { platform_.log.push_back("release " + name); }
  HResult SetUINT32(WriterAttribute key, std::uint32_t value) override {
    const char* keyName = key == WriterAttribute::EnableHardwareTransforms ? "EnableHardwareTransforms"
                          : key == WriterAttribute::LowLatency             ? "LowLatency"
                                                                           : "DisableThrottling";
    platform_.log.push_back(name + ".SetUINT32(" + keyName + ", " + std::to_string(value) + ")");
    values[key] = value;
    return HR_OK;
  }
  std::map<WriterAttribute, std::uint32_t> values;

 private:
  SinkWriterRecord& platform_;

 public:
  const std::string name;
};

// Setters are kept as entries rather than logged, so order tests stay short
// and the type tests compare whole tables.
class FakeMediaType final : public MediaType {
 public:
  FakeMediaType(SinkWriterRecord& platform, std::string objectName) : platform_(platform), name(std::move(objectName)) {}
  ~FakeMediaType() override { platform_.log.push_back("release " + name); }
  HResult SetGUID(MediaAttribute key, MediaGuid value) override { return Set(key, value); }
  HResult SetUINT32(MediaAttribute key, std::uint32_t value) override { return Set(key, value); }
  HResult SetUINT64(MediaAttribute key, std::uint64_t value) override { return Set(key, value); }

  MediaTypeDescription entries;

 private:
  HResult Set(MediaAttribute key, MediaAttributeValue value) {
    entries.push_back({key, value});
    return HR_OK;
  }
  SinkWriterRecord& platform_;

 public:
  const std::string name;
};

class FakeSample final : public MediaSample {
 public:
  FakeSample(SinkWriterRecord& platform, std::size_t record) : platform_(platform), record_(record) {}
  ~FakeSample() override {
    platform_.log.push_back("release " + Record().name);
    platform_.LetGo(record_, false);
  }
  HResult AddBuffer(MediaBuffer& buffer) override {
    Record().buffers.push_back(&buffer);
    // The sample's own reference on the buffer, as IMFSample::AddBuffer takes.
    if (MediaBufferPtr reference = buffer.Share()) Holds().bufferReferences.push_back(std::move(reference));
    platform_.log.push_back(Record().name + ".AddBuffer");
    return HR_OK;
  }
  HResult SetUINT32(SampleAttribute key, std::uint32_t value) override {
    if (key == SampleAttribute::Discontinuity) Record().discontinuity = value != 0;
    platform_.log.push_back(Record().name + ".SetUINT32(Discontinuity, " + std::to_string(value) + ")");
    return HR_OK;
  }
  HResult SetAllocator(Lease lease) override {
    const HResult hr = Holds().ownerSet ? HR_MF_E_NOTACCEPTING : platform_.Answer("SetAllocator");
    if (Succeeded(hr)) {
      Holds().ownerSet = true;
      Holds().owner = std::move(lease);
    }
    platform_.Record(Record().name + ".SetAllocator", hr);
    return hr;
  }
  HResult SetSampleTime(MediaTime time) override {
    Record().time = time;
    platform_.log.push_back(Record().name + ".SetSampleTime(" + std::to_string(time) + ")");
    return HR_OK;
  }
  HResult SetSampleDuration(MediaTime duration) override {
    Record().duration = duration;
    platform_.log.push_back(Record().name + ".SetSampleDuration(" + std::to_string(duration) + ")");
    return HR_OK;
  }
  const std::string& Name() { return Record().name; }
  std::size_t Index() const { return record_; }

 private:
  SinkWriterRecord::SampleRecord& Record() { return platform_.samples[record_]; }
  SinkWriterRecord::Holding& Holds() { return platform_.holdings[record_]; }
  SinkWriterRecord& platform_;
  std::size_t record_;
};

// Stream indexes are 10 x the writer's number + the stream's position, so a
// writer that assumes 0 and 1, or keeps an index from an earlier writer, is
// caught.
//
// The writer keeps the sink writer's documented rules, with the real codes
// (see the header comment); a broken rule is refused and, where Windows may
// block or write a broken file instead of answering, also noted in faults.
class FakeSinkWriter final : public SinkWriter {
 public:
  // throttled: made without MF_SINK_WRITER_DISABLE_THROTTLING at TRUE.
  FakeSinkWriter(SinkWriterRecord& platform, std::string name, std::uint32_t firstIndex, bool throttled)
      : platform_(platform), name_(std::move(name)), nextIndex_(firstIndex), throttled_(throttled) {}
  // Releasing the writer lets go of every sample its encoder still holds.
  ~FakeSinkWriter() override {
    platform_.RunEncoder(true);
    platform_.log.push_back("release " + name_);
  }

  HResult AddStream(MediaType& targetType, std::uint32_t& streamIndex) override {
    auto& type = static_cast<FakeMediaType&>(targetType);
    platform_.handedTypes.push_back({"AddStream", type.entries});
    const HResult hr = platform_.Answer("AddStream");
    std::string line = name_ + ".AddStream(" + type.name + ")";
    if (Succeeded(hr)) {
      streamIndex = nextIndex_++;
      line += " -> " + std::to_string(streamIndex);
      streams_[streamIndex].audio = IsAudio(type.entries);
    }
    platform_.Record(line, hr);
    return hr;
  }
  HResult SetInputMediaType(std::uint32_t streamIndex, MediaType& inputType) override {
    auto& type = static_cast<FakeMediaType&>(inputType);
    platform_.handedTypes.push_back({"SetInputMediaType", type.entries});
    HResult hr = platform_.Answer("SetInputMediaType");
    if (streams_.count(streamIndex) == 0) hr = HR_MF_E_INVALIDSTREAMNUMBER;
    platform_.Record(name_ + ".SetInputMediaType(" + std::to_string(streamIndex) + ", " + type.name + ")", hr);
    return hr;
  }
  HResult BeginWriting() override {
    HResult hr = platform_.Answer("BeginWriting");
    // Once only, and only with a stream to write (BeginWriting page).
    if (state_ != State::Configuring || streams_.empty()) hr = HR_MF_E_INVALIDREQUEST;
    if (Succeeded(hr)) state_ = State::Writing;
    platform_.Record(name_ + ".BeginWriting", hr);
    return hr;
  }
  HResult WriteSample(std::uint32_t streamIndex, MediaSample& sample) override {
    platform_.RunEncoder();
    auto& fake = static_cast<FakeSample&>(sample);
    SinkWriterRecord::SampleRecord& record = platform_.samples[fake.Index()];
    HResult hr = platform_.Answer("WriteSample");
    record.stream = streamIndex;
    const HResult refused = Refusal(streamIndex, record.time, record.duration, "sample " + record.name);
    if (Failed(refused)) hr = refused;
    if (Succeeded(hr)) {
      Throttle(streamIndex, record.time);
      Stream& stream = streams_[streamIndex];
      if (stream.ticked && !stream.audio && !record.discontinuity) {
        platform_.faults.push_back(name_ + ": sample " + record.name + " after a gap on stream " +
                                   std::to_string(streamIndex) + " is not marked as a discontinuity");
      }
      stream.received = true;
      stream.ticked = false;
      stream.last = record.time;
      stream.covered = std::max(stream.covered, record.time + record.duration);
      record.accepted = true;
      if (platform_.onAccepted && !record.buffers.empty()) platform_.onAccepted(record, *record.buffers.front());
      platform_.Encode(fake.Index(), !stream.audio);
    }
    platform_.Record(name_ + ".WriteSample(" + std::to_string(streamIndex) + ", " + fake.Name() + ")", hr);
    return hr;
  }
  HResult SendStreamTick(std::uint32_t streamIndex, MediaTime timestamp) override {
    platform_.RunEncoder();
    HResult hr = platform_.Answer("SendStreamTick");
    const HResult refused = Refusal(streamIndex, timestamp, std::nullopt, "tick");
    if (Failed(refused)) hr = refused;
    if (Succeeded(hr)) {
      Stream& stream = streams_[streamIndex];
      stream.last = timestamp;
      stream.covered = std::max(stream.covered, timestamp);
      stream.ticked = true;
      platform_.ticks.push_back({streamIndex, timestamp});
    }
    platform_.Record(name_ + ".SendStreamTick(" + std::to_string(streamIndex) + ", " + std::to_string(timestamp) + ")",
                     hr);
    return hr;
  }
  HResult Finalize() override {
    HResult hr = platform_.Answer("Finalize");
    if (state_ != State::Writing) {
      hr = HR_MF_E_INVALIDREQUEST;
    } else {
      // The encoders finish what they hold before the file is closed.
      platform_.RunEncoder(true);
      state_ = State::Finalized;
      for (const auto& [index, stream] : streams_) {
        if (!stream.received) {
          // The MPEG-4 sink writes its index only here; without it the file
          // does not play.
          hr = HR_MF_E_SINK_NO_SAMPLES_PROCESSED;
          platform_.faults.push_back(name_ + ": stream " + std::to_string(index) + " finalized without a sample");
        }
      }
      platform_.playable = Succeeded(hr);
    }
    platform_.Record(name_ + ".Finalize", hr);
    return hr;
  }

 private:
  enum class State { Configuring, Writing, Finalized };
  struct Stream {
    bool audio = false;
    bool received = false;                          // a sample was accepted
    bool ticked = false;                            // ticked since its last sample
    MediaTime last = -1;                            // newest sample time or tick
    MediaTime covered = 0;                          // written or ticked up to here
    bool stallNoted = false;
  };

  static bool IsAudio(const MediaTypeDescription& entries) {
    for (const MediaTypeEntry& entry : entries) {
      if (entry.attribute == MediaAttribute::MajorType && entry.value == MediaAttributeValue{MediaGuid::MediaTypeAudio}) {
        return true;
      }
    }
    return false;
  }

  // The code with which the sink writer refuses a sample (duration set) or a
  // tick (no duration) at time on streamIndex; HR_OK when it takes it.
  HResult Refusal(std::uint32_t streamIndex, MediaTime time, std::optional<MediaTime> duration,
                  const std::string& what) {
    if (state_ != State::Writing) return HR_MF_E_INVALIDREQUEST;
    auto found = streams_.find(streamIndex);
    if (found == streams_.end()) return HR_MF_E_INVALIDSTREAMNUMBER;
    Stream& stream = found->second;
    const std::string where = name_ + ": " + what + " on stream " + std::to_string(streamIndex);
    if (duration && time == -1) {
      platform_.faults.push_back(where + " has no time");
      return HR_MF_E_NO_SAMPLE_TIMESTAMP;
    }
    if (time < 0 || time < stream.last) {
      platform_.faults.push_back(where + " at " + std::to_string(time) + " goes back from " +
                                 std::to_string(stream.last));
      return HR_MF_E_INVALID_TIMESTAMP;
    }
    if (duration && stream.audio && *duration <= 0) {
      platform_.faults.push_back(where + " at " + std::to_string(time) + " has no length");
      return HR_MF_E_NO_SAMPLE_DURATION;
    }
    // Interleaving: the sink cannot write this far ahead of a stream that
    // has told it nothing; Windows would block here or drift the streams.
    for (auto& [index, other] : streams_) {
      if (index == streamIndex || other.audio || other.stallNoted || time - other.covered <= STALL_LIMIT) continue;
      other.stallNoted = true;
      platform_.faults.push_back(name_ + ": stalled interleave, stream " + std::to_string(index) +
                                 " has nothing past " + std::to_string(other.covered) + " while stream " +
                                 std::to_string(streamIndex) + " is at " + std::to_string(time));
    }
    return HR_OK;
  }

  // A throttled writer blocks a write this far ahead of another stream.
  void Throttle(std::uint32_t streamIndex, MediaTime time) {
    if (!throttled_) return;
    for (const auto& [index, other] : streams_) {
      if (index == streamIndex || time - other.covered <= THROTTLE_LIMIT) continue;
      if (platform_.blockedWrites++ == 0) {
        platform_.faults.push_back(name_ + ": blocked write (throttling is on), stream " + std::to_string(streamIndex) +
                                   " at " + std::to_string(time) + " while stream " + std::to_string(index) +
                                   " has nothing past " + std::to_string(other.covered));
      }
      return;
    }
  }

  SinkWriterRecord& platform_;
  std::string name_;
  std::uint32_t nextIndex_;
  bool throttled_;
  State state_ = State::Configuring;
  std::map<std::uint32_t, Stream> streams_;
};

// A failed creation hands out nothing, as the real calls do.
class FakeSinkWriterApi final : public SinkWriterApi {
 public:
  explicit FakeSinkWriterApi(SinkWriterRecord& platform) : platform_(platform) {}

  HResult CreateAttributes(std::uint32_t initialSize, WriterAttributeStorePtr& store) override {
    const HResult hr = platform_.Answer("CreateAttributes");
    std::string line = "CreateAttributes(" + std::to_string(initialSize) + ")";
    if (Succeeded(hr)) {
      auto made = std::make_unique<FakeAttributes>(platform_, platform_.NewName("attrs"));
      line += " -> " + made->name;
      store = std::move(made);
    }
    platform_.Record(line, hr);
    return hr;
  }
  HResult CreateSinkWriterFromURL(const std::u16string& path, WriterAttributeStore* attributes,
                                  SinkWriterPtr& writer) override {
    platform_.paths.push_back(path);
    const HResult hr = platform_.Answer("CreateSinkWriterFromURL");
    std::string line = "CreateSinkWriterFromURL(";
    line += attributes ? static_cast<FakeAttributes*>(attributes)->name : "no attributes";
    line += ")";
    if (Succeeded(hr)) {
      const std::string name = platform_.NewName("writer");
      bool throttled = true;
      if (attributes) {
        const auto& values = static_cast<FakeAttributes*>(attributes)->values;
        const auto disabled = values.find(WriterAttribute::DisableThrottling);
        throttled = disabled == values.end() || disabled->second != 1;
      }
      writer = std::make_unique<FakeSinkWriter>(platform_, name,
                                                static_cast<std::uint32_t>(10 * platform_.made["writer"]), throttled);
      line += " -> " + name;
    }
    platform_.Record(line, hr);
    return hr;
  }
  HResult CreateMediaType(MediaTypePtr& type) override {
    const HResult hr = platform_.Answer("CreateMediaType");
    std::string line = "CreateMediaType";
    if (Succeeded(hr)) {
      auto made = std::make_unique<FakeMediaType>(platform_, platform_.NewName("type"));
      line += " -> " + made->name;
      type = std::move(made);
    }
    platform_.Record(line, hr);
    return hr;
  }
  HResult CreateTrackedSample(MediaSamplePtr& sample) override {
    const HResult hr = platform_.Answer("CreateTrackedSample");
    std::string line = "CreateTrackedSample";
    if (Succeeded(hr)) {
      platform_.samples.emplace_back();
      platform_.samples.back().name = platform_.NewName("sample");
      platform_.holdings[platform_.samples.size() - 1] = {};
      sample = std::make_unique<FakeSample>(platform_, platform_.samples.size() - 1);
      line += " -> " + platform_.samples.back().name;
    }
    platform_.Record(line, hr);
    return hr;
  }

 private:
  SinkWriterRecord& platform_;
};

}  // namespace vantrel::testing
