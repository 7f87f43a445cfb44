// The status lamp paints the lamp's geometry in its level's colours: the grabbed widget, pixel
// by pixel.
#include "gui/qt/widgets.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "gui/qt/gui_test_support.h"
#include "support/lamp_pixels.h"

namespace vk::gui {
namespace {

TEST(StatusLampPaint, PaintsTheGeometryInTheColoursOfItsLevel) {
  qttest::testApplication();
  for (const vk::testing::LampCase& c : vk::testing::kLampCases) {
    StatusLamp lamp;
    EXPECT_EQ(lamp.level.load(), 0) << "a new lamp shows an error until the first status";
    lamp.setFixedSize(c.width, c.height);
    // The lamp is not opaque, so pixels outside its ellipses show the window colour of the
    // palette.
    const QColor window = lamp.palette().color(QPalette::Window);
    const RGB background{static_cast<std::uint8_t>(window.red()), static_cast<std::uint8_t>(window.green()),
                         static_cast<std::uint8_t>(window.blue())};
    for (int level : vk::testing::kLampLevels) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " level " << level);
      // Storing in the cell does not schedule a repaint; none is needed, because grab() renders
      // the widget afresh through paintEvent.
      lamp.level.store(level);
      const QImage image = lamp.grab().toImage();
      // The grabbed image is in device pixels: at a ratio of 2, a 16x16 lamp would give 32x32, and
      // the pixel coordinates below would no longer match the geometry.
      ASSERT_EQ(image.size(), QSize(c.width, c.height));
      vk::testing::expectLampPainted(c, level, background, [&](int x, int y) {
        const QColor p = image.pixelColor(x, y);
        return RGB{static_cast<std::uint8_t>(p.red()), static_cast<std::uint8_t>(p.green()),
                   static_cast<std::uint8_t>(p.blue())};
      });
    }
  }
}

}  // namespace
}  // namespace vk::gui
