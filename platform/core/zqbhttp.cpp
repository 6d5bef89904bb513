// The HTTP client of the error report (see zqbhttp.h).
#include "platform/core/zqbhttp.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/core/zqbsysutils.h"

namespace {

// Sends one blocking request per call through a fresh libcurl easy handle. PostForm encodes its
// fields into a body and discards the reply, while Get collects the reply through a size-limited
// sink. Both run the process-wide set-up first, clear the previous error, and give status 0 with
// an error text when the transfer fails. A status such as 404 still counts as an answer and leaves
// LastError empty.
std::once_flag gCurlOnce;

// libcurl takes a return other than the offered byte count as a write error, so dropping the data
// means claiming all of it.
size_t DropBody(char*, size_t Size, size_t Count, void*) { return Size * Count; }

std::string UrlEncode(const std::string& Bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes from 0x80 up positive for the table index: é is C3 A9 in UTF-8 and
  // becomes %C3%A9.
  for (unsigned char c : Bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct TBoundedBody {
  std::string* Body;
  size_t MaxBytes;
  bool TooLarge = false;
};

size_t KeepBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* sink = static_cast<TBoundedBody*>(User);
  const size_t n = Size * Count;
  // Tested before appending, so Body does not outgrow MaxBytes: with a limit of 10 and 8 bytes
  // held, 2 more fit and 3 end the transfer.
  if (sink->Body->size() + n > sink->MaxBytes) {
    sink->TooLarge = true;
    return 0;  // ends the transfer
  }
  sink->Body->append(Data, n);
  return n;
}

}  // namespace

std::string EncodeFormFields(const TFormFields& Fields) {
  std::string body;
  for (const auto& f : Fields) {
    // A written pair has at least its "=", so even an empty first pair is followed by "&".
    if (!body.empty()) body += '&';
    body += UrlEncode(ZQBToUtf8(f.first)) + "=" + UrlEncode(ZQBToUtf8(f.second));
  }
  return body;
}

int32_t THttpClient::PostForm(const std::u16string& Url, const TFormFields& Fields) {
  std::call_once(gCurlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FLastError.clear();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    FLastError = u"HTTP client unavailable";
    return 0;
  }
  const std::string url = ZQBToUtf8(Url);
  // CURLOPT_POSTFIELDS keeps only the pointer, so body must live until the transfer is over.
  const std::string body = EncodeFormFields(Fields);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // An empty Expect header stops libcurl from asking for 100-continue and waiting before it sends
  // a larger body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(RequestTimeoutMs));
  // Keeps libcurl's time-outs off signals, which are process-wide and unfit for a threaded
  // program.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DropBody);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  } else {
    FLastError = ZQBFromUtf8(curl_easy_strerror(rc));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return int32_t(status);
}

int32_t THttpClient::Get(const std::u16string& Url, const std::string& Agent, size_t MaxBytes, std::string& Body) {
  std::call_once(gCurlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FLastError.clear();
  Body.clear();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    FLastError = u"HTTP client unavailable";
    return 0;
  }
  const std::string url = ZQBToUtf8(Url);
  TBoundedBody sink{&Body, MaxBytes};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, Agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(RequestTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  } else {
    // TooLarge tells a stop made by KeepBody from other failures, for which libcurl's own text is
    // used.
    FLastError = sink.TooLarge ? u"reply larger than " + ZQBFromUtf8(std::to_string(MaxBytes)) + u" bytes"
                               : ZQBFromUtf8(curl_easy_strerror(rc));
    Body.clear();
  }
  curl_easy_cleanup(curl);
  return int32_t(status);
}
