#include "app/window_layout.h"

#include <algorithm>
#include <cstdint>

namespace vantrel {
namespace {

constexpr int FONT_HEIGHT_AT_96 = 18;
// Room kept right of and below the lowest, rightmost control when the frame
// at 96 DPI would leave less (the narrowest gap between the rows).
constexpr int MINIMUM_MARGIN = 12;

constexpr LayoutRect RectAt96(LayoutControl control) {
  switch (control) {
    case LayoutControl::Label:
      return {15, 18, 60, 24};
    case LayoutControl::FolderField:
      return {78, 15, 212, 26};
    case LayoutControl::Browse:
      return {296, 15, 72, 26};
    case LayoutControl::StatusLine:
      return {15, 55, 353, 28};
    case LayoutControl::Start:
      return {15, 95, 110, 34};
    case LayoutControl::Pause:
      return {136, 95, 110, 34};
    case LayoutControl::Stop:
      break;
  }
  return {258, 95, 110, 34};
}

}  // namespace

int ScaleToDpi(int value, int dpi) {
  // As MulDiv(value, dpi, 96): the exact quotient rounded to the nearest
  // integer, halves away from zero; 64-bit so no product overflows.
  const std::int64_t product = static_cast<std::int64_t>(value) * dpi;
  const std::int64_t half = LAYOUT_DPI / 2;
  const std::int64_t rounded =
      product >= 0 ? (product + half) / LAYOUT_DPI : -((-product + half) / LAYOUT_DPI);
  return static_cast<int>(rounded);
}

LayoutRect ControlRect(LayoutControl control, int dpi) {
  const LayoutRect at96 = RectAt96(control);
  return {ScaleToDpi(at96.x, dpi), ScaleToDpi(at96.y, dpi), ScaleToDpi(at96.width, dpi),
          ScaleToDpi(at96.height, dpi)};
}

int FontHeight(int dpi) { return ScaleToDpi(FONT_HEIGHT_AT_96, dpi); }

LayoutSize ClientSize(int dpi, LayoutSize frameAt96) {
  int right = 0;
  int bottom = 0;
  for (const LayoutControl control : LAYOUT_CONTROLS) {
    const LayoutRect r = RectAt96(control);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
  }
  const int width = std::max(OUTER_SIZE_AT_96.width - frameAt96.width, right + MINIMUM_MARGIN);
  const int height = std::max(OUTER_SIZE_AT_96.height - frameAt96.height, bottom + MINIMUM_MARGIN);
  return {ScaleToDpi(width, dpi), ScaleToDpi(height, dpi)};
}

}  // namespace vantrel
