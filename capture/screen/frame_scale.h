#pragma once
// Packing a desktop whose size is not the video frame's: the upright
// desktop is scaled to the part of the frame given to it with a bilinear
// filter (each output pixel blends the two nearest source columns of the two
// nearest source rows; across columns with weights in 1/256, across rows in
// 1/16, the finest step that a chain of byte averages blends at the speed of
// a copy), then written bottom-up like PackUpright. Shrinking by more than 2,
// the two taps would step over source pixels: the desktop is first halved k
// times (pairs of rows, then of columns, each pair's bytes averaged rounding
// up, over the desktop extended to whole 2^k boxes by repeating its last row
// and column) until the taps reach every pixel left, so that a one-pixel
// line is never dropped. It scales down a desktop larger than the encoder
// takes, and fits a desktop that changed size or turned during a recording
// into the recording's frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/screen/frame_geometry.h"
#include "capture/screen/row_copy.h"

namespace vantrel {

// Which vector instructions the filter runs: the widest the processor has
// (AVX2 where the processor and the system allow it, checked once per
// scaler), or only those every x86-64 processor has. Both give the same
// bytes.
enum class ScaleInstructions { Widest, Baseline };

// Working rows and tables of the filter, kept between frames so that packing
// neither allocates nor recomputes them once the sizes are known. Capture
// worker thread only.
class FrameScaler {
 public:
  explicit FrameScaler(ScaleInstructions instructions = ScaleInstructions::Widest);

  // Whether this scaler runs instructions beyond the baseline.
  bool Wide() const { return wide_; }

  // Scales the upright desktop held in surface to placed.width x
  // placed.height (larger or smaller than it) and packs it bottom-up into
  // destination with its top-left corner at upright (placed.x, placed.y) of
  // the frame; the rest of the frame is black, and a part of the scaled
  // image that falls outside the frame is left out. Parts of the surface
  // outside its valid part count as black and are never read. Bounds as
  // PackUpright.
  void Pack(const SurfaceImage& surface, Rotation rotation, FrameRect placed, std::uint8_t* destination,
            const PackedFrameShape& frame);

  // The filter's working types, for its kernels.
  struct Tap {
    std::uint32_t index;   // first source pixel; index + 1 is valid too
    std::uint32_t weight;  // of index + 1, 0..256
  };
  // Source rows that the next output row reads, fetched towards the cache
  // while this row is computed: rows (null for none) of `bytes` bytes, of
  // which `done` are asked for so far.
  struct RowFetch {
    const std::uint8_t* rows[2] = {nullptr, nullptr};
    std::size_t bytes = 0;
    std::size_t done = 0;
  };

 private:
  static void Taps(std::uint32_t from, std::uint32_t to, std::vector<Tap>& taps);
  // The column taps in the shape the row filter reads them: for every four
  // output pixels, how their first source pixels step apart, and each
  // pixel's weight repeated for its four bytes.
  void PrepareColumns(std::uint32_t from, std::uint32_t to);
  // One output row, width pixels, from the source rows top and bottom (each
  // rowBytes long) blended q/16 of the way from top to bottom (q 0: top
  // alone, bottom unread).
  void ScaleRow(const std::uint8_t* top, const std::uint8_t* bottom, unsigned q, std::uint32_t width,
                std::uint8_t* out, RowFetch& fetch, std::size_t rowBytes);
  // Row r of the image the filter reads: upright row r, or with halvings
  // the average of its 2^rowHalvings_ rows then of its columns in pairs
  // (kept in reduced_, the one not holding row `keep`). slot: of rows_.
  const std::uint8_t* SourceRow(const SurfaceImage& surface, Rotation rotation, std::uint32_t r, int slot,
                                std::uint32_t keep);
  // Upright row y, width pixels, as 4-byte pixels: a pointer into the
  // surface when it can be read as it is, else gathered into one of rows_.
  const std::uint8_t* UprightRow(const SurfaceImage& surface, Rotation rotation, std::uint32_t y, int slot);

  // The tables hang on nothing but the sizes they map between (the rotation
  // and the valid part only choose which pixels the rows hold), so they are
  // rebuilt only when those change: from -> to of the column tables and of
  // lines_. 0 -> 0 until first built; Pack never builds for a size of 0.
  struct Span {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    bool operator==(const Span&) const = default;
  };
  bool wide_ = false;
  Span columnSpan_;
  Span lineSpan_;
  std::vector<Tap> columns_;
  std::vector<std::uint8_t> groupSteps_;
  int uniformSteps_ = 0;
  bool sameWeights_ = false;
  std::vector<std::int16_t> columnWeights_;
  std::vector<Tap> lines_;
  std::vector<std::uint8_t> rows_[2];
  // Halvings of the upright image before the filter (shrinking by more
  // than 2) and their working rows; reducedRow_ says which row of the
  // halved image reduced_ holds, for this frame only.
  static constexpr std::uint32_t NO_ROW = ~std::uint32_t{0};
  std::uint32_t columnHalvings_ = 0;
  std::uint32_t rowHalvings_ = 0;
  std::vector<std::vector<std::uint8_t>> levels_;
  std::vector<std::uint8_t> reduced_[2];
  std::uint32_t reducedRow_[2] = {NO_ROW, NO_ROW};
  std::vector<std::uint8_t> blended_;
};

}  // namespace vantrel
