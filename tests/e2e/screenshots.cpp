/*
 * Copies the whole screen into a 24-bit DIB section and writes it as a .bmp file under the
 * artifacts folder. It returns true only if the header, the info block and the pixels were all
 * written. The GDI objects are released in the reverse order of their creation, whether or not the
 * file could be opened.
 */
#include "tests/e2e/screenshots.h"

#include <windows.h>

#include <cstdio>

#include "tests/e2e/environment.h"

bool SaveScreenshot(const std::string& name) {
  HDC screen = GetDC(nullptr);
  int w = GetDeviceCaps(screen, HORZRES), h = GetDeviceCaps(screen, VERTRES);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A positive height makes the bitmap bottom-up, which is the row order a .bmp file stores.
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  // Flushes the pending BitBlt so the pixels are in bits before they are written.
  GdiFlush();
  // Each row is padded to 4 bytes, e.g. a width of 1023 gives 3069 bytes, rounded up to 3072.
  DWORD stride = ((w * 3 + 3) / 4) * 4, size = stride * h;
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + size;
  std::string path = ArtifactsDir() + "\\" + name + ".bmp";
  bool ok = false;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
         std::fwrite(bits, size, 1, f) == 1;
    std::fclose(f);
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}
