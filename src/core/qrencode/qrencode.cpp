#include "core/qrencode/qrencode.h"

#include <dlfcn.h>

#include <cerrno>
#include <stdexcept>

namespace quorix::qrencode {

namespace {

// The part of libqrencode 4's ABI in use (qrencode.h): declared here so the
// build needs no development package for a library it never links.
struct QRcode {
  int version;
  int width;
  unsigned char* data;  // one byte per module; bit 0 set is dark
};
enum Level { kLevelL = 0, kLevelM, kLevelQ, kLevelH };

struct Api {
  QRcode* (*encodeData)(int size, const unsigned char* data, int version, int level);
  void (*free)(QRcode*);
};

template <class F>
void bind(void* lib, const char* name, F*& into) {
  into = reinterpret_cast<F*>(::dlsym(lib, name));
  if (!into) throw std::runtime_error(std::string("libqrencode has no ") + name);
}

Api load() {
  void* lib = ::dlopen("libqrencode.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw std::runtime_error(std::string("loading libqrencode: ") + ::dlerror());
  Api a;
  bind(lib, "QRcode_encodeData", a.encodeData);
  bind(lib, "QRcode_free", a.free);
  return a;
}

const Api& api() {
  static const Api loaded = load();
  return loaded;
}

}  // namespace

void load() {
  api();
}

Matrix encode(std::string_view text) {
  const Api& a = api();
  for (int level : {kLevelH, kLevelQ, kLevelM, kLevelL}) {
    errno = 0;
    // Version 0: the smallest symbol the text fits in at this level.
    QRcode* code = a.encodeData(static_cast<int>(text.size()),
                                reinterpret_cast<const unsigned char*>(text.data()), 0, level);
    if (!code) {
      if (errno == ERANGE) continue;
      throw std::runtime_error("libqrencode could not encode the text");
    }
    Matrix m;
    m.width = code->width;
    m.dark.resize(static_cast<size_t>(code->width) * code->width);
    for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = code->data[i] & 1;
    a.free(code);
    return m;
  }
  throw std::runtime_error("the text is too long for a QR code");
}

}  // namespace quorix::qrencode
