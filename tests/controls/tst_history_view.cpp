// The traces of the page "Verlauf" painted offscreen from a known sequence: edges at the
// expected x at 100 % and 200 %, gaps left empty, and the keys, wheel and click that move the
// view and the cursor.
#include "controls/history/HistoryView.h"

#include <QImage>
#include <QTest>
#include <QWheelEvent>

using namespace varnek::history;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000'000;
constexpr double kMicrosecondsPerPixel = 1000; // one pixel column a millisecond

varnek::SnapshotBytes valuesWith(std::uint8_t external, std::uint8_t input, std::uint8_t output,
                                 std::uint8_t status = 0) {
    varnek::SnapshotBytes values{};
    values[varnek::SnapshotIndex::externalInputs] = external;
    values[varnek::SnapshotIndex::inputs] = input;
    values[varnek::SnapshotIndex::outputs] = output;
    values[varnek::SnapshotIndex::status] = status;
    return values;
}

// Every 10 ms for 400 ms: IN7 high from 100 ms, OUT0 high from 150 ms to 250 ms, Extern3
// high from 200 ms; no snapshot between 300 ms and 350 ms.
void addKnownSequence(HistoryView& view) {
    for (std::int64_t at = 0; at <= 400'000; at += 10'000) {
        if (at > 300'000 && at < 350'000) continue;
        const std::uint8_t input = at >= 100'000 ? 0x80 : 0x00;
        const std::uint8_t output = at >= 150'000 && at < 250'000 ? 0x01 : 0x00;
        const std::uint8_t external = at >= 200'000 ? 0x08 : 0x00;
        view.addSnapshot(1, kStart + at, valuesWith(external, input, output, std::uint8_t(at / 100'000)),
                         at == 350'000);
    }
}

// A view of 600 x 460 whose plot shows 0 to its width in milliseconds.
void prepare(HistoryView& view) {
    view.resize(600, 460);
    addKnownSequence(view);
    view.setView(kStart + std::int64_t(view.plotRect().width() * kMicrosecondsPerPixel),
                 kMicrosecondsPerPixel);
}

QImage paint(HistoryView& view, qreal scale) {
    QImage image(view.size() * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    view.render(&image);
    return image;
}

// Whether the device pixels of logical pixel (x, y) differ from the plot's background.
bool drawnAt(const QImage& image, qreal scale, int x, int y) {
    const QColor pixel = image.pixelColor(int(x * scale), int(y * scale));
    return pixel != QColor(255, 255, 255) && pixel != QColor(244, 246, 250) && pixel != QColor(220, 220, 220);
}

int row(const QString& name) {
    for (int r = 0; r < HistoryView::kRowCount; ++r)
        if (HistoryView::rowName(r) == name) return r;
    return -1;
}

} // namespace

class HistoryViewTest : public QObject {
    Q_OBJECT
private slots:
    void edgesStandAtTheirTimes_data() {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QString>("trace");
        QTest::addColumn<std::int64_t>("edgeAt");
        QTest::addColumn<bool>("rising");
        for (const qreal scale : {1.0, 2.0}) {
            const QByteArray suffix = scale == 1.0 ? " at 100 %" : " at 200 %";
            QTest::newRow("IN7 rises" + suffix) << scale << "IN7" << std::int64_t{100'000} << true;
            QTest::newRow("OUT0 rises" + suffix) << scale << "OUT0" << std::int64_t{150'000} << true;
            QTest::newRow("OUT0 falls" + suffix) << scale << "OUT0" << std::int64_t{250'000} << false;
            QTest::newRow("Extern3 rises" + suffix) << scale << "Extern3" << std::int64_t{200'000} << true;
        }
    }
    void edgesStandAtTheirTimes() {
        QFETCH(qreal, scale);
        QFETCH(QString, trace);
        QFETCH(std::int64_t, edgeAt);
        QFETCH(bool, rising);
        HistoryView view;
        prepare(view);
        const QImage image = paint(view, scale);
        const QRect band = view.rowRect(row(trace));
        const int x = view.xOfTime(kStart + edgeAt);
        // The pixel column of a millisecond: 0 ms at the plot's left edge.
        QCOMPARE(x, view.plotRect().left() + int(edgeAt / 1000));
        const int middle = band.center().y();
        QVERIFY(drawnAt(image, scale, x, middle));
        for (const int away : {-5, 5})
            QVERIFY2(!drawnAt(image, scale, x + away, middle), qPrintable(QString::number(away)));
        // Before the edge the old level, after it the new one; the other level is empty.
        const int high = band.top() + 3, low = band.bottom() - 3;
        QCOMPARE(drawnAt(image, scale, x - 5, rising ? low : high), true);
        QCOMPARE(drawnAt(image, scale, x - 5, rising ? high : low), false);
        QCOMPARE(drawnAt(image, scale, x + 5, rising ? high : low), true);
        QCOMPARE(drawnAt(image, scale, x + 5, rising ? low : high), false);
        // Crisp: the edge's device pixels are the trace's colour, not a blend of it.
        if (scale == 2.0) {
            QCOMPARE(image.pixelColor(2 * x, 2 * middle), image.pixelColor(2 * x + 1, 2 * middle));
            QVERIFY(!drawnAt(image, 1, 2 * x + 2, 2 * middle));
            QVERIFY(!drawnAt(image, 1, 2 * x - 1, 2 * middle));
        }
    }

    void aGapIsLeftEmpty() {
        HistoryView view;
        prepare(view);
        const QImage image = paint(view, 1);
        const QRect band = view.rowRect(row("IN7")); // high from 100 ms on, across the gap
        const int high = band.top() + 3;
        QVERIFY(drawnAt(image, 1, view.xOfTime(kStart + 290'000), high));
        for (const std::int64_t inside : {305'000, 320'000, 345'000})
            QVERIFY2(!drawnAt(image, 1, view.xOfTime(kStart + inside), high),
                     qPrintable(QString::number(inside)));
        QVERIFY(drawnAt(image, 1, view.xOfTime(kStart + 360'000), high));
    }

    void keysAndWheelMoveTheView_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("endChange");  // -1 earlier, 0 same, 1 later
        QTest::addColumn<int>("zoomChange"); // -1 finer, 0 same, 1 coarser
        QTest::addColumn<bool>("following");
        QTest::newRow("left scrolls back") << int(Qt::Key_Left) << -1 << 0 << false;
        QTest::newRow("right scrolls on") << int(Qt::Key_Right) << 1 << 0 << false;
        QTest::newRow("plus zooms in") << int(Qt::Key_Plus) << 0 << -1 << false;
        QTest::newRow("minus zooms out") << int(Qt::Key_Minus) << 0 << 1 << false;
        QTest::newRow("end follows the newest") << int(Qt::Key_End) << 1 << 0 << true;
    }
    void keysAndWheelMoveTheView() {
        QFETCH(int, key);
        QFETCH(int, endChange);
        QFETCH(int, zoomChange);
        QFETCH(bool, following);
        HistoryView view;
        prepare(view);
        const double zoom = view.microsecondsPerPixel();
        view.setView(kStart + 200'000, zoom); // the newest snapshot out of view to the right
        QTest::keyClick(&view, Qt::Key(key));
        auto sign = [](auto value) { return value > 0 ? 1 : value < 0 ? -1 : 0; };
        QCOMPARE(sign(view.viewEnd() - (kStart + 200'000)), endChange);
        QCOMPARE(sign(view.microsecondsPerPixel() - zoom), zoomChange);
        QCOMPARE(view.following(), following);
        // Following, the newest snapshot stands in the plot's last pixel column.
        if (following) QCOMPARE(view.xOfTime(view.shownHistory().lastTime()), view.plotRect().right());
    }

    void wheelZoomsAroundThePointer() {
        HistoryView view;
        prepare(view);
        const int x = view.xOfTime(kStart + 150'000);
        const std::int64_t under = view.timeAtX(x);
        const double zoom = view.microsecondsPerPixel();
        QWheelEvent wheel(QPointF(x, 100), view.mapToGlobal(QPointF(x, 100)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &wheel);
        QVERIFY(view.microsecondsPerPixel() < zoom);
        QVERIFY(std::abs(view.timeAtX(x) - under) <= std::int64_t(zoom));
    }

    void aClickSetsTheCursorWhoseValuesAreRead() {
        HistoryView view;
        prepare(view);
        const int x = view.xOfTime(kStart + 205'000);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(x, 100));
        QVERIFY(view.cursorTime().has_value());
        QCOMPARE(view.xOfTime(*view.cursorTime()), x);
        const QString text = view.cursorText();
        for (const char* part : {"IN7 1", "OUT0 1", "Extern3 1", "IN6 0", "ST 0x02"})
            QVERIFY2(text.contains(QLatin1String(part)), qPrintable(text));
        QCOMPARE(view.accessibleDescription(), text);
        // In the gap nothing is held.
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(view.xOfTime(kStart + 320'000), 100));
        QVERIFY2(view.cursorText().contains(QStringLiteral("keine Daten")), qPrintable(view.cursorText()));
    }

    void dragScrollsBack() {
        HistoryView view;
        prepare(view);
        const std::int64_t end = view.viewEnd();
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
        QTest::mouseMove(&view, QPoint(300, 100));
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 100));
        QCOMPARE(view.viewEnd(), end - std::int64_t(100 * kMicrosecondsPerPixel));
        QVERIFY(!view.cursorTime().has_value());
    }
};

QTEST_MAIN(HistoryViewTest)
#include "tst_history_view.moc"
