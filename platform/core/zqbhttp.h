// The HTTP client of the error report and of downloads: one synchronous
// GET, or one synchronous POST of an HTML form
// (application/x-www-form-urlencoded: each name and value URL-encoded as
// UTF-8, a blank as "+", every byte but letters, digits and "-_.~" as "%XX"
// in capitals, the pairs joined by "&" in the order given) on libcurl, with
// a connect time-out (3 s by default) and a time-out of the whole request
// (5 s by default), so that a dead or stalled endpoint costs at most those.
// Credentials in the URL are sent once as HTTP Basic when asked for (at most
// one authentication retry); redirects are not followed. Nothing here
// raises: a failure is the result.
//
// Threading: a client is used by one thread at a time; libcurl's global
// set-up runs once per process.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/zqbclasses.h"

using TFormFields = std::vector<std::pair<std::u16string, std::u16string>>;

// The form body of Fields (the rule above).
std::string EncodeFormFields(const TFormFields& Fields);

class THttpClient : public TComponent {
  ZQB_CLASS(THttpClient, TComponent)
 public:
  explicit THttpClient(TComponent* AOwner) : TComponent(AOwner) {}
  int32_t ConnectTimeoutMs = 3000;
  int32_t RequestTimeoutMs = 5000;
  // Posts the form to Url; the HTTP status (0 when no answer came). The
  // reply's body is read and dropped.
  int32_t PostForm(const std::u16string& Url, const TFormFields& Fields);
  // Fetches Url (http and https only; certificates checked; no redirect)
  // with the User-Agent Agent, keeping at most MaxBytes of the body in
  // Body; a longer body is a failure ("reply larger than ..."), Body then
  // empty. The HTTP status (0 when no answer came).
  int32_t Get(const std::u16string& Url, const std::string& Agent, size_t MaxBytes, std::string& Body);
  // The error text of the last failed request ("" after a success).
  const std::u16string& LastError() const { return FLastError; }

 private:
  std::u16string FLastError;
};
