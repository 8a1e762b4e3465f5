// A zip reader for the release archive: stored and deflated entries, found
// through the central directory, each checked against its size and CRC-32.
// zlib is built into the program already; a zip library would be another
// shared object to load.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/file.h"
#include "core/strings.h"
#include "selfupdate/selfupdate.h"

namespace quorix::selfupdate {

namespace {

// Signatures of the end-of-central-directory record, a central directory entry and a local file
// header; the sizes are those records' fixed parts, before their variable-length name, extra and
// comment fields.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;
// Host-system value in the high byte of "version made by" for which the external attributes carry
// Unix mode bits.
constexpr unsigned kMadeOnUnix = 3;

[[noreturn]] void corrupt(const std::string& why) {
  throw std::runtime_error("zip: " + why);
}

// Reads little-endian fields with every access checked against the end.
struct Bytes {
  std::string_view data;
  uint32_t u16(size_t at) const {
    need(at, 2);
    return uint8(at) | uint8(at + 1) << 8;
  }
  uint32_t u32(size_t at) const {
    need(at, 4);
    return u16(at) | u16(at + 2) << 16;
  }
  std::string_view slice(size_t at, size_t n) const {
    need(at, n);
    return data.substr(at, n);
  }
  void need(size_t at, size_t n) const {
    // Tested as n > size - at after at <= size holds, so a huge offset plus length cannot wrap
    // around and pass.
    if (at > data.size() || n > data.size() - at) corrupt("truncated archive");
  }
  // Read through unsigned char so a byte such as 0xff gives 255, not a sign-extended value.
  uint32_t uint8(size_t at) const { return static_cast<unsigned char>(data[at]); }
};

struct Entry {
  std::string name;
  unsigned method = 0;
  uint32_t crc = 0;
  size_t packed = 0, size = 0;
  size_t localOffset = 0;
  unsigned mode = 0;  // permission bits, 0 when the archive gives none
  bool link = false;
  bool directory = false;
};

size_t endRecord(const Bytes& z) {
  if (z.data.size() < kEndSize) corrupt("not a zip archive");
  // The record is last, followed only by a comment of at most 65535 bytes.
  size_t lowest = z.data.size() > kEndSize + 0xffff ? z.data.size() - kEndSize - 0xffff : 0;
  // Scans backwards from the last offset that leaves room for the fixed record, so the match
  // nearest the end wins; with no archive comment the first check, at size - 22, finds it.
  for (size_t at = z.data.size() - kEndSize + 1; at-- > lowest;)
    if (z.u32(at) == kEndSignature) return at;
  corrupt("not a zip archive");
}

std::vector<Entry> centralDirectory(const Bytes& z) {
  size_t end = endRecord(z);
  // Offsets 10, 12 and 16 of the end record hold the total entry count, the directory's size and
  // its start; offsets 4 and 6 are disk numbers.
  uint32_t count = z.u16(end + 10), size = z.u32(end + 12), offset = z.u32(end + 16);
  if (z.u16(end + 4) != 0 || z.u16(end + 6) != 0) corrupt("archives split in parts are not read");
  // All-ones values mean the real numbers live in zip64 records.
  if (count == 0xffff || size == 0xffffffff || offset == 0xffffffff)
    corrupt("zip64 archives are not read");
  std::vector<Entry> entries;
  size_t at = offset;
  for (uint32_t i = 0; i < count; i++) {
    if (z.u32(at) != kCentralSignature) corrupt("bad central directory");
    Entry e;
    unsigned madeBy = z.u16(at + 4) >> 8;
    if (z.u16(at + 8) & 1) corrupt("encrypted entries are not read");
    e.method = z.u16(at + 10);
    e.crc = z.u32(at + 16);
    e.packed = z.u32(at + 20);
    e.size = z.u32(at + 24);
    size_t nameLen = z.u16(at + 28), extraLen = z.u16(at + 30), commentLen = z.u16(at + 32);
    uint32_t external = z.u32(at + 38);
    e.localOffset = z.u32(at + 42);
    e.name = std::string(z.slice(at + kCentralSize, nameLen));
    if (madeBy == kMadeOnUnix) {
      // Unix hosts keep st_mode in the upper 16 bits of the external attributes; 0100755, for
      // example, is a regular file with mode 0755.
      unsigned unixMode = external >> 16;
      e.link = (unixMode & S_IFMT) == S_IFLNK;
      e.mode = unixMode & 0777;
    }
    e.directory = !e.name.empty() && e.name.back() == '/';
    entries.push_back(std::move(e));
    at += kCentralSize + nameLen + extraLen + commentLen;
  }
  return entries;
}

std::string_view packedData(const Bytes& z, const Entry& e) {
  size_t at = e.localOffset;
  if (z.u32(at) != kLocalSignature) corrupt("bad local header of " + e.name);
  // Data starts after the local header's own name and extra fields, whose lengths at offsets 26
  // and 28 may differ from the central record's.
  size_t start = at + kLocalSize + z.u16(at + 26) + z.u16(at + 28);
  return z.slice(start, e.packed);
}

std::string inflated(std::string_view packed, const Entry& e) {
  // The buffer is exactly the declared size, so inflate cannot write past it; a stream that would
  // produce more runs out of room and does not end with Z_STREAM_END.
  std::string out(e.size, '\0');
  z_stream s{};
  // Negative window bits select raw deflate with no zlib header or checksum, the form zip uses for
  // method 8.
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) corrupt("cannot start inflating");
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  s.avail_in = static_cast<uInt>(packed.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&s, Z_FINISH);
  size_t produced = s.total_out;
  inflateEnd(&s);
  if (rc != Z_STREAM_END || produced != e.size) corrupt(e.name + " is damaged");
  return out;
}

std::string content(const Bytes& z, const Entry& e) {
  std::string_view packed = packedData(z, e);
  std::string out;
  if (e.method == 0) {
    if (e.packed != e.size) corrupt(e.name + " is damaged");
    out = std::string(packed);
  } else if (e.method == 8) {
    out = inflated(packed, e);
  } else {
    corrupt(e.name + " uses compression method " + std::to_string(e.method) +
            ", which is not read");
  }
  // The CRC is taken over the produced bytes, so it checks stored entries as well as inflated
  // ones.
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  if (crc != e.crc) corrupt(e.name + " fails its CRC check");
  return out;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// mkdir -p below `dir`, which the caller made and nobody else writes in.
void makeDirs(const std::string& dir, const std::string& rel) {
  size_t at = 0;
  while (at <= rel.size()) {
    // For rel "a/b" this makes dir/a and then dir/a/b, each prefix in turn; a path that already
    // exists is accepted through EEXIST.
    size_t slash = rel.find('/', at);
    if (slash == std::string::npos) slash = rel.size();
    std::string path = dir + "/" + rel.substr(0, slash);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + path);
    at = slash + 1;
  }
}

void writeEntry(const std::string& path, const std::string& data, unsigned mode) {
  // O_NOFOLLOW makes open fail when the final path component is a symbolic link, and O_TRUNC lets
  // a later entry of the same name replace an earlier one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) fail("open " + path);
  UniqueFd guard(fd);
  // The entry's own mode, whatever the file-creation mask.
  if (::fchmod(fd, mode) != 0) fail("chmod " + path);
  writeAllOrThrow(fd, data, path);
}

}  // namespace

// Drops empty and "." parts and lets ".." remove only an already kept part, so "a/../b" gives "b",
// "/x/y" gives "x/y" and "../../x" gives "x"; the result never climbs above the extraction
// directory.
std::string entryPath(std::string_view name) {
  std::vector<std::string_view> kept;
  for (std::string_view part : split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string path;
  for (std::string_view part : kept) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

void extract(std::string_view zip, const std::string& dir) {
  Bytes z{zip};
  for (const Entry& e : centralDirectory(z)) {
    if (e.name.find('\0') != std::string::npos) corrupt("an entry name holds a NUL byte");
    // A link could point a later entry, or the copy, outside the tree.
    if (e.link) continue;
    std::string rel = entryPath(e.name);
    if (e.directory) {
      if (!rel.empty()) makeDirs(dir, rel);
      continue;
    }
    // Names that reduce to nothing, such as "../", are skipped rather than written over dir
    // itself.
    if (rel.empty()) continue;
    std::string data = content(z, e);
    size_t slash = rel.rfind('/');
    if (slash != std::string::npos) makeDirs(dir, rel.substr(0, slash));
    // Parent directories come first; an entry with no Unix mode gets 0644.
    writeEntry(dir + "/" + rel, data, e.mode ? e.mode : 0644);
  }
}

}  // namespace quorix::selfupdate
