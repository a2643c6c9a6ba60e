#pragma once
// Packing a desktop whose size is not the video frame's: the upright
// desktop is scaled to the part of the frame given to it with a bilinear
// filter (each output pixel blends the two nearest source columns of the two
// nearest source rows; across columns with weights in 1/256, across rows in
// 1/16, the finest step that a chain of byte averages blends at the speed of
// a copy), then written bottom-up like PackUpright. It scales down a desktop
// larger than the encoder takes, and fits a desktop that changed size or
// turned during a recording into the recording's frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/screen/frame_geometry.h"
#include "capture/screen/row_copy.h"

namespace vantrel {

// Working rows and tables of the filter, kept between frames so that packing
// neither allocates nor recomputes them once the sizes are known. Capture
// worker thread only.
class FrameScaler {
 public:
  // Scales the upright desktop held in surface to placed.width x
  // placed.height (larger or smaller than it) and packs it bottom-up into
  // destination with its top-left corner at upright (placed.x, placed.y) of
  // the frame; the rest of the frame is black, and a part of the scaled
  // image that falls outside the frame is left out. Parts of the surface
  // outside its valid part count as black and are never read. Bounds as
  // PackUpright.
  void Pack(const SurfaceImage& surface, Rotation rotation, FrameRect placed, std::uint8_t* destination,
            const PackedFrameShape& frame);

 private:
  struct Tap {
    std::uint32_t index;   // first source pixel; index + 1 is valid too
    std::uint32_t weight;  // of index + 1, 0..256
  };
  static void Taps(std::uint32_t from, std::uint32_t to, std::vector<Tap>& taps);
  // The column taps in the shape the row filter reads them: for every four
  // output pixels, how their first source pixels step apart, and each
  // pixel's weight repeated for its four bytes.
  void PrepareColumns(std::uint32_t from, std::uint32_t to);
  // ahead (may be null): rowBytes-long rows that the next output row reads,
  // fetched towards the cache while this row is computed.
  void ScaleRow(const std::uint8_t* source, std::uint32_t width, std::uint8_t* out, const std::uint8_t* const ahead[2],
                std::size_t rowBytes) const;
  // ScaleRow's whole groups of four output pixels, returns how many pixels
  // were written. Steps: how every group's pixels step apart, or 0 when it
  // varies from group to group.
  template <int Steps, bool Stream, bool SameWeights>
  std::uint32_t ScaleGroups(const std::uint8_t* source, std::uint32_t width, std::uint8_t* out,
                            const std::uint8_t* const ahead[2], std::size_t rowBytes) const;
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
  Span columnSpan_;
  Span lineSpan_;
  std::vector<Tap> columns_;
  std::vector<std::uint8_t> groupSteps_;
  int uniformSteps_ = 0;
  bool sameWeights_ = false;
  std::vector<std::int16_t> columnWeights_;
  std::vector<Tap> lines_;
  std::vector<std::uint8_t> rows_[2];
  std::vector<std::uint8_t> blended_;
};

}  // namespace vantrel
