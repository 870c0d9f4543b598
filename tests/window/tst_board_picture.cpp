// The I/O panel as drawn at the display scaling the run was started with (CTest runs it at
// 100 % and, through QT_SCALE_FACTOR, at 200 %): after a snapshot the lit LED pictures lie
// over the board's LEDs of the set bits and every other LED shows the board's unlit one;
// the state LED looks lit; a disabled button shows its glyph's greyed form.
#include "tst_protocol_fixture.h"

#include "controls/BitBtn.h"
#include "controls/Image.h"
#include "controls/VectorPicture.h"

#include <QPainter>

#include <cmath>

using protocol_test::Snapshot;
using protocol_test::Window;

namespace {

// Reads pixels of a page grab by the page's logical coordinates.
struct Grab {
    QImage image;
    qreal scale;
    explicit Grab(QWidget* widget) : image(widget->grab().toImage()), scale(image.devicePixelRatio()) {}
    QColor At(QPointF logical) const { return image.pixelColor((logical * scale).toPoint()); }
    // The device pixels within radius (logical) of centre, row by row.
    QList<QRgb> Disc(QPointF centre, qreal radius) const {
        QList<QRgb> pixels;
        const QPointF c = centre * scale;
        const qreal r = radius * scale;
        for (int y = int(c.y() - r); y <= int(c.y() + r); ++y)
            for (int x = int(c.x() - r); x <= int(c.x() + r); ++x)
                if (std::hypot(x + 0.5 - c.x(), y + 0.5 - c.y()) <= r) pixels.append(image.pixel(x, y));
        return pixels;
    }
};

// The mean of each colour channel over some pixels.
QColor Mean(const QList<QRgb>& pixels) {
    qint64 red = 0, green = 0, blue = 0;
    for (QRgb pixel : pixels) {
        red += qRed(pixel);
        green += qGreen(pixel);
        blue += qBlue(pixel);
    }
    const auto count = qMax<qsizetype>(1, pixels.size());
    return QColor(int(red / count), int(green / count), int(blue / count));
}

// A lit green LED's dome: bright green on the whole; an unlit one is dull.
bool Lit(const QList<QRgb>& dome) {
    const QColor mean = Mean(dome);
    return mean.green() >= 190 && mean.green() > mean.red() + 60 && mean.green() > mean.blue() + 60;
}

} // namespace

class BoardPictureTest : public QObject {
    Q_OBJECT
private slots:
    void drawnAtTheRequestedScale();
    void ledsLightExactlyOverTheirBits();
    void stateLedLooksLit();
    void disabledButtonShowsTheGreyedGlyph();
};

void BoardPictureTest::drawnAtTheRequestedScale() {
    Window w(false);
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    const qreal requested = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    QCOMPARE(w.form->devicePixelRatioF(), requested);
    QCOMPARE(Grab(w.ui().TabSheet2).scale, requested);

    // The board is drawn from its source at the screen's density, not enlarged from 100 %:
    // the terminal rows, which nothing covers, match a rendering made at that density.
    TImage* board = w.ui().Image2;
    const QRect terminals(150, 20, 250, 100);
    const QImage drawn = board->grab(terminals).toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected(drawn.size(), QImage::Format_RGB32);
    expected.fill(w.ui().TabSheet2->palette().color(QPalette::Window));
    QImage rendered = RenderVectorPicture(board->Source(), requested);
    rendered.setDevicePixelRatio(1); // compared pixel for pixel
    QPainter(&expected).drawImage(-terminals.topLeft() * requested, rendered);
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
            if (qAbs(qRed(a) - qRed(b)) > 2 || qAbs(qGreen(a) - qGreen(b)) > 2 ||
                qAbs(qBlue(a) - qBlue(b)) > 2)
                ++differing;
        }
    QCOMPARE(differing, 0);
}

void BoardPictureTest::ledsLightExactlyOverTheirBits() {
    Window w;
    w.HoldNotifications();
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QWidget* page = w.ui().TabSheet2;
    const Grab board(page);

    w.form->Requests.ReadingVariables = true;
    w.form->Requests.ReplyIndex = 0;
    w.form->Requests.SnapshotText.clear();
    w.FeedAndWait(Snapshot(0x00, 0x42, 0x81));
    w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
    const Grab lit(page);

    const auto& ui = w.ui();
    const TImage* leds[] = {ui.IMG_LED_O7, ui.IMG_LED_O6, ui.IMG_LED_O5, ui.IMG_LED_O4,
                            ui.IMG_LED_O3, ui.IMG_LED_O2, ui.IMG_LED_O1, ui.IMG_LED_O0,
                            ui.IMG_LED_I7, ui.IMG_LED_I6, ui.IMG_LED_I5, ui.IMG_LED_I4,
                            ui.IMG_LED_I3, ui.IMG_LED_I2, ui.IMG_LED_I1, ui.IMG_LED_I0};
    const QString expectedLit = QStringLiteral("O7 O0 I6 I1");
    QStringList shownLit;
    // Every unlit LED of the board looks the same within its picture's box: the board
    // places each one exactly where its picture goes.
    const QList<QRgb> firstUnlitLed = board.Disc(QRectF(leds[0]->geometry()).center(), 5);
    for (const TImage* led : leds) {
        const QString name = led->objectName().mid(8);
        const QPointF centre = QRectF(led->geometry()).center();
        QVERIFY2(board.Disc(centre, 5) == firstUnlitLed, qPrintable(name));
        QVERIFY2(!Lit(board.Disc(centre, 4.5)), qPrintable(name));
        const QList<QRgb> drawn = lit.Disc(centre, 6.5);
        if (drawn != board.Disc(centre, 6.5)) {
            QVERIFY2(Lit(lit.Disc(centre, 4.5)), qPrintable(name));
            shownLit.append(name);
        }
    }
    QCOMPARE(shownLit.join(QLatin1Char(' ')), expectedLit);
}

void BoardPictureTest::stateLedLooksLit() {
    Window w(false);
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    const Grab page(w.ui().TabSheet2);
    // Amber: the red disc under the glow's warm light.
    const QColor centre = page.At(QRectF(w.ui().Shape25->geometry()).center());
    QVERIFY2(centre.red() >= 230 && centre.green() >= 120 && centre.blue() < 150, qPrintable(centre.name()));
}

void BoardPictureTest::disabledButtonShowsTheGreyedGlyph() {
    Window w(false);
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    auto colourful = [](TBitBtn* button) {
        const Grab drawn(button);
        const QRect glyph = GlyphRect(button->size());
        int coloured = 0;
        for (QRgb pixel : drawn.Disc(QRectF(glyph).center(), 7.5))
            if (qAbs(qRed(pixel) - qGreen(pixel)) > 24 || qAbs(qGreen(pixel) - qBlue(pixel)) > 24) ++coloured;
        return coloured;
    };
    QVERIFY(!w.ui().Button8->isEnabled());
    QCOMPARE(colourful(w.ui().Button8), 0);
    QVERIFY(colourful(w.ui().Button6) > 10); // the same picture, enabled
}

QTEST_MAIN(BoardPictureTest)
#include "tst_board_picture.moc"
