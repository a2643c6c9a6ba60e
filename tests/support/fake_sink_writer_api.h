#pragma once
// A fake of the sink-writer port that records, in one shared SinkWriterRecord,
// every call the writer makes and every release of an object it handed out,
// in order. Any call can be scripted to fail on its nth occurrence; a failed
// creation hands out nothing, as the platform's do.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "encode/media_type_descriptions.h"
#include "encode/sink_writer_api.h"

namespace vantrel::testing {

// Everything the fake platform saw, shared by the objects it handed out.
// Calls are logged in order as "object.Call(args)", with " -> failed" when
// the scripted result was a failure; releases as "release object".
struct SinkWriterRecord {
  struct SampleRecord {
    std::string name;
    std::vector<const MediaBuffer*> buffers;
    MediaTime time = -1;
    MediaTime duration = -1;
    std::int64_t stream = -1;  // -1 until written
  };
  struct HandedType {
    std::string call;  // "AddStream" or "SetInputMediaType"
    MediaTypeDescription entries;
  };

  std::vector<std::string> log;
  std::vector<std::u16string> paths;
  std::vector<HandedType> handedTypes;
  std::vector<SampleRecord> samples;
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
  void Record(const std::string& line, HResult hr) { log.push_back(Failed(hr) ? line + " -> failed" : line); }
};

class FakeAttributes final : public WriterAttributeStore {
 public:
  FakeAttributes(SinkWriterRecord& platform, std::string objectName) : platform_(platform), name(std::move(objectName)) {}
  ~FakeAttributes() override { platform_.log.push_back("release " + name); }
  HResult SetUINT32(WriterAttribute key, std::uint32_t value) override {
    const char* keyName = key == WriterAttribute::EnableHardwareTransforms ? "EnableHardwareTransforms" : "LowLatency";
    platform_.log.push_back(name + ".SetUINT32(" + keyName + ", " + std::to_string(value) + ")");
    return HR_OK;
  }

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
  ~FakeSample() override { platform_.log.push_back("release " + Record().name); }
  HResult AddBuffer(MediaBuffer& buffer) override {
    Record().buffers.push_back(&buffer);
    platform_.log.push_back(Record().name + ".AddBuffer");
    return HR_OK;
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
  SinkWriterRecord& platform_;
  std::size_t record_;
};

// Stream indexes are 10 x the writer's number + the stream's position, so a
// writer that assumes 0 and 1, or keeps an index from an earlier writer, is
// caught.
class FakeSinkWriter final : public SinkWriter {
 public:
  FakeSinkWriter(SinkWriterRecord& platform, std::string name, std::uint32_t firstIndex)
      : platform_(platform), name_(std::move(name)), nextIndex_(firstIndex) {}
  ~FakeSinkWriter() override { platform_.log.push_back("release " + name_); }

  HResult AddStream(MediaType& targetType, std::uint32_t& streamIndex) override {
    auto& type = static_cast<FakeMediaType&>(targetType);
    platform_.handedTypes.push_back({"AddStream", type.entries});
    const HResult hr = platform_.Answer("AddStream");
    std::string line = name_ + ".AddStream(" + type.name + ")";
    if (Succeeded(hr)) {
      streamIndex = nextIndex_++;
      line += " -> " + std::to_string(streamIndex);
    }
    platform_.Record(line, hr);
    return hr;
  }
  HResult SetInputMediaType(std::uint32_t streamIndex, MediaType& inputType) override {
    auto& type = static_cast<FakeMediaType&>(inputType);
    platform_.handedTypes.push_back({"SetInputMediaType", type.entries});
    const HResult hr = platform_.Answer("SetInputMediaType");
    platform_.Record(name_ + ".SetInputMediaType(" + std::to_string(streamIndex) + ", " + type.name + ")", hr);
    return hr;
  }
  HResult BeginWriting() override { return Simple("BeginWriting"); }
  HResult WriteSample(std::uint32_t streamIndex, MediaSample& sample) override {
    const HResult hr = platform_.Answer("WriteSample");
    platform_.samples[static_cast<FakeSample&>(sample).Index()].stream = streamIndex;
    platform_.Record(name_ + ".WriteSample(" + std::to_string(streamIndex) + ", " +
                         static_cast<FakeSample&>(sample).Name() + ")",
                     hr);
    return hr;
  }
  HResult SendStreamTick(std::uint32_t streamIndex, MediaTime timestamp) override {
    const HResult hr = platform_.Answer("SendStreamTick");
    platform_.Record(name_ + ".SendStreamTick(" + std::to_string(streamIndex) + ", " + std::to_string(timestamp) + ")",
                     hr);
    return hr;
  }
  HResult Finalize() override { return Simple("Finalize"); }

 private:
  HResult Simple(const std::string& call) {
    const HResult hr = platform_.Answer(call);
    platform_.Record(name_ + "." + call, hr);
    return hr;
  }
  SinkWriterRecord& platform_;
  std::string name_;
  std::uint32_t nextIndex_;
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
      writer = std::make_unique<FakeSinkWriter>(platform_, name,
                                                static_cast<std::uint32_t>(10 * platform_.made["writer"]));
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
  HResult CreateSample(MediaSamplePtr& sample) override {
    const HResult hr = platform_.Answer("CreateSample");
    std::string line = "CreateSample";
    if (Succeeded(hr)) {
      platform_.samples.push_back({platform_.NewName("sample"), {}, -1, -1, -1});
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
