/*
 * Puts combinations of method, Host and Origin through request_allowed() for a service on port
 * 8090 and compares each verdict with the table.
 */
#include "launcher/http/request_guard.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(RequestGuard, OnlyThisServiceAndItsOwnPageMayDriveIt) {
  static const struct {
    const char* name;
    const char* method;
    // nullopt is a header that was not sent, which passes; the text "null" in an Origin is a value
    // like any other and is refused.
    std::optional<std::string> host;
    // The refused origins come with no Host, which passes its own check, so the refusal can only
    // be due to the Origin.
    std::optional<std::string> origin;
    bool allowed;
  } kCases[] = {
      {"no headers", "POST", std::nullopt, std::nullopt, true},
      {"loopback host", "POST", "127.0.0.1:8090", std::nullopt, true},
      {"localhost host", "GET", "localhost:8090", std::nullopt, true},
      {"host letter case", "GET", "LocalHost:8090", std::nullopt, true},
      {"own origin", "POST", "127.0.0.1:8090", "http://127.0.0.1:8090", true},
      {"own origin by name", "POST", "localhost:8090", "http://localhost:8090", true},
      {"rebound name", "GET", "evil.example:8090", std::nullopt, false},
      {"rebound name on post", "POST", "evil.example:8090", std::nullopt, false},
      {"host without port", "GET", "127.0.0.1", std::nullopt, false},
      {"host with another port", "GET", "127.0.0.1:8091", std::nullopt, false},
      {"host with a longer port", "GET", "127.0.0.1:80901", std::nullopt, false},
      {"foreign origin", "POST", std::nullopt, "http://evil.example", false},
      {"null origin", "POST", std::nullopt, "null", false},
      {"origin on another port", "POST", std::nullopt, "http://127.0.0.1:8091", false},
      {"https origin", "POST", std::nullopt, "https://127.0.0.1:8090", false},
      {"origin with a path", "POST", std::nullopt, "http://127.0.0.1:8090/", false},
      {"origin ignored on get", "GET", std::nullopt, "http://evil.example", true},
  };
  for (const auto& c : kCases) {
    // The path is the same in every case: the verdict rests on method, Host and Origin alone.
    HttpRequest request{c.method, "/api/clear_server", c.host, c.origin, ""};
    EXPECT_EQ(request_allowed(request, 8090), c.allowed) << c.name;
  }
}

}  // namespace
}  // namespace launcher
