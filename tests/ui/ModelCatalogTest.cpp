// The window and plenwick-batch decide from one model catalog: after each
// model radio, the UPDATE boxes left enabled are exactly the kinds the
// catalog says that model offers.
#include "engine/ModelCatalog.h"
#include "res/ControlIds.h"
#include "tests/support/WindowFixture.h"

#include <QCheckBox>

namespace {

class ModelCatalogTest : public testsupport::WindowFixture {};

TEST_F(ModelCatalogTest, TheWindowEnablesTheKindsTheCatalogOffers) {
  const char* models[ModelCatalog::RADIO_COUNT] = {"KT-A1", "KT-B2", "KT-C4", "KT-D5", "KT-E6"};
  for (int radio = 0; radio < ModelCatalog::RADIO_COUNT; ++radio) {
    SCOPED_TRACE(models[radio]);
    ASSERT_EQ(ModelCatalog::RadioOfModel(models[radio]), radio);
    window->OnModelRadio(res::id::ModelRadio[radio]);
    for (UpdateKind kind : UPDATE_KINDS) {
      const auto* box = window->Layout().ControlAs<QCheckBox>(res::id::UpdateBox[static_cast<int>(kind)]);
      EXPECT_EQ(box->isEnabled(), ModelCatalog::Offers(ModelCatalog::VariantOfRadio(radio), kind))
          << UpdateKindName(kind);
    }
  }
  EXPECT_EQ(ModelCatalog::RadioOfModel("KT-C3"), ModelCatalog::RadioOfModel("KT-C4"));
  EXPECT_EQ(ModelCatalog::RadioModelName(2), "KT-C3/KT-C4");
  EXPECT_EQ(ModelCatalog::RadioOfModel("kt-b2"), -1);
}

}  // namespace
