// libcurl is loaded on first use rather than at start-up. With its TLS,
// LDAP, Kerberos and SSH dependencies it maps megabytes into the process that
// an agent which never calls Docker or pairs would carry for nothing. The
// functions below are the libcurl entry points the agent calls; each forwards
// to the real one, resolved once. Without the library every call fails the
// way libcurl itself reports failure (no handle, CURLE_FAILED_INIT).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct CurlApi {
  bool ready = false;
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
};

template <class F>
bool resolve(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  return out != nullptr;
}

const CurlApi& api() {
  static const CurlApi loaded = [] {
    CurlApi a;
    // Never closed: handles and callbacks may live as long as the process.
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    a.ready = resolve(lib, "curl_global_init", a.globalInit) &&
              resolve(lib, "curl_easy_init", a.easyInit) &&
              resolve(lib, "curl_easy_cleanup", a.easyCleanup) &&
              resolve(lib, "curl_easy_perform", a.easyPerform) &&
              resolve(lib, "curl_easy_setopt", a.easySetopt) &&
              resolve(lib, "curl_easy_getinfo", a.easyGetinfo) &&
              resolve(lib, "curl_easy_strerror", a.easyStrerror) &&
              resolve(lib, "curl_slist_append", a.slistAppend) &&
              resolve(lib, "curl_slist_free_all", a.slistFreeAll);
    return a;
  }();
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const CurlApi& a = api();
  return a.ready ? a.globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const CurlApi& a = api();
  return a.ready ? a.easyInit() : nullptr;
}

// The handles below exist only when the library was loaded.
void curl_easy_cleanup(CURL* h) { api().easyCleanup(h); }

CURLcode curl_easy_perform(CURL* h) { return api().easyPerform(h); }

// The argument's type follows from the option's number range, as in libcurl.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  const CurlApi& a = api();
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = a.easySetopt(h, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = a.easySetopt(h, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = a.easySetopt(h, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = a.easySetopt(h, option, va_arg(ap, curl_off_t));
  } else {
    rc = a.easySetopt(h, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  CURLcode rc = api().easyGetinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  const CurlApi& a = api();
  return a.ready ? a.easyStrerror(code) : "Failed initialization";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const CurlApi& a = api();
  return a.ready ? a.slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list) api().slistFreeAll(list);
}

}  // extern "C"
