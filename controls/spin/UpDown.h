// TUpDown: a pair of arrow buttons attached flush right of an edit box; each step moves
// the whole number in the box by 1 within the range (no thousands separator). Text typed
// into the box is not limited by the range.
#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

// The position after one step, from the box's text: its number when it is one (clamped
// into the range first), otherwise the last position.
int SteppedPosition(const QString& text, int position, int step, int minimum, int maximum);

class TUpDown : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Min READ Min WRITE SetMin)
    Q_PROPERTY(int Max READ Max WRITE SetMax)
    Q_PROPERTY(int Position READ Position WRITE SetPosition)
public:
    explicit TUpDown(QWidget* parent = nullptr);

    int Min() const { return min_; }
    void SetMin(int minimum) { min_ = minimum; }
    int Max() const { return max_; }
    void SetMax(int maximum) { max_ = maximum; }
    int Position() const { return position_; }
    void SetPosition(int position);

    // Places the up-down against the right edge of the box, as tall as the box.
    void SetAssociate(QLineEdit* edit);
    QLineEdit* Associate() const { return associate_; }

    // One step up (+1) or down (-1), as a click on an arrow does.
    void Step(int step);

    // The arrow buttons, for their accessible names.
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* up_;
    QToolButton* down_;
    QLineEdit* associate_ = nullptr;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};
