/*
 * Loads libcurl at run time into one Api table of function pointers, filled on first use and kept
 * for the process. Easy and List own a transfer handle and a string list and free them through
 * that table. urlRefusal asks libcurl's own URL parser whether it would accept an address.
 */
#include "core/curl/curl.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace quorix::curl {

namespace {

template <class F>
void bind(void* lib, const char* name, F*& into) {
  // The symbol is cast to the member's function-pointer type. A missing symbol aborts the whole
  // load, naming the symbol.
  into = reinterpret_cast<F*>(::dlsym(lib, name));
  if (!into) throw std::runtime_error(std::string("libcurl has no ") + name);
}

Api load() {
  // RTLD_LOCAL: its OpenSSL stays apart from the one built into the program.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw std::runtime_error(std::string("loading libcurl: ") + ::dlerror());
  Api a;
  bind(lib, "curl_easy_init", a.easyInit);
  bind(lib, "curl_easy_cleanup", a.easyCleanup);
  bind(lib, "curl_easy_setopt", a.easySetopt);
  bind(lib, "curl_easy_perform", a.easyPerform);
  bind(lib, "curl_easy_getinfo", a.easyGetinfo);
  bind(lib, "curl_easy_strerror", a.easyStrerror);
  bind(lib, "curl_slist_append", a.slistAppend);
  bind(lib, "curl_slist_free_all", a.slistFreeAll);
  bind(lib, "curl_url", a.urlInit);
  bind(lib, "curl_url_cleanup", a.urlCleanup);
  bind(lib, "curl_url_set", a.urlSet);
  bind(lib, "curl_url_strerror", a.urlStrerror);
  // curl_global_init is bound only to be called once here; it is not kept in the Api.
  CURLcode (*globalInit)(long);
  bind(lib, "curl_global_init", globalInit);
  // If this throws, the function-local static in api() stays uninitialised, and the next call
  // attempts the load again.
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    throw std::runtime_error("libcurl could not be initialised");
  return a;
}

}  // namespace

const Api& api() {
  // Loaded once; the language makes concurrent first calls wait for a single initialisation.
  static const Api loaded = load();
  return loaded;
}

std::string urlRefusal(const std::string& url) {
  const Api& a = api();
  // The parsed URL is freed through the library's cleanup on every path out.
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(a.urlInit(), a.urlCleanup);
  if (!parsed) throw std::runtime_error("out of memory");
  // The flags a transfer parses its CURLOPT_URL with.
  CURLUcode rc = a.urlSet(parsed.get(), CURLUPART_URL, url.c_str(),
                          CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  return rc == CURLUE_OK ? std::string() : a.urlStrerror(rc);
}

Easy::Easy() : h_(api().easyInit()) {
  if (!h_) throw std::runtime_error("libcurl could not make a transfer handle");
}

Easy::~Easy() {
  // No null check is needed, because the constructor throws instead of keeping a null handle.
  api().easyCleanup(h_);
}

void Easy::check(CURLcode rc, CURLoption option) {
  if (rc != CURLE_OK)
    throw std::runtime_error("setting libcurl option " + std::to_string(option) + ": " +
                             api().easyStrerror(rc));
}

List::~List() {
  if (head_) api().slistFreeAll(head_);
}

void List::append(const std::string& item) {
  curl_slist* next = api().slistAppend(head_, item.c_str());
  if (!next) throw std::runtime_error("out of memory");
  // head_ changes only on success, so a failed append leaves the existing list for the destructor
  // to free.
  head_ = next;
}

}  // namespace quorix::curl
