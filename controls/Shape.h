// TShape: a filled circle with a 1-pixel black outline that reports every mouse-button
// press; the I/O panel's toggles and the state LED's red disc.
#pragma once

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor BrushColor READ BrushColor WRITE SetBrushColor)
    Q_PROPERTY(bool Outline READ Outline WRITE SetOutline)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)
public:
    explicit TShape(QWidget* parent = nullptr);

    QColor BrushColor() const { return brushColor_; }
    void SetBrushColor(const QColor& colour);
    bool Outline() const { return outline_; }
    void SetOutline(bool outline);
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

signals:
    // Any mouse button, with any modifiers; the second press of a double click counts too.
    void MouseDown(TShape* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ReportPress(QMouseEvent* event);

    QColor brushColor_ = Qt::white;
    bool outline_ = true;
    int tag_ = 0;
};
