/*
 * Looks up the country of an IP address in two memory-mapped range tables, and the country's names
 * in a JSON file. All of this lives in one process-wide Data that loads each part on first use.
 * lookup parses the address, picks the IPv4 or IPv6 table and binary-searches its fixed-size
 * records. nameOf reads the names once, and addCountry puts both onto a JSON row. setDataDir
 * replaces the Data, so the next call loads from the new directory.
 */
#include "geoip/geoip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "core/file.h"

namespace quorix::geoip {
namespace {

// A range file mapped read-only: the lookups only touch the pages the binary
// search visits, so a process pays almost nothing for the 13 MB of tables.
class Table {
 public:
  Table(const std::string& path, size_t recordSize) : recordSize_(recordSize) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // A missing, unreadable or empty file leaves data_ null and size_ zero, so every find on this
    // table answers nothing.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return;
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<const unsigned char*>(p);
    size_ = static_cast<size_t>(st.st_size);
  }
  ~Table() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // The code of the range holding `addr` (big-endian, recordSize/2-1 bytes).
  std::optional<std::string> find(const unsigned char* addr) const {
    // A record holds its first address, its last address and a two-byte code. A recordSize of 10
    // gives 4-byte addresses, and 34 gives 16-byte ones; bytes after the last whole record are
    // ignored.
    size_t width = (recordSize_ - 2) / 2;
    size_t lo = 0, hi = size_ / recordSize_;  // records in [lo, hi)
    // The last record whose first address is not greater than addr.
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (std::memcmp(record(mid), addr, width) <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == 0) return std::nullopt;
    const unsigned char* r = record(lo - 1);
    if (std::memcmp(r + width, addr, width) < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(r + 2 * width), 2);
  }

 private:
  const unsigned char* record(size_t i) const { return data_ + i * recordSize_; }
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t recordSize_;
};

struct Data {
  std::string dir = kDataDir;
  std::unique_ptr<Table> v4, v6;
  bool namesLoaded = false;
  std::map<std::string, Name, std::less<>> names;
};

Data& data() {
  static Data d;
  return d;
}

void loadTables(Data& d) {
  // The tables are created even when their files are missing, so a failed load is not retried
  // until setDataDir is called.
  if (d.v4) return;
  d.v4 = std::make_unique<Table>(d.dir + "/country_ipv4.bin", 10);
  d.v6 = std::make_unique<Table>(d.dir + "/country_ipv6.bin", 34);
}

void loadNames(Data& d) {
  if (d.namesLoaded) return;
  // Set before reading, so a missing or malformed file is not read a second time.
  d.namesLoaded = true;
  auto text = readFile(d.dir + "/country_names.json");
  if (!text) return;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return;
  std::map<std::string, Name, std::less<>> names;
  for (auto& [code, entry] : doc.items()) {
    // One malformed entry discards every name, because the map is stored only after the whole
    // document has passed.
    if (!entry.is_object()) return;
    auto fr = entry.find("fr"), en = entry.find("en");
    if ((fr != entry.end() && !fr->is_string()) || (en != entry.end() && !en->is_string())) return;
    names[code] = Name{fr != entry.end() ? fr->get<std::string>() : "",
                       en != entry.end() ? en->get<std::string>() : ""};
  }
  d.names = std::move(names);
}

}  // namespace

std::optional<std::string> lookup(std::string_view address) {
  std::string text(address);
  unsigned char buf[16];
  Data& d = data();
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) {
    loadTables(d);
    return d.v4->find(buf);
  }
  if (inet_pton(AF_INET6, text.c_str(), buf) != 1) return std::nullopt;
  loadTables(d);
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // When the first 12 bytes match `mapped`, the last four bytes are searched in the IPv4 table.
  if (std::memcmp(buf, mapped, 12) == 0) return d.v4->find(buf + 12);
  return d.v6->find(buf);
}

std::optional<Name> nameOf(std::string_view code) {
  Data& d = data();
  loadNames(d);
  auto it = d.names.find(code);
  if (it == d.names.end()) return std::nullopt;
  return it->second;
}

void addCountry(nlohmann::json& row, std::string_view address) {
  if (address.empty()) return;
  auto code = lookup(address);
  if (!code) return;
  row["country_code"] = *code;
  if (auto name = nameOf(*code)) row["country_name"] = {{"en", name->en}, {"fr", name->fr}};
}

void setDataDir(std::string dir) {
  Data& d = data();
  d = Data{};
  d.dir = std::move(dir);
}

}  // namespace quorix::geoip
