// Tests of the spin box TSpinEdit2.
#include "controls/Spin2.h"

#include <QtTest>

class TestSpinEdit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaults();
};

void TestSpinEdit::defaults() {
    TSpinEdit2 box;
    QCOMPARE(box.text(), QStringLiteral("0"));
    QCOMPARE(box.Increment(), 1);
}

QTEST_MAIN(TestSpinEdit)
#include "tst_spin_edit.moc"
