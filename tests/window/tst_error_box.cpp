// The error box: the full-stop rule, the caption, and handlers that fail without
// taking the program down.
#include "runtime/Errors.h"
#include "runtime/IntegerConversion.h"
#include "window/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace varnek;

// Checks error reporting at three depths: the text rule alone through ErrorBoxText, a failing
// click handler with a presenter that records instead of showing, and a real modal QMessageBox.
// The presenter is shared by the whole program, so the test that replaces it puts the previous one
// back before the real box is shown.
class ErrorBoxTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fullStop_data();
    void fullStop();
    void guardedHandlerEndsWhereItFailed();
    void realBoxIsModalCriticalWithTitle();
};

// The last character decides. Comma (0x2C) and slash (0x2F) lie on either side of the stop (0x2E)
// in character order: the comma row stays as it is, the slash row gains a stop. The apostrophe
// (0x27) sorts lower too, yet gets one, so that conversion messages end as sentences.
void ErrorBoxTest::fullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a stop") << "Datei nicht gefunden"
                                        << "Datei nicht gefunden.";
    QTest::newRow("apostrophe ends conversion text") << "'' ist kein gültiger Integerwert"
                                                     << "'' ist kein gültiger Integerwert.";
    QTest::newRow("stop stays single") << "Fertig."
                                       << "Fertig.";
    QTest::newRow("trailing blank gets none") << "x "
                                              << "x ";
    QTest::newRow("comma comes before the stop") << "a,"
                                                 << "a,";
    QTest::newRow("slash comes after it") << "a/"
                                          << "a/.";
    QTest::newRow("digit gets one") << "E/A-Fehler 42"
                                    << "E/A-Fehler 42.";
    QTest::newRow("empty stays empty") << ""
                                       << "";
}

void ErrorBoxTest::fullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

void ErrorBoxTest::guardedHandlerEndsWhereItFailed() {
    QStringList shown;
    const auto previous = SetErrorPresenter([&](const QString& caption, const QString& text) {
        QCOMPARE(caption, QStringLiteral("Varnek Remote Control"));
        shown << text;
    });
    QPushButton button;
    int stepsDone = 0;
    QObject::connect(&button, &QPushButton::clicked, &button, Guarded([&] {
        ++stepsDone;
        StrToInt(QStringLiteral("abc"));
        ++stepsDone; // never reached
    }));
    button.click();
    button.click(); // the program goes on: the handler runs again
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // a presenter installed that refers to this function's locals.
    SetErrorPresenter(previous);
    // One step per click; 4 would mean that the handler ran on after the failed conversion.
    QCOMPARE(stepsDone, 2);
    QCOMPARE(shown, QStringList(2, QStringLiteral("'abc' ist kein gültiger Integerwert.")));
}

void ErrorBoxTest::realBoxIsModalCriticalWithTitle() {
    bool checked = false;
    // Queued before the box opens, since ShowErrorBox blocks; the box's own event loop then runs
    // this check.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Varnek Remote Control"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->text(), QStringLiteral("Datei nicht gefunden."));
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        checked = true;
        box->accept();
    });
    ShowErrorBox(QStringLiteral("Datei nicht gefunden"));
    // Fails if the lambda never ran or a comparison in it returned early.
    QVERIFY(checked);
}

QTEST_MAIN(ErrorBoxTest)
#include "tst_error_box.moc"
