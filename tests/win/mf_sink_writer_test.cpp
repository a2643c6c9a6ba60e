#include "encode/win/mf_sink_writer_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/media_foundation_test.h"

#include <codecapi.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "encode/media_type_descriptions.h"
#include "encode/mp4_writer.h"
#include "encode/win/mf_media_buffer.h"
#include "tests/support/memory_media_buffer.h"
#include "tests/win/wine_version.h"

namespace vantrel {
namespace {

using Microsoft::WRL::ComPtr;
using ::testing::ElementsAre;

class MfSinkWriterTest : public testing::MediaFoundationTest {
 protected:

  // A platform media type made by the adapter from a description.
  ComPtr<IMFMediaType> Make(const MediaTypeDescription& description) {
    MediaTypePtr type;
    EXPECT_GE(api.CreateMediaType(type), 0);
    if (!type) return nullptr;
    ApplyMediaType(*type, description);
    return static_cast<MfMediaType&>(*type).Get();
  }

  MfSinkWriterApi api;
};

GUID GuidOf(IMFAttributes* attributes, const GUID& key) {
  GUID value = GUID_NULL;
  EXPECT_GE(attributes->GetGUID(key, &value), 0);
  return value;
}
UINT32 Uint32Of(IMFAttributes* attributes, const GUID& key) {
  UINT32 value = 0;
  EXPECT_GE(attributes->GetUINT32(key, &value), 0);  // fails for an attribute of another type
  return value;
}
UINT64 Uint64Of(IMFAttributes* attributes, const GUID& key) {
  UINT64 value = 0;
  EXPECT_GE(attributes->GetUINT64(key, &value), 0);
  return value;
}
UINT32 CountOf(IMFAttributes* attributes) {
  UINT32 count = 0;
  EXPECT_GE(attributes->GetCount(&count), 0);
  return count;
}

// Each type read back from the platform, attribute by attribute, with the
// getter that matches the setter it must have been given.
TEST_F(MfSinkWriterTest, VideoTypesReadBackAsTabled) {
  ComPtr<IMFMediaType> out = Make(VideoOutputType(800, 600));
  ASSERT_TRUE(out);
  EXPECT_EQ(CountOf(out.Get()), 8u);
  EXPECT_EQ(GuidOf(out.Get(), MF_MT_MAJOR_TYPE), MFMediaType_Video);
  EXPECT_EQ(GuidOf(out.Get(), MF_MT_SUBTYPE), MFVideoFormat_H264);
  EXPECT_EQ(Uint32Of(out.Get(), MF_MT_AVG_BITRATE), 8000000u);
  EXPECT_EQ(Uint32Of(out.Get(), MF_MT_INTERLACE_MODE), static_cast<UINT32>(MFVideoInterlace_Progressive));
  EXPECT_EQ(Uint32Of(out.Get(), MF_MT_MPEG2_PROFILE), static_cast<UINT32>(eAVEncH264VProfile_Main));
  EXPECT_EQ(Uint32Of(out.Get(), MF_MT_MPEG2_PROFILE), 77u);
  EXPECT_EQ(Uint64Of(out.Get(), MF_MT_FRAME_SIZE), 800ull * (1ull << 32) + 600);
  EXPECT_EQ(Uint64Of(out.Get(), MF_MT_FRAME_RATE), 30ull * (1ull << 32) + 1);
  EXPECT_EQ(Uint64Of(out.Get(), MF_MT_PIXEL_ASPECT_RATIO), (1ull << 32) + 1);
  UINT32 width = 0;
  UINT32 height = 0;
  ASSERT_GE(MFGetAttributeSize(out.Get(), MF_MT_FRAME_SIZE, &width, &height), 0);
  EXPECT_EQ(width, 800u);
  EXPECT_EQ(height, 600u);

  ComPtr<IMFMediaType> in = Make(VideoInputType(800, 600));
  ASSERT_TRUE(in);
  EXPECT_EQ(CountOf(in.Get()), 7u);  // no bit rate or profile
  EXPECT_EQ(GuidOf(in.Get(), MF_MT_MAJOR_TYPE), MFMediaType_Video);
  EXPECT_EQ(GuidOf(in.Get(), MF_MT_SUBTYPE), MFVideoFormat_RGB32);
  EXPECT_EQ(Uint32Of(in.Get(), MF_MT_INTERLACE_MODE), 2u);
  EXPECT_EQ(Uint64Of(in.Get(), MF_MT_FRAME_SIZE), 800ull * (1ull << 32) + 600);
  EXPECT_EQ(Uint64Of(in.Get(), MF_MT_FRAME_RATE), 30ull * (1ull << 32) + 1);
  EXPECT_EQ(Uint64Of(in.Get(), MF_MT_PIXEL_ASPECT_RATIO), (1ull << 32) + 1);
  // Rows bottom-up: a negative stride, an INT32 kept in the UINT32.
  EXPECT_EQ(static_cast<INT32>(Uint32Of(in.Get(), MF_MT_DEFAULT_STRIDE)), -3200);
}

TEST_F(MfSinkWriterTest, AudioTypesReadBackAsTabled) {
  ComPtr<IMFMediaType> out = Make(AudioOutputType());
  ASSERT_TRUE(out);
  EXPECT_EQ(CountOf(out.Get()), 6u);
  EXPECT_EQ(GuidOf(out.Get(), MF_MT_MAJOR_TYPE), MFMediaType_Audio);
  EXPECT_EQ(GuidOf(out.Get(), MF_MT_SUBTYPE), MFAudioFormat_AAC);
  EXPECT_EQ(Uint32Of(out.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE), 16u);
  EXPECT_EQ(Uint32Of(out.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 48000u);
  EXPECT_EQ(Uint32Of(out.Get(), MF_MT_AUDIO_NUM_CHANNELS), 2u);
  EXPECT_EQ(Uint32Of(out.Get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND), 24000u);

  ComPtr<IMFMediaType> in = Make(AudioInputType());
  ASSERT_TRUE(in);
  EXPECT_EQ(CountOf(in.Get()), 7u);
  EXPECT_EQ(GuidOf(in.Get(), MF_MT_MAJOR_TYPE), MFMediaType_Audio);
  EXPECT_EQ(GuidOf(in.Get(), MF_MT_SUBTYPE), MFAudioFormat_PCM);
  EXPECT_EQ(Uint32Of(in.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE), 16u);
  EXPECT_EQ(Uint32Of(in.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 48000u);
  EXPECT_EQ(Uint32Of(in.Get(), MF_MT_AUDIO_NUM_CHANNELS), 2u);
  EXPECT_EQ(Uint32Of(in.Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT), 4u);
  EXPECT_EQ(Uint32Of(in.Get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND), 192000u);
}

TEST_F(MfSinkWriterTest, SampleCarriesTheBufferItsLengthTimeAndDuration) {
  MfMediaBufferFactory buffers;
  MediaBufferPtr buffer = buffers.CreateMemoryBuffer(1920);
  ASSERT_NE(buffer, nullptr);
  buffer->SetCurrentLength(1920);

  MediaSamplePtr sample;
  ASSERT_GE(api.CreateTrackedSample(sample), 0);
  ASSERT_NE(sample, nullptr);
  ASSERT_GE(sample->AddBuffer(*buffer), 0);
  ASSERT_GE(sample->SetSampleTime(1'234'567), 0);
  ASSERT_GE(sample->SetSampleDuration(333333), 0);
  ASSERT_GE(sample->SetUINT32(SampleAttribute::Discontinuity, 1), 0);

  IMFSample* platform = static_cast<MfMediaSample&>(*sample).Get();
  EXPECT_EQ(Uint32Of(platform, MFSampleExtension_Discontinuity), static_cast<UINT32>(TRUE));
  DWORD count = 0;
  ASSERT_GE(platform->GetBufferCount(&count), 0);
  EXPECT_EQ(count, 1u);
  DWORD length = 0;
  ASSERT_GE(platform->GetTotalLength(&length), 0);
  EXPECT_EQ(length, 1920u);
  LONGLONG time = 0;
  LONGLONG duration = 0;
  ASSERT_GE(platform->GetSampleTime(&time), 0);
  ASSERT_GE(platform->GetSampleDuration(&duration), 0);
  EXPECT_EQ(time, 1'234'567);
  EXPECT_EQ(duration, 333333);
  ComPtr<IMFMediaBuffer> held;
  ASSERT_GE(platform->GetBufferByIndex(0, &held), 0);
  EXPECT_EQ(held.Get(), static_cast<MfMediaBuffer&>(*buffer).Get());
}

// The platform's tracked sample ends the owner's lease only once every
// holder besides the sample itself let go (Wine invokes the callback from a
// work queue, so the test waits for it), and takes an owner only once.
TEST_F(MfSinkWriterTest, TrackedSampleEndsItsLeaseWhenTheLastHolderLetsGo) {
  std::atomic<bool> ended{false};
  MediaSamplePtr sample;
  ASSERT_GE(api.CreateTrackedSample(sample), 0);
  ASSERT_NE(sample, nullptr);
  ASSERT_GE(sample->SetAllocator(MakeLease([&ended] { ended = true; })), 0);
  EXPECT_EQ(sample->SetAllocator(nullptr), static_cast<HResult>(0xC00D36B5u));  // MF_E_NOTACCEPTING
  ComPtr<IMFSample> encoder = static_cast<MfMediaSample&>(*sample).Get();  // as an encoder holds it
  sample.reset();
  Sleep(100);
  EXPECT_FALSE(ended.load());
  encoder.Reset();
  for (int i = 0; i < 400 && !ended.load(); ++i) Sleep(5);
  EXPECT_TRUE(ended.load());
}

TEST_F(MfSinkWriterTest, BufferThatIsNotAPlatformBufferIsRefused) {
  testing::MemoryMediaBuffer plain(16);
  MediaSamplePtr sample;
  ASSERT_GE(api.CreateTrackedSample(sample), 0);
  EXPECT_EQ(sample->AddBuffer(plain), E_INVALIDARG);
  DWORD count = 1;
  ASSERT_GE(static_cast<MfMediaSample&>(*sample).Get()->GetBufferCount(&count), 0);
  EXPECT_EQ(count, 0u);
}

// Whatever the platform answers for an .mp4 path (E_INVALIDARG under Wine,
// which has no MPEG-4 sink), Open hands exactly that on.
TEST_F(MfSinkWriterTest, OpenHandsOnThePlatformsOwnResult) {
  wchar_t folder[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring path = std::wstring(folder) + L"vantrel_writer_test.mp4";

  ComPtr<IMFAttributes> attributes;
  ASSERT_GE(MFCreateAttributes(&attributes, 3), 0);
  attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 1);
  attributes->SetUINT32(MF_LOW_LATENCY, 1);
  attributes->SetUINT32(MF_SINK_WRITER_DISABLE_THROTTLING, TRUE);
  HRESULT direct = E_FAIL;
  {
    ComPtr<IMFSinkWriter> writer;
    direct = MFCreateSinkWriterFromURL(path.c_str(), nullptr, attributes.Get(), &writer);
  }

  Mp4Writer writer(std::make_unique<MfSinkWriterApi>());
  EXPECT_EQ(writer.Open(std::u16string(path.begin(), path.end())), direct);
  writer.Close();
  DeleteFileW(path.c_str());
}

// The platform's own sink writer for an .mp4 path, call by call through the
// adapter, as far as the Wine it runs under goes. Wine 8 refuses the path
// itself; Wine 10 opens it and takes both output types but implements no
// input type, no start and no finalize, and has no AAC encoder. On Windows
// every step succeeds (not run here: the table is Wine's).
TEST_F(MfSinkWriterTest, PlatformWriterGoesAsFarAsThisWineGoes) {
  const int wine = testing::WineMajorVersion();
  if (wine == 0) GTEST_SKIP() << "the table below is Wine's; on Windows the whole recording runs";
  wchar_t folder[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring path = std::wstring(folder) + L"vantrel_platform_writer_test.mp4";
  DeleteFileW(path.c_str());

  std::vector<std::string> steps;
  auto note = [&steps](const char* step, HResult hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    steps.push_back(std::string(step) + " -> " + code);
    return Succeeded(hr);
  };
  {
    WriterAttributeStorePtr attributes;
    ASSERT_GE(api.CreateAttributes(WRITER_ATTRIBUTE_COUNT, attributes), 0);
    for (const WriterAttributeEntry& entry : WriterAttributes()) attributes->SetUINT32(entry.attribute, entry.value);
    SinkWriterPtr writer;
    if (note("Open", api.CreateSinkWriterFromURL(std::u16string(path.begin(), path.end()), attributes.get(),
                                                 writer))) {
      MediaTypePtr videoOut;
      MediaTypePtr videoIn;
      MediaTypePtr audioOut;
      MediaTypePtr audioIn;
      ASSERT_GE(api.CreateMediaType(videoOut), 0);
      ASSERT_GE(api.CreateMediaType(videoIn), 0);
      ASSERT_GE(api.CreateMediaType(audioOut), 0);
      ASSERT_GE(api.CreateMediaType(audioIn), 0);
      ApplyMediaType(*videoOut, VideoOutputType(640, 480));
      ApplyMediaType(*videoIn, VideoInputType(640, 480));
      ApplyMediaType(*audioOut, AudioOutputType());
      ApplyMediaType(*audioIn, AudioInputType());
      std::uint32_t video = 99;
      std::uint32_t audio = 99;
      note("AddStream(H264)", writer->AddStream(*videoOut, video));
      note("SetInputMediaType(RGB32)", writer->SetInputMediaType(video, *videoIn));
      note("AddStream(AAC)", writer->AddStream(*audioOut, audio));
      note("SetInputMediaType(PCM)", writer->SetInputMediaType(audio, *audioIn));
      EXPECT_EQ(video, 0u);
      EXPECT_EQ(audio, 1u);
      note("BeginWriting", writer->BeginWriting());
      note("Finalize", writer->Finalize());
    }
  }
  DeleteFileW(path.c_str());
  for (const std::string& step : steps) std::printf("wine %d: %s\n", wine, step.c_str());

  if (wine == 8) {
    EXPECT_THAT(steps, ElementsAre("Open -> 0x80070057"));  // E_INVALIDARG
  } else {
    EXPECT_THAT(steps, ElementsAre("Open -> 0x00000000", "AddStream(H264) -> 0x00000000",
                                   "SetInputMediaType(RGB32) -> 0x80004001",  // E_NOTIMPL
                                   "AddStream(AAC) -> 0x00000000", "SetInputMediaType(PCM) -> 0x80004001",
                                   "BeginWriting -> 0x80004001", "Finalize -> 0x80004001"));
  }
}

// A sink writer of our own that records what the adapter asks of it, with
// the platform objects it was handed, so their counts can be checked after.
class RecordingSinkWriter final : public IMFSinkWriter {
 public:
  struct Written {
    DWORD stream;
    ComPtr<IMFSample> sample;
  };

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFSinkWriter)) {
      *object = static_cast<IMFSinkWriter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }  // lives on the test's stack

  HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* type, DWORD* index) override {
    calls.push_back("AddStream(" + Subtype(type) + ")");
    types.emplace_back(type);
    *index = nextIndex++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD index, IMFMediaType* type, IMFAttributes* parameters) override {
    calls.push_back("SetInputMediaType(" + std::to_string(index) + ", " + Subtype(type) +
                    (parameters ? ", parameters)" : ")"));
    types.emplace_back(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginWriting() override {
    calls.push_back("BeginWriting");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WriteSample(DWORD index, IMFSample* sample) override {
    calls.push_back("WriteSample(" + std::to_string(index) + ")");
    written.push_back({index, sample});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD, LONGLONG) override { return Unexpected("SendStreamTick"); }
  HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD, void*) override { return Unexpected("PlaceMarker"); }
  HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD) override { return Unexpected("NotifyEndOfSegment"); }
  HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return Unexpected("Flush"); }
  HRESULT STDMETHODCALLTYPE Finalize() override {
    calls.push_back("Finalize");
    return finalizeResult;
  }
  HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, void**) override {
    return Unexpected("GetServiceForStream");
  }
  HRESULT STDMETHODCALLTYPE GetStatistics(DWORD, MF_SINK_WRITER_STATISTICS*) override {
    return Unexpected("GetStatistics");
  }

  std::atomic<ULONG> references{1};
  DWORD nextIndex = 0;
  HRESULT finalizeResult = S_OK;
  std::vector<std::string> calls;
  std::vector<ComPtr<IMFMediaType>> types;
  std::vector<Written> written;

 private:
  static std::string Subtype(IMFMediaType* type) {
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (subtype == MFVideoFormat_H264) return "H264";
    if (subtype == MFVideoFormat_RGB32) return "RGB32";
    if (subtype == MFAudioFormat_AAC) return "AAC";
    if (subtype == MFAudioFormat_PCM) return "PCM";
    return "other";
  }
  HRESULT Unexpected(const char* call) {
    calls.push_back(call);
    return E_NOTIMPL;
  }
};

// How many references besides the caller's own are held on the object.
ULONG ReferencesBesidesOurs(IUnknown* object) {
  object->AddRef();
  return object->Release() - 1;
}

TEST_F(MfSinkWriterTest, DrivesASinkWriterThroughAWholeRecording) {
  RecordingSinkWriter sink;
  sink.finalizeResult = static_cast<HRESULT>(0xC00D4A44u);  // MF_E_SINK_NO_SAMPLES_PROCESSED
  std::vector<std::wstring> urls;
  bool byteStreamGiven = true;
  UINT32 hardware = 0;
  UINT32 lowLatency = 0;
  UINT32 throttlingDisabled = 0;
  UINT32 attributeCount = 0;
  auto factory = [&](LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes, IMFSinkWriter** out) {
    urls.emplace_back(url);
    byteStreamGiven = byteStream != nullptr;
    if (attributes) {
      attributes->GetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, &hardware);
      attributes->GetUINT32(MF_LOW_LATENCY, &lowLatency);
      attributes->GetUINT32(MF_SINK_WRITER_DISABLE_THROTTLING, &throttlingDisabled);
      attributes->GetCount(&attributeCount);
    }
    sink.AddRef();
    *out = &sink;
    return S_OK;
  };

  MfMediaBufferFactory buffers;
  MediaBufferPtr frame = buffers.CreateMemoryBuffer(800 * 600 * 4);
  MediaBufferPtr block = buffers.CreateMemoryBuffer(1920);
  ASSERT_TRUE(frame && block);
  frame->SetCurrentLength(800 * 600 * 4);
  block->SetCurrentLength(1920);
  {
    Mp4Writer writer(std::make_unique<MfSinkWriterApi>(factory));
    ASSERT_EQ(writer.Open(u"C:\\Videos\\Rec_20240102_030405.mp4"), S_OK);
    ASSERT_EQ(writer.AddVideoStream(800, 600), S_OK);
    ASSERT_EQ(writer.SetVideoInput(800, 600), S_OK);
    writer.AddAudioStream(true);
    ASSERT_TRUE(writer.AudioEnabled());
    ASSERT_EQ(writer.StartWriting(), S_OK);
    writer.WriteBuffer(writer.VideoStream(), *frame, 0, 333333);
    writer.WriteBuffer(writer.AudioStream(), *block, 0, 200000);
    writer.WriteBuffer(writer.VideoStream(), *frame, 333333, 333333);
    EXPECT_EQ(writer.Finish(), static_cast<HRESULT>(0xC00D4A44u));
    writer.Close();
    // Closing gave back the writer's reference; only the test's own is left.
    EXPECT_EQ(sink.references.load(), 1u);
  }

  EXPECT_THAT(urls, ElementsAre(L"C:\\Videos\\Rec_20240102_030405.mp4"));
  EXPECT_FALSE(byteStreamGiven);
  EXPECT_EQ(hardware, 1u);
  EXPECT_EQ(lowLatency, 1u);
  // The one thread that writes both streams must never be held in
  // WriteSample: the writer is made with throttling off.
  EXPECT_EQ(throttlingDisabled, static_cast<UINT32>(TRUE));
  EXPECT_EQ(attributeCount, 3u);
  EXPECT_THAT(sink.calls, ElementsAre("AddStream(H264)", "SetInputMediaType(0, RGB32)", "AddStream(AAC)",
                                      "SetInputMediaType(1, PCM)", "BeginWriting", "WriteSample(0)", "WriteSample(1)",
                                      "WriteSample(0)", "Finalize"));

  // Every type was released by the adapter once handed over.
  for (const ComPtr<IMFMediaType>& type : sink.types) EXPECT_EQ(ReferencesBesidesOurs(type.Get()), 0u);

  const struct {
    IMFMediaBuffer* buffer;
    DWORD length;
    LONGLONG time;
    LONGLONG duration;
  } expected[] = {
      {static_cast<MfMediaBuffer&>(*frame).Get(), 800 * 600 * 4, 0, 333333},
      {static_cast<MfMediaBuffer&>(*block).Get(), 1920, 0, 200000},
      {static_cast<MfMediaBuffer&>(*frame).Get(), 800 * 600 * 4, 333333, 333333},
  };
  ASSERT_EQ(sink.written.size(), 3u);
  EXPECT_NE(sink.written[0].sample.Get(), sink.written[2].sample.Get());  // a fresh sample per write
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    IMFSample* sample = sink.written[i].sample.Get();
    // The adapter released its sample; a tracked sample keeps one reference
    // on itself until its owner callback runs (IMFTrackedSample::SetAllocator).
    EXPECT_EQ(ReferencesBesidesOurs(sample), 1u);
    DWORD count = 0;
    ASSERT_GE(sample->GetBufferCount(&count), 0);
    EXPECT_EQ(count, 1u);
    ComPtr<IMFMediaBuffer> held;
    ASSERT_GE(sample->GetBufferByIndex(0, &held), 0);
    EXPECT_EQ(held.Get(), expected[i].buffer);
    DWORD length = 0;
    ASSERT_GE(sample->GetTotalLength(&length), 0);
    EXPECT_EQ(length, expected[i].length);
    LONGLONG time = -1;
    LONGLONG duration = -1;
    ASSERT_GE(sample->GetSampleTime(&time), 0);
    ASSERT_GE(sample->GetSampleDuration(&duration), 0);
    EXPECT_EQ(time, expected[i].time);
    EXPECT_EQ(duration, expected[i].duration);
  }
}

}  // namespace
}  // namespace vantrel
