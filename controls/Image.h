// TImage: a picture at its natural size, optionally drawn with its bottom-left pixel's
// colour transparent; the photograph of the module and the LED and glow pictures.
#pragma once

#include <QPixmap>
#include <QWidget>

class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap Picture READ Picture WRITE SetPicture)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
public:
    explicit TImage(QWidget* parent = nullptr);

    QPixmap Picture() const { return picture_; }
    void SetPicture(const QPixmap& picture);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PrepareDrawnPicture();

    QPixmap picture_;
    QPixmap drawn_; // the picture as drawn, keyed once instead of at every paint
    bool transparent_ = true;
};
