/*
 * A table of IDs run through validContainerId. Accepted IDs start with a letter or digit, may
 * contain underscores, dots and dashes after that, and are 1 to 128 characters long; empty or
 * overlong IDs, leading marks, slashes, whitespace, queries, non-ASCII bytes and an embedded NUL
 * are rejected.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/container_id.h"

namespace {

struct IdCase {
  const char* name;
  // A std::string, rather than a C string, lets an ID carry an embedded NUL.
  std::string id;
  bool valid;
};

class ContainerId : public testing::TestWithParam<IdCase> {};

TEST_P(ContainerId, FollowsThePattern) {
  EXPECT_EQ(qav::validContainerId(GetParam().id), GetParam().valid) << GetParam().id;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContainerId,
    testing::Values(IdCase{"OneChar", "a", true}, IdCase{"Digit", "7", true},
                    IdCase{"FullHash", std::string(64, 'f'), true},
                    IdCase{"NameWithMarks", "my_app.web-1", true},
                    IdCase{"Max128", "A" + std::string(127, 'z'), true},
                    IdCase{"Over128", "A" + std::string(128, 'z'), false},
                    IdCase{"LeadingUnderscore", "_web", false}, IdCase{"LeadingDot", ".web", false},
                    IdCase{"LeadingDash", "-web", false}, IdCase{"Empty", "", false},
                    IdCase{"Slash", "web/../x", false}, IdCase{"TrailingLineFeed", "web\n", false},
                    IdCase{"Blank", "web 1", false}, IdCase{"Query", "web?t=0", false},
                    IdCase{"NonAscii", "w\xc3\xa9", false}, IdCase{"NulInside", std::string("web\0x", 5), false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
