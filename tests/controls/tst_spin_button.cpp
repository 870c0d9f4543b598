// Tests of the arrow buttons: the repeat timer of TTimerSpeedButton2 (400 ms, then 100 ms,
// clicks only while held over the button, a click on release over it) and the pair
// TSpinButton2 with its OnUpClick and OnDownClick, down to holding an arrow of the spin box.
#include "controls/spin/Spin2.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <vector>

namespace {

// Moves the mouse with the left button held, as a drag over or off the button does.
void DragTo(QWidget* widget, QPoint position) {
    QMouseEvent move(QEvent::MouseMove, QPointF(position), QPointF(widget->mapToGlobal(position)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

const QPoint Outside(-20, -20);

} // namespace

class SpinButtonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noTimerBeforeTheFirstPress();
    void pressStartsTheTimerAt400();
    void otherButtonsStartNothing();
    void ticksClickOnlyWhileHeldOver();
    void release_data();
    void release();
    void pairReportsItsClicks_data();
    void pairReportsItsClicks();
    void pressWithoutFocusControl();
    void holdingTheLowerArrowForOneSecond();
};

void SpinButtonTest::noTimerBeforeTheFirstPress() {
    TTimerSpeedButton2 button;
    QVERIFY(button.RepeatTimer() == nullptr);
    QVERIFY(button.autoRaise());
    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
}

void SpinButtonTest::pressStartsTheTimerAt400() {
    TTimerSpeedButton2 button;
    button.resize(15, 11);
    QTest::mousePress(&button, Qt::LeftButton);
    QTimer* timer = button.RepeatTimer();
    QVERIFY(timer != nullptr);
    QCOMPARE(timer->parent(), &button); // goes with the button
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 400);
    button.RepeatTimerTick();
    QCOMPARE(timer->interval(), 100);
    QTest::mouseRelease(&button, Qt::LeftButton);
    QVERIFY(!timer->isActive());

    // The next press reuses the timer and begins again with the long delay.
    QTest::mousePress(&button, Qt::LeftButton);
    QCOMPARE(button.RepeatTimer(), timer);
    QCOMPARE(timer->interval(), 400);
    QVERIFY(timer->isActive());
    QTest::mouseRelease(&button, Qt::LeftButton);
}

void SpinButtonTest::otherButtonsStartNothing() {
    TTimerSpeedButton2 button;
    button.resize(15, 11);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QVERIFY(clicks.isValid());
    QTest::mousePress(&button, Qt::RightButton);
    QVERIFY(button.RepeatTimer() == nullptr);
    QTest::mouseRelease(&button, Qt::RightButton);
    QCOMPARE(clicks.count(), 0);
}

void SpinButtonTest::ticksClickOnlyWhileHeldOver() {
    TTimerSpeedButton2 button;
    button.resize(15, 11);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QVERIFY(clicks.isValid());
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(7, 5));
    QCOMPARE(clicks.count(), 0); // pressing alone does not click
    button.RepeatTimerTick();
    QCOMPARE(clicks.count(), 1);
    button.RepeatTimerTick();
    QCOMPARE(clicks.count(), 2);

    DragTo(&button, Outside);
    button.RepeatTimerTick();
    QCOMPARE(clicks.count(), 2); // held, but not over the button
    QVERIFY(button.RepeatTimer()->isActive());

    DragTo(&button, QPoint(7, 5));
    button.RepeatTimerTick();
    QCOMPARE(clicks.count(), 3);

    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(7, 5));
    QCOMPARE(clicks.count(), 4); // the release over the button clicks once more
    button.RepeatTimerTick();    // a tick after the release finds the button up
    QCOMPARE(clicks.count(), 4);
}

void SpinButtonTest::release_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("clicks");
    QTest::newRow("over the button clicks") << QPoint(7, 5) << 1;
    QTest::newRow("elsewhere does not click") << Outside << 0;
}

void SpinButtonTest::release() {
    QFETCH(QPoint, at);
    QFETCH(int, clicks);
    TTimerSpeedButton2 button;
    button.resize(15, 11);
    QSignalSpy spy(&button, &QAbstractButton::clicked);
    QVERIFY(spy.isValid());
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(7, 5));
    if (at == Outside) DragTo(&button, at);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, at);
    QCOMPARE(spy.count(), clicks);
    QVERIFY(!button.RepeatTimer()->isActive()); // stopped either way
}

void SpinButtonTest::pairReportsItsClicks_data() {
    QTest::addColumn<bool>("upper");
    QTest::newRow("upper arrow") << true;
    QTest::newRow("lower arrow") << false;
}

void SpinButtonTest::pairReportsItsClicks() {
    QFETCH(bool, upper);
    TSpinButton2 pair;
    pair.resize(15, 22);
    QSignalSpy ups(&pair, &TSpinButton2::OnUpClick);
    QSignalSpy downs(&pair, &TSpinButton2::OnDownClick);
    QVERIFY(ups.isValid());
    QVERIFY(downs.isValid());
    TTimerSpeedButton2* arrow = upper ? pair.UpButton() : pair.DownButton();
    QTest::mouseClick(arrow, Qt::LeftButton);
    QCOMPARE(ups.count(), upper ? 1 : 0);
    QCOMPARE(downs.count(), upper ? 0 : 1);
    QSignalSpy& fired = upper ? ups : downs;
    QCOMPARE(fired.at(0).at(0).value<TSpinButton2*>(), &pair);
    // A repeat tick of a held arrow is reported the same way as a click.
    QTest::mousePress(arrow, Qt::LeftButton);
    arrow->RepeatTimerTick();
    QCOMPARE(fired.count(), 2);
    QTest::mouseRelease(arrow, Qt::LeftButton);
    QCOMPARE(fired.count(), 3);
}

void SpinButtonTest::pressWithoutFocusControl() {
    // A pair on its own has nowhere to move the focus; pressing must still work.
    TSpinButton2 pair;
    pair.resize(15, 22);
    QVERIFY(pair.FocusControl() == nullptr);
    QSignalSpy ups(&pair, &TSpinButton2::OnUpClick);
    QVERIFY(ups.isValid());
    QTest::mouseClick(pair.UpButton(), Qt::LeftButton);
    QCOMPARE(ups.count(), 1);

    // The focus control may go away before the pair does.
    auto* control = new QWidget;
    pair.SetFocusControl(control);
    delete control;
    QVERIFY(pair.FocusControl() == nullptr);
    QTest::mouseClick(pair.UpButton(), Qt::LeftButton);
    QCOMPARE(ups.count(), 2);
}

void SpinButtonTest::holdingTheLowerArrowForOneSecond() {
    // Real timers on a possibly busy machine: the check is on order and counts, with room
    // for late ticks, and with 5 % room for coarse timers that fire a little early.
    QWidget window;
    auto* box = new TSpinEdit2(&window);
    box->SetMinValue(1);
    box->SetMaxValue(10000);
    box->setText(QStringLiteral("50"));
    box->setGeometry(10, 10, 65, 26);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QElapsedTimer clock;
    std::vector<qint64> changeTimes;
    connect(box, &TSpinEdit2::OnChange, this, [&] { changeTimes.push_back(clock.elapsed()); });
    TTimerSpeedButton2* down = box->Button()->DownButton();
    clock.start();
    QTest::mousePress(down, Qt::LeftButton);
    QTest::qWait(200);
    if (clock.elapsed() < 380) QCOMPARE(box->text(), QStringLiteral("50")); // nothing before 400 ms
    QTest::qWait(800);
    const qint64 held = clock.elapsed();
    const int stepsBeforeRelease = int(changeTimes.size());
    QTest::mouseRelease(down, Qt::LeftButton);

    const int steps = 50 - box->Value();
    QCOMPARE(int(changeTimes.size()), steps);
    QCOMPARE(steps, stepsBeforeRelease + 1); // one more on release
    QVERIFY2(stepsBeforeRelease >= 1, "no repeat within a second");
    QVERIFY(changeTimes.front() >= 380);
    const qint64 mostRepeats = 1 + (held - 380) / 95;
    QVERIFY2(stepsBeforeRelease <= mostRepeats,
             qPrintable(QStringLiteral("%1 repeats in %2 ms").arg(stepsBeforeRelease).arg(held)));
    QVERIFY(!down->RepeatTimer()->isActive());
    // Nothing more once released.
    QTest::qWait(250);
    QCOMPARE(50 - box->Value(), steps);
    qInfo("held %lld ms: text %s", held, qPrintable(box->text()));
}

QTEST_MAIN(SpinButtonTest)
#include "tst_spin_button.moc"
