// Feeds a sequence of packets in arbitrary mix formats, drains and mixer
// passes at arbitrary times into the audio mixer. Each packet's bytes are
// copied into an allocation of exactly frames x channels x bitsPerSample / 8
// bytes (what an endpoint guarantees), so AddressSanitizer reports any read
// beyond it; UndefinedBehaviorSanitizer reports NaN or overflowing
// conversions. Invariants of the accumulators and the blocks are checked too.
//
// Input, repeated until it runs out:
//   op (1 byte): bit 0 source (1 loopback), bit 7 a mixer pass, else a packet
//   mixer pass: bits 1-2 open flags, then int16 time step in ms (may go back)
//   packet: bit 1 isFloat, bit 5 null data, bit 6 a drain of the source
//     first; then int32 bitsPerSample, int32 channels, int32 sampleRate,
//     uint8 flags, uint32 frames, uint16 byte count, and the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "capture/audio/audio_mixer.h"
#include "tests/support/memory_media_buffer.h"

namespace {

using vantrel::AudioMixer;
using vantrel::AudioSourceId;
using vantrel::MediaTime;
using vantrel::PacketFormat;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T value{};
    const std::size_t n = size_ < sizeof value ? size_ : sizeof value;
    std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  const std::uint8_t* Bytes(std::size_t& count) {
    if (count > size_) count = size_;
    const std::uint8_t* at = data_;
    data_ += count;
    size_ -= count;
    return at;
  }
  bool Empty() const { return size_ == 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

void Check(bool holds) {
  if (!holds) std::abort();
}

void CheckHeld(const AudioMixer& mixer) {
  for (AudioSourceId source : {AudioSourceId::Loopback, AudioSourceId::Microphone}) {
    const std::size_t size = mixer.Accumulator(source).Size();
    Check(size % 2 == 0);
    Check(size <= 2 * vantrel::SourceInput::MAX_HELD_FRAMES);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantrel::testing::MemoryMediaBufferFactory buffers;
  AudioMixer mixer(buffers);
  Reader in(data, size);
  MediaTime now = 0;
  std::int64_t written = 0;

  while (!in.Empty()) {
    const auto op = in.Take<std::uint8_t>();
    const AudioSourceId source = (op & 1) != 0 ? AudioSourceId::Loopback : AudioSourceId::Microphone;

    if ((op & 0x80) != 0) {
      now += MediaTime{in.Take<std::int16_t>()} * 10000;
      const auto block = mixer.MixNextBlock((op & 2) != 0, (op & 4) != 0, now);
      if (block) {
        const auto& memory = vantrel::testing::AsMemory(*block->buffer);
        const std::int64_t frames = memory.currentLength / 4;
        Check(memory.currentLength % 4 == 0 && frames > 0 && memory.currentLength <= memory.MaxLength());
        Check(block->sampleTime == written * 10000000 / 48000);
        Check(block->duration == frames * 10000000 / 48000);
        written += frames;
      }
      Check(mixer.Clock().FramesWritten() == written);
      CheckHeld(mixer);
      continue;
    }

    if ((op & 0x40) != 0) mixer.SourceDrained(source);
    PacketFormat format;
    format.isFloat = (op & 2) != 0;
    format.bitsPerSample = in.Take<std::int32_t>();
    format.channels = in.Take<std::int32_t>();
    format.sampleRate = in.Take<std::int32_t>();
    const std::uint32_t flags = in.Take<std::uint8_t>();
    std::uint32_t frames = in.Take<std::uint32_t>();
    std::size_t available = in.Take<std::uint16_t>();
    const std::uint8_t* bytes = in.Bytes(available);

    // The packet's size as the endpoint promises it; frames are cut down to
    // what the input holds. Without a positive frame size no byte is the
    // packet's.
    std::size_t packetBytes = 0;
    if (format.channels > 0 && format.bitsPerSample > 0) {
      const std::uint64_t bitsPerFrame =
          static_cast<std::uint64_t>(format.channels) * static_cast<std::uint64_t>(format.bitsPerSample);
      const std::uint64_t fit = static_cast<std::uint64_t>(available) * 8 / bitsPerFrame;
      if (frames > fit) frames = static_cast<std::uint32_t>(fit);
      packetBytes = static_cast<std::size_t>(frames * bitsPerFrame / 8);
    }
    std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[packetBytes]);
    if (packetBytes > 0) std::memcpy(packet.get(), bytes, packetBytes);
    if (frames == 0) continue;  // the endpoint never hands on an empty packet

    // Flag bits no endpoint sets choose a speaker mask and a capture time.
    format.channelMask = (flags & 0x10) != 0 ? 0x63Fu : 0u;
    std::optional<vantrel::MediaTime> captured;
    if ((flags & 0x80) != 0) captured = vantrel::MediaTime{in.Take<std::int32_t>()} * 100;
    mixer.Input(source).AppendPacket(format, (op & 0x20) != 0 ? nullptr : packet.get(), frames, flags, captured);
    CheckHeld(mixer);
  }
  return 0;
}
