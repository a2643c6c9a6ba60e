#pragma once
// The main window's layout: every position and size of its controls and the
// font height as designed for 96 DPI, and the same scaled to the DPI of the
// monitor the window is on.
//
// The process is per-monitor DPI aware, so the system scales nothing of the
// window's content: positions, sizes and the font height are multiplied by
// dpi / 96 here, rounded as MulDiv rounds (to the nearest integer, halves
// away from zero). The caption and the borders do grow with the scale, so the
// outer size is derived from the wanted client size (AdjustWindowRectExForDpi
// in the window), never fixed in pixels.
//   High DPI desktop application development:
//   https://learn.microsoft.com/windows/win32/hidpi/high-dpi-desktop-application-development-on-windows
//
// Pure arithmetic, any thread.
#include <array>

namespace vantrel {

constexpr int LAYOUT_DPI = 96;

struct LayoutRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const LayoutRect&) const = default;
};

struct LayoutSize {
  int width = 0;
  int height = 0;
  bool operator==(const LayoutSize&) const = default;
};

// The seven controls, in the order of their creation.
enum class LayoutControl { Label, FolderField, Browse, StatusLine, Start, Pause, Stop };
constexpr int LAYOUT_CONTROL_COUNT = 7;
constexpr std::array<LayoutControl, LAYOUT_CONTROL_COUNT> LAYOUT_CONTROLS = {
    LayoutControl::Label, LayoutControl::FolderField, LayoutControl::Browse,
    LayoutControl::StatusLine, LayoutControl::Start, LayoutControl::Pause, LayoutControl::Stop};

// The outer size at 96 DPI, title bar and border included.
constexpr LayoutSize OUTER_SIZE_AT_96 = {400, 180};

// value, in 96-DPI pixels, at dpi.
int ScaleToDpi(int value, int dpi);

// The control's rectangle in client coordinates at dpi.
LayoutRect ControlRect(LayoutControl control, int dpi);

// The font's cell height (positive: CreateFontW's character cell height) at
// dpi: 18 at 96 DPI.
int FontHeight(int dpi);

// The client size the window asks for at dpi. At 96 DPI it is what the
// 400 x 180 outer size leaves inside frameAt96 (the caption and borders that
// the window's style adds at 96 DPI, as AdjustWindowRectExForDpi reports
// them), but never less than the controls need with a 12-pixel margin right
// and below; at any other DPI that size scaled. So at 96 DPI the window is
// 400 x 180 outside wherever the frame leaves room for the controls, and at
// every scale the controls lie inside the client area.
LayoutSize ClientSize(int dpi, LayoutSize frameAt96);

}  // namespace vantrel
