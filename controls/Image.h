// TImage: a picture at its natural size, optionally drawn with its bottom-left pixel's
// colour transparent; the photograph of the module and the LED and glow pictures.
// A picture given as an SVG source is drawn from it at the screen's pixel density and
// brings its own transparency; Picture() then holds its rendering at natural size.
#pragma once

#include <QPixmap>
#include <QWidget>

class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap Picture READ Picture WRITE SetPicture)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(QString Source READ Source WRITE SetSource)
public:
    explicit TImage(QWidget* parent = nullptr);

    QPixmap Picture() const { return picture_; }
    void SetPicture(const QPixmap& picture);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent);
    // The SVG file the picture is drawn from; empty for a picture given as pixels.
    QString Source() const { return source_; }
    void SetSource(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PrepareDrawnPicture();

    QPixmap picture_;
    QPixmap drawn_; // the picture as drawn, keyed once instead of at every paint
    QString source_;
    bool transparent_ = true;
};
