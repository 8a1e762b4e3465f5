#include <zlib.h>

#include <stdexcept>

#include "core/qrencode/qrencode.h"

namespace quorix::qrencode {

namespace {

// The blank margin readers need around the code, in modules.
constexpr int kQuiet = 4;

// Dark inside the code only: the quiet zone and beyond are light.
bool darkAt(const Matrix& m, int x, int y) {
  x -= kQuiet, y -= kQuiet;
  return x >= 0 && y >= 0 && x < m.width && y < m.width && m.at(x, y);
}

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<uint32_t>(
                 ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

// Terminals are mostly light text on a dark background, so the light modules
// are the printed (foreground) half blocks and the dark ones the background:
// each character holds two rows, upper and lower. On a light terminal the
// code shows inverted, which phone readers also accept.
std::vector<std::string> terminalLines(const Matrix& m) {
  const int side = m.width + 2 * kQuiet;
  std::vector<std::string> lines;
  for (int y = 0; y < side; y += 2) {
    std::string line;
    for (int x = 0; x < side; ++x) {
      bool upper = !darkAt(m, x, y);
      // Below the last row of an odd side the terminal's background shows.
      bool lower = y + 1 < side && !darkAt(m, x, y + 1);
      line += upper && lower ? "\u2588" : upper ? "\u2580" : lower ? "\u2584" : " ";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string png(const Matrix& m, int scale) {
  const int side = (m.width + 2 * kQuiet) * scale;
  // 8-bit greyscale scanlines, each led by filter type 0 (none).
  std::string raw;
  raw.reserve(static_cast<size_t>(side) * (side + 1));
  for (int y = 0; y < side; ++y) {
    raw += '\0';
    for (int x = 0; x < side; ++x) raw += darkAt(m, x / scale, y / scale) ? '\x00' : '\xff';
  }
  uLongf size = ::compressBound(raw.size());
  std::string packed(size, '\0');
  if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                  Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("compressing the QR image failed");
  packed.resize(size);

  std::string header;
  put32(header, static_cast<uint32_t>(side));
  put32(header, static_cast<uint32_t>(side));
  header += std::string("\x08\x00\x00\x00\x00",
                        5);  // depth 8, greyscale, deflate, no filter, no interlace
  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace quorix::qrencode
