#pragma once
// QR codes through libqrencode, loaded by the one command that draws them:
// linked into the program it would be one more shared object at every start.
#include <string>
#include <string_view>
#include <vector>

namespace quorix::qrencode {

// A square of modules, row by row; true is dark.
struct Matrix {
  int width = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * width + x]; }
};

// Loads libqrencode.so.4 if not yet loaded; throws std::runtime_error saying
// why when it cannot be.
void load();

// The text as a QR code at the strongest error correction it still fits in.
// Throws std::runtime_error when libqrencode.so.4 cannot be loaded or the
// text is too long for any QR code.
Matrix encode(std::string_view text);

// Lines for a terminal, two rows of modules per line, with the quiet zone.
std::vector<std::string> terminalLines(const Matrix& m);

// A greyscale PNG of the code, `scale` pixels per module, with the quiet zone.
std::string png(const Matrix& m, int scale);

}  // namespace quorix::qrencode
