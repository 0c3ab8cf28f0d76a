// Where the Windows station finds its units when nothing says.
#include "platform/DeviceRoot.h"
#include "platform/UnitSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(UnitSourceTest, WithNothingChosenTheUnitsAreTheDeviceInterfaceClass) {
  ::_putenv_s(platform::DEVICE_ROOT_VARIABLE, "");
  platform::UnitSource source;
  std::string error;
  ASSERT_TRUE(platform::UnitSource::Choose(nullptr, nullptr, source, error)) << error;
  EXPECT_EQ(source.kind, platform::UnitSource::Kind::USB);
  // A device root still chooses folder units.
  ASSERT_TRUE(platform::UnitSource::Choose(nullptr, "Z:\\tmp\\units", source, error)) << error;
  EXPECT_EQ(source.kind, platform::UnitSource::Kind::FOLDER);
  EXPECT_EQ(source.folder, "Z:\\tmp\\units");
}

}  // namespace
