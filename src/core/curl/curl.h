#pragma once
// libcurl, loaded by the commands that send, on their first use: linked into
// the program, its thirty-odd shared objects would slow every start (2.0 ms
// to 4.9 ms for `quorix version`, measured), and most commands never send.
#include <curl/curl.h>

#include <string>

namespace quorix::curl {

struct Api {
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  CURLU* (*urlInit)();
  void (*urlCleanup)(CURLU*);
  CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*urlStrerror)(CURLUcode);
};

// libcurl.so.4, loaded once; throws std::runtime_error when it cannot be.
const Api& api();

// Why a transfer would refuse `url` as it stands (libcurl's own reason, as
// "Bad hostname"); empty when it would take it.
std::string urlRefusal(const std::string& url);

// One transfer handle.
class Easy {
 public:
  Easy();
  ~Easy();
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* get() const { return h_; }
  // Sets an option; throws std::runtime_error naming it when libcurl refuses.
  template <class T>
  void set(CURLoption option, T value) {
    check(api().easySetopt(h_, option, value), option);
  }

 private:
  void check(CURLcode rc, CURLoption option);
  CURL* h_;
};

// A list of header lines, recipients and the like.
class List {
 public:
  List() = default;
  ~List();
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  void append(const std::string& item);
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

}  // namespace quorix::curl
