#pragma once
// What the screen shows, read back as pixels: used to tell which font a
// control of another process draws with (its font handle cannot be asked for
// from outside the process under every platform), and to hand screenshots to
// the caller's screen grabber.
#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

// The size of the box around the "ink" of some text: the pixels that differ
// clearly from the background. Empty when nothing differs.
struct InkBox {
  int width = 0;
  int height = 0;
};

// The ink box of what the screen shows inside window's client area, less an
// inset on every side (to leave out a button's own frame).
InkBox ScreenInk(HWND window, int inset);
// The ink box of text drawn with font on a plain background.
InkBox RenderedInk(const std::wstring& text, HFONT font);

// The ink box of what the screen shows inside area (in screen coordinates),
// with in mask its ink pixels row by row.
InkBox ScreenInkIn(const RECT& area, std::vector<bool>& mask);

// Whether sign, drawn with font, shows a glyph of its own rather than the
// missing-glyph box: its ink differs from that of a character no font has
// (U+FFFF) in extent, or in more than a tenth of its pixels. detail tells
// both extents.
bool DrawnAsGlyph(wchar_t sign, HFONT font, std::string& detail);

// Whether the screen shows a frame exactly one pixel wide around window's
// outer rectangle: each outermost pixel line differs from the field's
// background, the line inside it does not (no sunken double edge).
bool HasThinFrame(HWND window);

// Asks the screen grabber of the calling script for a screenshot of area,
// saved under name: writes "<name> <W>x<H>+<X>+<Y>" to
// <folder>\e2e-shot.request and waits (bounded) until the grabber has removed
// it. False when no grabber answered.
bool RequestScreenshot(const std::wstring& folder, const std::string& name, const RECT& area);

// Whether the screen shows the program's record mark inside area (the
// caption's icon): a red disc whose row through its middle runs red, then
// light (the inner ring), then dark (the outer ring), as scripts/draw-icon
// draws it. detail says what was found.
bool ShowsRecordMark(const RECT& area, std::string& detail);

// Asks the calling script to type keys on the X display with xdotool (as a
// user's keyboard would, through the X server): keys is xdotool's key list,
// such as "Tab" or "ctrl+alt+F9", and focused the top-level window they go
// to: the script gives it the X input focus first, as a window manager does
// on a click, or, for Ctrl+Alt+F1..F12, which the X server keeps for itself,
// sends the keys to it as X events (see scripts/e2e). True once the script
// has typed them.
bool RequestKeys(const std::wstring& folder, HWND focused, const std::string& keys);

}  // namespace e2e
