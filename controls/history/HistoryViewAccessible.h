// What the accessibility interface sees of the page "Verlauf": the view with one child per
// trace (OUT7 ... Extern0, ST), each named after its trace and saying its value at the cursor.
#pragma once

#include <QAccessibleWidget>
#include <QPointer>
#include <vector>

class HistoryView;

class HistoryViewAccessible : public QAccessibleWidget {
public:
    explicit HistoryViewAccessible(HistoryView* view);
    ~HistoryViewAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // Lets the accessibility interface build this one for every HistoryView.
    static void installFactory();

private:
    // Made on first use and registered with the accessibility interface, which owns them
    // until this interface deletes them.
    mutable std::vector<QAccessibleInterface*> traces_;
};
