// Numbers that a change of website permissions does not touch are written back with the value
// they had, however large, and the saved copy of a changed entry keeps them too.
#include <gtest/gtest.h>

#include <string>

#include "browser_fixture.h"

namespace quillmere {
namespace {

// Already compact with sorted keys, so that a change alters nothing but the one setting.
const std::string kSite = "https://a.example:443,*";
const std::string kEntry = R"({"last_visit":123456789012345678901234567890,"setting":1})";
const std::string kPreferences =
    R"({"big":18446744073709551616,"float":1.8446744073709552e+19,"negative":-9223372036854775809,)"
    R"("profile":{"content_settings":{"exceptions":{"notifications":{"https://a.example:443,*":)" + kEntry +
    "}}}}}";

class UntouchedNumbers : public test::ChromeDefaultProfile {};

TEST_F(UntouchedNumbers, KeepTheirValueThroughSuppressionAndActivation) {
  test::write_file(preferences_path, kPreferences);

  auto suppressed = change(kSite, false);
  ASSERT_TRUE(suppressed.ok()) << suppressed.error();
  std::string blocked = kPreferences;
  blocked.replace(blocked.find("\"setting\":1"), 11, "\"setting\":2");
  EXPECT_EQ(test::read_file(preferences_path), blocked);
  EXPECT_EQ(test::read_file(restore_path), "{\"" + kSite + "\":" + kEntry + "}");

  auto activated = change(kSite, true);
  ASSERT_TRUE(activated.ok()) << activated.error();
  EXPECT_EQ(test::read_file(preferences_path), kPreferences);
}

}  // namespace
}  // namespace quillmere
