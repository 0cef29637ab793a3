/*
 * Checks how decode_start_options treats two optional fields, requireCode and phones. JSON texts
 * from tables go through the decoder; accepted ones are compared by value, refused ones by
 * fragments of the reason. A missing key and a null both give the default, false or 1.
 */
#include "core/contract.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

TEST(DecodeStartOptions, AskingForACodeIsOptionalAndOffUnlessSaid) {
  struct Case {
    const char* json;
    bool require_code;
  };
  // Records stored before the switch existed have no key: they mean off.
  const std::vector<Case> cases = {
      {R"({"name":"TV","audio":true})", false},
      {R"({"name":"TV","audio":true,"requireCode":null})", false},
      {R"({"name":"TV","audio":true,"requireCode":false})", false},
      {R"({"name":"TV","audio":true,"requireCode":true})", true},
  };
  for (const auto& c : cases) {
    auto decoded = decode_start_options(nlohmann::json::parse(c.json), "uxplay_start");
    // Stops the test on failure, because the next line reads the value.
    ASSERT_TRUE(decoded.ok()) << c.json;
    EXPECT_EQ(decoded.value().require_code, c.require_code) << c.json;
  }
  // Nothing is coerced: neither the text "yes" nor the number 1 counts as true.
  for (const char* json : {R"({"name":"TV","audio":true,"requireCode":"yes"})",
                           R"({"name":"TV","audio":true,"requireCode":1})"}) {
    auto decoded = decode_start_options(nlohmann::json::parse(json), "uxplay_start");
    ASSERT_FALSE(decoded.ok()) << json;
    EXPECT_NE(decoded.reason().find("invalid type for field `requireCode`"), std::string::npos)
        << decoded.reason();
  }
}

TEST(DecodeStartOptions, PhonesAtOnceAreOneToFourAndOneUnlessSaid) {
  struct Case {
    const char* json;
    std::optional<unsigned> phones;  // nullopt: refused
  };
  // The accepted edges 1 and 4 sit beside the refused 0 and 5. Negative, fractional and text
  // values must be refused with the same range in the reason.
  const std::vector<Case> cases = {
      {R"({"name":"TV","audio":true})", 1u},
      {R"({"name":"TV","audio":true,"phones":null})", 1u},
      {R"({"name":"TV","audio":true,"phones":1})", 1u},
      {R"({"name":"TV","audio":true,"phones":4})", 4u},
      {R"({"name":"TV","audio":true,"phones":0})", std::nullopt},
      {R"({"name":"TV","audio":true,"phones":5})", std::nullopt},
      {R"({"name":"TV","audio":true,"phones":-2})", std::nullopt},
      {R"({"name":"TV","audio":true,"phones":2.5})", std::nullopt},
      {R"({"name":"TV","audio":true,"phones":"2"})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the JSON text in every failure of this round, including those that print only the
    // reason.
    SCOPED_TRACE(c.json);
    auto decoded = decode_start_options(nlohmann::json::parse(c.json), "uxplay_start");
    if (c.phones) {
      ASSERT_TRUE(decoded.ok()) << decoded.reason();
      EXPECT_EQ(decoded.value().phones, *c.phones);
    } else {
      ASSERT_FALSE(decoded.ok());
      // Only the field name and the range are matched, so the rest of the sentence may change.
      EXPECT_NE(decoded.reason().find("field `phones`"), std::string::npos) << decoded.reason();
      EXPECT_NE(decoded.reason().find("from 1 to 4"), std::string::npos) << decoded.reason();
    }
  }
}

}  // namespace
}  // namespace vistrel::core
