// Masking the API key in URLs written to the log.
#include <gtest/gtest.h>

#include <string>

#include "util/log.hpp"

namespace {

TEST(MaskApiKey, HidesEveryKeyAndNothingElse) {
  struct Case {
    const char* url;
    const char* logged;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:30083/api/ws/l2", "ws://127.0.0.1:30083/api/ws/l2"},
      {"ws://h/api/ws/l2?api_key=S3CRET", "ws://h/api/ws/l2?api_key=***"},
      {"ws://h/api/ws/l2?x=1&api_key=S3CRET", "ws://h/api/ws/l2?x=1&api_key=***"},
      {"ws://h/api/ws/l2?api_key=", "ws://h/api/ws/l2?api_key=***"},
      // A key appended verbatim may hold the query's own delimiters.
      {"ws://h/api/ws/l2?api_key=ab&cd#ef", "ws://h/api/ws/l2?api_key=***"},
      // A key already in the configured URL, then the appended one.
      {"ws://h/l2?api_key=ONE&x=1&api_key=TWO&2", "ws://h/l2?api_key=***&x=1&api_key=***"},
      // Only whole parameter names count.
      {"ws://h/l2?my_api_key=visible", "ws://h/l2?my_api_key=visible"},
      {"ws://h/l2/api_key=path?x=1", "ws://h/l2/api_key=path?x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvalis::log::mask_api_key(c.url), c.logged) << c.url;
}

}  // namespace
