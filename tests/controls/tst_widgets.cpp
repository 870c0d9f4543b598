// The main window's small controls: the circle shape's presses and look, the glyph
// button's picture forms and placement, the up-down's stepping, the picture's key colour.
#include "controls/BitBtn.h"
#include "controls/Image.h"
#include "controls/Shape.h"
#include "controls/TransparentColour.h"
#include "controls/spin/UpDown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

namespace {

// Sends mouse and key events to real widgets and reads the outcome from signals, grabbed pixels or
// the text of an edit box. The rules behind the widgets, such as splitting a glyph, keying a
// colour and stepping a position, are also called directly as free functions. Pictures are built
// in memory with known colours, so a single pixel shows which part was drawn. Each test makes its
// own widgets; children created with new belong to a parent on the stack, which deletes them when
// the test ends.
struct Press {
    TShape* sender;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    QPoint position;
};

// A glyph picture: the left form filled with one colour, the right with another, a key
// colour frame around both (its bottom-left pixel names the transparent colour).
QImage TwoFormGlyph(QColor key, QColor normal, QColor greyed) {
    // Two forms of 16 by 16 lie side by side. The format has no alpha channel, so transparency
    // seen later must come from the key colour.
    QImage glyph(32, 16, QImage::Format_RGB32);
    glyph.fill(key);
    // Pixels 2 to 13 are filled in both directions, which leaves a key frame 2 pixels wide around
    // each form. The second form is the same square moved 16 to the right.
    for (int y = 2; y < 14; ++y) {
        for (int x = 2; x < 14; ++x) {
            glyph.setPixelColor(x, y, normal);
            glyph.setPixelColor(16 + x, y, greyed);
        }
    }
    return glyph;
}

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void shapeReportsEveryButtonWithModifiersAndPosition_data();
    void shapeReportsEveryButtonWithModifiersAndPosition();
    void shapeCountsBothPressesOfADoubleClick();
    void shapeDrawsFillOutlineOrNone();
    void transparentColourIsTheBottomLeftPixel();
    void glyphSplitsIntoNormalAndGreyedForms();
    void glyphButtonPlacesPictureAndCaption();
    void glyphButtonShowsTheGreyedFormWhenDisabled();
    void steppedPosition_data();
    void steppedPosition();
    void upDownSitsFlushRightOfItsBox();
    void upDownArrowsAndKeysStepTheBox();
    void pictureLetsTheBackgroundShowThroughItsKeyColour();
};

// The positions are inside the 15 by 15 widget but not all inside the circle: (14, 14) is the
// corner outside the disc, and a press there is reported too.
void WidgetsTest::shapeReportsEveryButtonWithModifiersAndPosition_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("left") << Qt::LeftButton << Qt::KeyboardModifiers() << QPoint(7, 7);
    QTest::newRow("right with shift")
        << Qt::RightButton << Qt::KeyboardModifiers(Qt::ShiftModifier) << QPoint(2, 3);
    QTest::newRow("middle with control")
        << Qt::MiddleButton << Qt::KeyboardModifiers(Qt::ControlModifier) << QPoint(14, 14);
}

void WidgetsTest::shapeReportsEveryButtonWithModifiersAndPosition() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QPoint, position);
    TShape shape;
    shape.resize(15, 15);
    std::vector<Press> presses;
    connect(&shape, &TShape::MouseDown, this,
            [&](TShape* sender, Qt::MouseButton pressed, Qt::KeyboardModifiers held, int x, int y) {
                presses.push_back({sender, pressed, held, {x, y}});
            });
    // The release follows so that the count below also shows that letting go reports no second
    // press.
    QTest::mousePress(&shape, button, modifiers, position);
    QTest::mouseRelease(&shape, button, modifiers, position);
    QCOMPARE(presses.size(), 1u);
    QCOMPARE(presses[0].sender, &shape);
    QCOMPARE(presses[0].button, button);
    QCOMPARE(presses[0].modifiers, modifiers);
    QCOMPARE(presses[0].position, position);
}

void WidgetsTest::shapeCountsBothPressesOfADoubleClick() {
    // Through the window, as a real double click arrives: press, release, double click, release.
    QWidget window;
    window.resize(40, 40);
    auto* shape = new TShape(&window);
    shape->setGeometry(10, 10, 15, 15);
    window.show();
    // The event goes in through the native window, which exists once the window is shown, so the
    // test waits until it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int presses = 0;
    connect(shape, &TShape::MouseDown, this, [&] { ++presses; });
    // The point is in window coordinates: with the shape at (10, 10), (17, 17) is its centre pixel
    // (7, 7). Qt delivers the second press as a double-click event, not as a normal press, so the
    // shape has to report both kinds.
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(17, 17));
    QCOMPARE(presses, 2);
}

// A widget of 15 by 15 has its centre at (7, 7), so column 7 and row 7 cross the circle at its
// outermost points. Grabbing renders the widget without showing it.
void WidgetsTest::shapeDrawsFillOutlineOrNone() {
    TShape shape;
    shape.resize(15, 15);
    shape.SetBrushColor(QColor(0, 128, 0));
    QImage drawn = shape.grab().toImage();
    QCOMPARE(drawn.pixelColor(7, 7), QColor(0, 128, 0));
    QCOMPARE(drawn.pixelColor(7, 0), QColor(Qt::black)); // the 1-pixel outline at the top
    QCOMPARE(drawn.pixelColor(0, 7), QColor(Qt::black));

    shape.SetOutline(false);
    shape.SetBrushColor(QColor(255, 0, 0));
    drawn = shape.grab().toImage();
    // Without the outline the disc's topmost drawn pixel is already the fill.
    int top = 0;
    // Skips background pixels from the top down. If nothing was drawn, the loop stops at 15 and
    // the check below fails before a pixel outside the image is read. One background row is
    // tolerated.
    while (top < 15 && drawn.pixelColor(7, top) == shape.palette().color(QPalette::Window))
        ++top;
    QVERIFY(top < 2);
    QCOMPARE(drawn.pixelColor(7, top), QColor(255, 0, 0));
    QCOMPARE(drawn.pixelColor(7, 7), QColor(255, 0, 0));
}

void WidgetsTest::transparentColourIsTheBottomLeftPixel() {
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(QColor(10, 20, 30));
    picture.setPixelColor(0, 1, QColor(0, 0, 255)); // bottom left: the key
    // The same colour away from the corner must become clear as well: the corner names the colour,
    // and matching pixels go wherever they are.
    picture.setPixelColor(2, 0, QColor(0, 0, 255));
    const QImage keyed = WithTransparentColour(picture);
    QCOMPARE(keyed.pixelColor(0, 1).alpha(), 0);
    QCOMPARE(keyed.pixelColor(2, 0).alpha(), 0);
    QCOMPARE(keyed.pixelColor(1, 0), QColor(10, 20, 30));
    // A null picture has no corner pixel to read and must come back null.
    QVERIFY(WithTransparentColour(QImage()).isNull());
}

void WidgetsTest::glyphSplitsIntoNormalAndGreyedForms() {
    const GlyphForms forms = SplitGlyph(TwoFormGlyph(Qt::magenta, Qt::red, Qt::gray));
    QCOMPARE(forms.Normal.size(), QSize(16, 16));
    QCOMPARE(forms.Greyed.size(), QSize(16, 16));
    QCOMPARE(forms.Normal.pixelColor(8, 8), QColor(Qt::red));
    QCOMPARE(forms.Greyed.pixelColor(8, 8), QColor(Qt::gray));
    // These two corners belong to the key frame, one in each form, so both halves must have been
    // keyed.
    QCOMPARE(forms.Normal.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(forms.Greyed.pixelColor(15, 15).alpha(), 0);

    // A picture with one form only serves both states.
    const GlyphForms single = SplitGlyph(TwoFormGlyph(Qt::magenta, Qt::red, Qt::gray).copy(0, 0, 16, 16));
    QCOMPARE(single.Greyed.pixelColor(8, 8), QColor(Qt::red));
}

// The picture takes x 4 to 19, and another gap of 4 puts the caption at 24. In a height of 25 the
// picture has 4 pixels above it and 5 below, while the caption uses the full height.
void WidgetsTest::glyphButtonPlacesPictureAndCaption() {
    const QSize button(158, 25);
    QCOMPARE(GlyphRect(button), QRect(4, 4, 16, 16));
    QCOMPARE(CaptionRect(button).left(), 4 + 16 + 4);
    QCOMPARE(CaptionRect(button).height(), 25);
}

void WidgetsTest::glyphButtonShowsTheGreyedFormWhenDisabled() {
    TBitBtn button;
    button.resize(158, 25);
    button.setText(QStringLiteral("Start"));
    // The second form is blue rather than grey, so a disabled look made by greying the first form
    // could not pass for it.
    button.SetGlyph(QPixmap::fromImage(TwoFormGlyph(Qt::magenta, Qt::red, Qt::blue)));
    // The centre of the picture is (11, 11) on the button, which is pixel (7, 7) of the form and
    // well inside its coloured square.
    const QPoint glyphCentre = GlyphRect(button.size()).center();
    QCOMPARE(button.grab().toImage().pixelColor(glyphCentre), QColor(Qt::red));
    button.setEnabled(false);
    QCOMPARE(button.grab().toImage().pixelColor(glyphCentre), QColor(Qt::blue));
    // The key colour is never drawn.
    const QImage drawn = button.grab().toImage();
    QVERIFY(drawn.pixelColor(GlyphRect(button.size()).topLeft()) != QColor(Qt::magenta));
}

// A number in the box wins over the stored position: "7" with position 1 steps to 8, not 2. The
// stored position counts just when the text is no number, so "abc" with position 10 gives 11. The
// result is held in the range, so "300" ends at 255.
void WidgetsTest::steppedPosition_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("expected");
    // Range 0 to 255 throughout.
    QTest::newRow("up from the box") << "7" << 1 << 1 << 8;
    QTest::newRow("down from the box") << "7" << 1 << -1 << 6;
    QTest::newRow("held at the top") << "255" << 255 << 1 << 255;
    QTest::newRow("held at the bottom") << "0" << 0 << -1 << 0;
    QTest::newRow("typed above the range") << "300" << 1 << 1 << 255;
    QTest::newRow("typed below the range") << "-5" << 1 << -1 << 0;
    QTest::newRow("not a number keeps the position") << "abc" << 10 << 1 << 11;
    QTest::newRow("empty keeps the position") << "" << 10 << -1 << 9;
    // Blanks on both sides are accepted here, unlike in SpinValueOfText, where a trailing blank
    // makes the text no number.
    QTest::newRow("blanks around") << " 12 " << 1 << 1 << 13;
}

void WidgetsTest::steppedPosition() {
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, step);
    QFETCH(int, expected);
    QCOMPARE(SteppedPosition(text, position, step, 0, 255), expected);
}

void WidgetsTest::upDownSitsFlushRightOfItsBox() {
    QWidget parent;
    auto* edit = new QLineEdit(&parent);
    edit->setGeometry(208, 104, 41, 24);
    auto* upDown = new TUpDown(&parent);
    upDown->resize(17, 20);
    // Setting the associate moves the control to the box's right edge, 208 + 41 = 249, and gives
    // it the box's top and height. The width of 17 is kept, but the height changes from 20 to 24.
    upDown->SetAssociate(edit);
    QCOMPARE(upDown->geometry(), QRect(249, 104, 17, 24));
}

void WidgetsTest::upDownArrowsAndKeysStepTheBox() {
    QWidget parent;
    auto* edit = new QLineEdit(QStringLiteral("254"), &parent);
    edit->setGeometry(0, 0, 41, 24);
    auto* upDown = new TUpDown(&parent);
    upDown->resize(17, 24);
    upDown->SetMin(0);
    upDown->SetMax(255);
    // Differs from the box's 254 on purpose: the first click must go on from the text to 255, not
    // from this position to 2.
    upDown->SetPosition(1);
    upDown->SetAssociate(edit);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    const auto arrows = upDown->findChildren<QToolButton*>();
    QCOMPARE(arrows.size(), 2);
    // The arrows are told apart by their type, because the order of the found children is not
    // something to rely on.
    QToolButton* up = arrows[0]->arrowType() == Qt::UpArrow ? arrows[0] : arrows[1];
    QToolButton* down = up == arrows[0] ? arrows[1] : arrows[0];
    QVERIFY(up->geometry().bottom() < down->geometry().top());

    QTest::mouseClick(up, Qt::LeftButton);
    QCOMPARE(edit->text(), QStringLiteral("255"));
    // A click at the maximum leaves the text at 255 and does not wrap round to 0.
    QTest::mouseClick(up, Qt::LeftButton);
    QCOMPARE(edit->text(), QStringLiteral("255"));
    QTest::mouseClick(down, Qt::LeftButton);
    QCOMPARE(edit->text(), QStringLiteral("254"));
    QCOMPARE(upDown->Position(), 254);

    // Thousands are written without a separator.
    upDown->SetMax(5000);
    edit->setText(QStringLiteral("1999"));
    QTest::keyClick(upDown, Qt::Key_Up);
    QCOMPARE(edit->text(), QStringLiteral("2000"));
    QTest::keyClick(upDown, Qt::Key_Down);
    QCOMPARE(edit->text(), QStringLiteral("1999"));
}

void WidgetsTest::pictureLetsTheBackgroundShowThroughItsKeyColour() {
    QImage picture(15, 17, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255)); // the key, as the LED pictures have it
    picture.setPixelColor(7, 8, QColor(0, 255, 0));

    QWidget page;
    page.resize(30, 30);
    // The page paints its own background in a known grey, so a pixel the picture leaves clear can
    // be recognised in the grab.
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    page.setPalette(palette);
    auto* image = new TImage(&page);
    image->setGeometry(5, 5, 15, 17);
    image->SetPicture(QPixmap::fromImage(picture));

    QImage drawn = page.grab().toImage();
    // Page coordinates are the picture's plus 5. Pixel (7, 8) is the green one and must be drawn;
    // pixel (1, 1) has the key colour and must show the page's grey.
    QCOMPARE(drawn.pixelColor(5 + 7, 5 + 8), QColor(0, 255, 0));
    QCOMPARE(drawn.pixelColor(5 + 1, 5 + 1), QColor(200, 200, 200));

    // Switching transparency off works on the picture already set: the same pixel now shows the
    // blue key colour.
    image->SetTransparent(false);
    drawn = page.grab().toImage();
    QCOMPARE(drawn.pixelColor(5 + 1, 5 + 1), QColor(0, 0, 255));
}

// Widgets need an application object, which this macro creates before the tests run.
QTEST_MAIN(WidgetsTest)
#include "tst_widgets.moc"
