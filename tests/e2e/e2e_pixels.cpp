#include "tests/e2e/e2e_pixels.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_windows.h"

namespace e2e {
namespace {

// A pixel belongs to the ink when its channels differ from the background,
// in sum, by more than this share of the strongest difference in the area:
// the same cut for black text on white and for a disabled control's grey on
// grey, well above anti-aliasing fringes.
constexpr int INK_SHARE_PERCENT = 40;
constexpr int INK_FLOOR = 48;  // below this an area holds no text at all

// A top-down 32-bit bitmap selected into its own memory DC.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC Dc() const { return dc_; }
  bool Valid() const { return bits_ != nullptr; }
  std::uint32_t At(int x, int y) const {
    return static_cast<const std::uint32_t*>(bits_)[y * width_ + x] & 0xFFFFFFu;
  }

  InkBox Ink() const {
    std::vector<bool> unused;
    return Ink(unused);
  }

  // The ink box, and in mask the ink pixels inside it, row by row.
  InkBox Ink(std::vector<bool>& mask) const {
    mask.clear();
    if (!Valid()) {
      return {};
    }
    // The background is the most common colour.
    std::map<std::uint32_t, int> counts;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        ++counts[At(x, y)];
      }
    }
    std::uint32_t background = 0;
    int best = -1;
    for (const auto& [colour, count] : counts) {
      if (count > best) {
        best = count;
        background = colour;
      }
    }
    const auto differenceAt = [&](int x, int y) {
      const std::uint32_t c = At(x, y);
      int difference = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        difference += std::abs(static_cast<int>((c >> shift) & 0xFF) -
                               static_cast<int>((background >> shift) & 0xFF));
      }
      return difference;
    };
    int strongest = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const int difference = differenceAt(x, y);
        strongest = difference > strongest ? difference : strongest;
      }
    }
    const int threshold = strongest * INK_SHARE_PERCENT / 100;
    if (strongest < INK_FLOOR) {
      return {};
    }
    int left = width_;
    int top = height_;
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (differenceAt(x, y) > threshold) {
          left = x < left ? x : left;
          right = x > right ? x : right;
          top = y < top ? y : top;
          bottom = y > bottom ? y : bottom;
        }
      }
    }
    if (right < 0) {
      return {};
    }
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        mask.push_back(differenceAt(x, y) > threshold);
      }
    }
    return {right - left + 1, bottom - top + 1};
  }

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
};

}  // namespace

InkBox ScreenInk(HWND window, int inset) {
  RECT client{};
  GetClientRect(window, &client);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const int width = WidthOf(client) - 2 * inset;
  const int height = HeightOf(client) - 2 * inset;
  if (width <= 0 || height <= 0) {
    return {};
  }
  Canvas canvas(width, height);
  const HDC screen = GetDC(nullptr);
  BitBlt(canvas.Dc(), 0, 0, width, height, screen, client.left + inset, client.top + inset,
         SRCCOPY);
  ReleaseDC(nullptr, screen);
  return canvas.Ink();
}

InkBox ScreenInkIn(const RECT& area, std::vector<bool>& mask) {
  mask.clear();
  if (WidthOf(area) <= 0 || HeightOf(area) <= 0) {
    return {};
  }
  Canvas canvas(WidthOf(area), HeightOf(area));
  const HDC screen = GetDC(nullptr);
  BitBlt(canvas.Dc(), 0, 0, WidthOf(area), HeightOf(area), screen, area.left, area.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  return canvas.Ink(mask);
}

namespace {

// text drawn in black with font on white, large enough for the biggest
// scale's captions.
InkBox Render(const std::wstring& text, HFONT font, std::vector<bool>& mask) {
  Canvas canvas(1600, 160);
  if (!canvas.Valid()) {
    return {};
  }
  RECT all{0, 0, 1600, 160};
  FillRect(canvas.Dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const HGDIOBJ previous = SelectObject(canvas.Dc(), font);
  SetBkMode(canvas.Dc(), TRANSPARENT);
  SetTextColor(canvas.Dc(), RGB(0, 0, 0));
  TextOutW(canvas.Dc(), 10, 10, text.c_str(), static_cast<int>(text.size()));
  SelectObject(canvas.Dc(), previous);
  GdiFlush();
  return canvas.Ink(mask);
}

}  // namespace

InkBox RenderedInk(const std::wstring& text, HFONT font) {
  std::vector<bool> unused;
  return Render(text, font, unused);
}

bool DrawnAsGlyph(wchar_t sign, HFONT font, std::string& detail) {
  std::vector<bool> signMask;
  std::vector<bool> missingMask;
  const InkBox shown = Render(std::wstring(1, sign), font, signMask);
  const InkBox missing = Render(std::wstring(1, L'\xFFFF'), font, missingMask);
  detail = "drawn " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
           ", missing-glyph box " + std::to_string(missing.width) + "x" +
           std::to_string(missing.height);
  if (shown.width == 0 || shown.height == 0) {
    return false;  // nothing drawn at all
  }
  if (shown.width != missing.width || shown.height != missing.height) {
    return true;
  }
  std::size_t differing = 0;
  for (std::size_t i = 0; i < signMask.size(); ++i) {
    differing += signMask[i] != missingMask[i] ? 1u : 0u;
  }
  detail += ", " + std::to_string(differing) + " of " + std::to_string(signMask.size()) +
            " pixels differ";
  return differing * 10 > signMask.size();
}

bool HasThinFrame(HWND window) {
  RECT outer{};
  GetWindowRect(window, &outer);
  const int width = WidthOf(outer);
  const int height = HeightOf(outer);
  if (width < 8 || height < 8) {
    return false;
  }
  Canvas canvas(width, height);
  const HDC screen = GetDC(nullptr);
  BitBlt(canvas.Dc(), 0, 0, width, height, screen, outer.left, outer.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  if (!canvas.Valid()) {
    return false;
  }
  // Sampled near the right end, where a short text leaves the background free.
  const int column = width - 4;
  const int row = height / 2;
  const std::uint32_t background = canvas.At(column, row);
  const auto differs = [&](int x, int y) { return canvas.At(x, y) != background; };
  return differs(column, 0) && !differs(column, 1) && differs(column, height - 1) &&
         !differs(column, height - 2) && differs(width - 1, row) && !differs(width - 2, row) &&
         differs(0, row);
}

bool ShowsRecordMark(const RECT& area, std::string& detail) {
  const HDC screen = GetDC(nullptr);
  if (screen == nullptr) {
    detail = "no screen";
    return false;
  }
  const auto red = [](COLORREF c) {
    return GetRValue(c) > 170 && GetGValue(c) < 100 && GetBValue(c) < 100;
  };
  const auto light = [](COLORREF c) {
    return GetRValue(c) > 200 && GetGValue(c) > 200 && GetBValue(c) > 200;
  };
  const auto dark = [](COLORREF c) {
    return GetRValue(c) < 90 && GetGValue(c) < 90 && GetBValue(c) < 90;
  };
  long sumX = 0;
  long sumY = 0;
  int count = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (red(GetPixel(screen, x, y))) {
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  }
  bool found = false;
  if (count >= 6) {
    const int cx = static_cast<int>(sumX / count);
    const int cy = static_cast<int>(sumY / count);
    // From the middle to the right: red, then light, then dark.
    int stage = 0;
    for (int x = cx; x < cx + 16 && stage < 3; ++x) {
      const COLORREF c = GetPixel(screen, x, cy);
      if (stage == 0 && red(c)) stage = 1;
      else if (stage == 1 && light(c)) stage = 2;
      else if (stage == 2 && dark(c)) stage = 3;
    }
    found = stage == 3;
    detail = std::to_string(count) + " red pixels around " + std::to_string(cx) + "," +
             std::to_string(cy) + "; rings found: " + std::to_string(stage);
  } else {
    detail = std::to_string(count) + " red pixels";
  }
  ReleaseDC(nullptr, screen);
  return found;
}

namespace {

// Writes line as the request file and waits until the script took it. A
// script that could not do what was asked renames the request to
// "<request>.failed".
bool Request(const std::wstring& request, const std::string& line) {
  const std::wstring failed = request + L".failed";
  DeleteFileW(failed.c_str());
  const std::wstring partial = request + L".part";
  const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  // Renamed into place whole, so that the grabber never reads half a line.
  if (!MoveFileExW(partial.c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return false;
  }
  const bool taken = WaitUntil(
      [&] { return GetFileAttributesW(request.c_str()) == INVALID_FILE_ATTRIBUTES; }, 20000);
  if (!taken) {
    DeleteFileW(request.c_str());
  }
  return taken && DeleteFileW(failed.c_str()) == FALSE;
}

}  // namespace

bool RequestScreenshot(const std::wstring& folder, const std::string& name, const RECT& area) {
  return Request(folder + L"\\e2e-shot.request",
                 name + " " + std::to_string(WidthOf(area)) + "x" +
                     std::to_string(HeightOf(area)) + "+" + std::to_string(area.left) + "+" +
                     std::to_string(area.top) + "\n");
}

bool RequestKeys(const std::wstring& folder, HWND focused, const std::string& keys) {
  // Wine's X11 driver keeps the X window of every top-level window it made
  // as a window property, which any process of the prefix can read.
  const auto xWindow =
      reinterpret_cast<std::uintptr_t>(GetPropW(focused, L"__wine_x11_whole_window"));
  if (xWindow == 0) {
    return false;
  }
  char window[32];
  std::snprintf(window, sizeof window, "0x%llx", static_cast<unsigned long long>(xWindow));
  return Request(folder + L"\\e2e-keys.request", std::string(window) + " " + keys + "\n");
}

}  // namespace e2e
