// Pictures of the purchase sheet with the stand-in page (the browser engine is not part of the
// gallery; the engine's own test program takes its picture on a display) and a copied line
// offered at the bottom, and of the guide with and without countries, in the English texts.

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/buying/PurchaseGuide.h"
#include "app/ui/buying/PurchaseSheet.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/tests/screens/Gallery.h"

namespace vorlane::testing {
namespace {

class PurchaseScreens : public PaneFixture {};

TEST_F(PurchaseScreens, SheetWithTheStandInAndAnOffer) {
    model->setup().setPurchaseCountries({"DE", "NL", "US"});
    harness.clipboard.setText("203.0.113.7:8000:buyer:s3cret");
    EXPECT_TRUE(gallery::shootWhole(
        "purchase-sheet",
        [this] {
            auto* sheet = new PurchaseSheet(*model, QUrl("https://seller.example/ref?id=7"), {});
            sheet->watch();
            return sheet;
        },
        QSize(PurchaseSheet::kIdealWidth, PurchaseSheet::kIdealHeight)));
}

TEST_F(PurchaseScreens, Guide) {
    EXPECT_TRUE(gallery::shoot(
        "purchase-guide",
        [] {
            return gallery::column({{"Countries handed over", new PurchaseGuide({"DE", "NL", "FR", "ES", "GB", "US"})},
                                    {"No countries", new PurchaseGuide({})}});
        },
        900));
}

}  // namespace
}  // namespace vorlane::testing
