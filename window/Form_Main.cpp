// Construction of the main window: the stored layout, the design fonts, the components
// without a face (timers, open-file dialog, link) and the connection of every handler.
#include "window/Form_Main.h"

#include "module/LineFormat.h"
#include "protocol/Line.h"
#include "ui_Form_Main.h"
#include "window/Anchoring.h"
#include "window/ErrorBox.h"
#include "window/OpenDialog.h"
#include "window/SaveDialog.h"

#include <QAbstractEventDispatcher>
#include <QFont>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <iterator>

// Resources of a static library are registered by hand; Q_INIT_RESOURCE must be called
// outside any namespace.
static void RegisterResources() {
    Q_INIT_RESOURCE(resources);
}

namespace {

// Client-area geometry of the window and of the page control as laid out.
constexpr QPoint kWindowPosition(197, 111);
constexpr QSize kDesignedClientSize(822, 586);
constexpr QRect kDesignedPageControl(272, 48, 545, 536);

// Liberation Sans and Liberation Mono stand in for Arial and Courier New with the same metrics.
// Full hinting gives whole-pixel advances (5 pixels a character in the 9-pixel header rows),
// so the snapshot rows fit their labels as laid out.
QFont DesignFont(const QString& family, int pixelSize, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setBold(bold);
    return font;
}

const QString kSansFamily = QStringLiteral("Liberation Sans");
const QString kMonoFamily = QStringLiteral("Liberation Mono");

} // namespace

TForm_Main::TForm_Main(QWidget* parent) : QWidget(parent), ui(new Ui::TForm_Main()) {
    RegisterResources();
    // The window font first: setupUi's controls inherit it unless given their own.
    setFont(DesignFont(kSansFamily, 13));
    ui->setupUi(this);
    move(kWindowPosition);
    ApplyDesignFonts();
    AttachUpDowns();
    NameControlsForAccessibility();
    OrderPageControlFocus();
    CreateComponents();
    CreateRemoteHostsButton();
    ApplyRemoteHosts();
    // Handlers are attached only now that every control holds its design value, so that
    // setting the spin box's value does not run its change handler (Timer1 keeps 10 ms).
    ConnectHandlers();
    // The first adapter scan comes one interval after the window is created.
    Timer2->start();
}

TForm_Main::~TForm_Main() {
    // The link outlives this destructor (it goes with the window's children): no event of
    // it may reach a handler once the controls' table is gone.
    FTDIUSB1->OnRxCount = nullptr;
    FTDIUSB1->OnDisconnect = nullptr;
    ForgetRemoteHosts();
    delete ui;
}

void TForm_Main::ApplyDesignFonts() {
    ui->Label3->setFont(DesignFont(kMonoFamily, 9));
    ui->Label_Memory->setFont(DesignFont(kMonoFamily, 9, true));
    ui->Label4->setFont(DesignFont(kMonoFamily, 9));
    ui->LB_USBRS485->setFont(DesignFont(kSansFamily, 11));
    QPalette navy = ui->LB_USBRS485->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    ui->LB_USBRS485->setPalette(navy);
    ui->LB_USBRS485->adjustSize(); // the label grows with its text
    ui->Memo1->setFont(DesignFont(kMonoFamily, 11));
}

void TForm_Main::AttachUpDowns() {
    ui->UpDown1->SetAssociate(ui->Edit1);
    ui->UpDown2->SetAssociate(ui->ED_TaskZeit);
}

// After Button16 the focus goes to the page control's tabs, then through the controls of
// the page in front (a hidden page's controls are passed over), then on to CB_AT89LP4052.
// Set here rather than in the stored layout: ordering after the page control itself would
// go by way of its focus proxy and leave the pages' controls out of the focus chain.
void TForm_Main::OrderPageControlFocus() {
    QWidget* const chain[] = {ui->Button16,     ui->PageControl1, ui->PageControl1->tabBar(),
                              ui->SpinEdit21,   ui->CheckBox9,    ui->Memo1,
                              ui->Button17,     ui->Button18,     ui->HistoryView1,
                              ui->SpinEdit22,   ui->SpinEdit23,   ui->Button19,
                              ui->Button20,     ui->CheckBox10,   ui->StringGrid1,
                              ui->CB_AT89LP4052};
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
        setTabOrder(chain[i], chain[i + 1]);
}

void TForm_Main::CreateComponents() {
    OpenDialog = new TOpenDialog(this);
    SaveDialog = new TSaveDialog(this);
    SaveDialog->Title = QStringLiteral("Verlauf exportieren");
    SaveDialog->Filters = {QStringLiteral("VCD-Datei (*.vcd)"), QStringLiteral("CSV-Datei (*.csv)")};
    Timer1 = new QTimer(this);
    Timer1->setInterval(10);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1000);
    FTDIUSB1 = new TFTDIUSB(this);
    FTDIUSB1->SetDevice_Number(0);
    // The AT89LP4052's rate until the scan sets the one of the controller ticked, after the open.
    FTDIUSB1->SetBaudrate(varnek::moduleBaudrate(/*at89lp4052=*/true));
    varnek::setLineFormat(*FTDIUSB1);
    FTDIUSB1->SetRxEventCount(1);
    CreateBusPage();
}

void TForm_Main::ConnectHandlers() {
    using ClickHandler = void (TForm_Main::*)(QObject*);
    const std::pair<QPushButton*, ClickHandler> commandButtons[] = {
        {ui->Button1, &TForm_Main::Button1Click},   {ui->Button2, &TForm_Main::Button2Click},
        {ui->Button3, &TForm_Main::Button3Click},   {ui->Button4, &TForm_Main::Button4Click},
        {ui->Button5, &TForm_Main::Button5Click},   {ui->Button6, &TForm_Main::Button6Click},
        {ui->Button7, &TForm_Main::Button7Click},   {ui->Button9, &TForm_Main::Button9Click},
        {ui->Button10, &TForm_Main::Button10Click}, {ui->Button11, &TForm_Main::Button11Click},
        {ui->Button12, &TForm_Main::Button12Click}, {ui->Button13, &TForm_Main::Button13Click},
        {ui->Button14, &TForm_Main::Button14Click}, {ui->Button15, &TForm_Main::Button15Click},
        {ui->Button16, &TForm_Main::Button16Click}, {ui->Button17, &TForm_Main::Button17Click},
        {ui->Button18, &TForm_Main::Button18Click}, {ui->Button19, &TForm_Main::Button19Click},
        {ui->Button20, &TForm_Main::Button20Click},
    };
    for (const auto& command : commandButtons) {
        // Named copies: clang 14 cannot capture structured bindings.
        QPushButton* const button = command.first;
        const ClickHandler handler = command.second;
        connect(button, &QPushButton::clicked, this,
                varnek::Guarded([this, button, handler] { (this->*handler)(button); }));
    }

    // Both check boxes report every change of their state, also one made by the program.
    connect(ui->CheckBox9, &QCheckBox::toggled, this,
            varnek::Guarded([this] { CheckBox9Click(ui->CheckBox9); }));
    connect(ui->CB_AT89LP4052, &QCheckBox::toggled, this,
            varnek::Guarded([this] { CB_AT89LP4052Click(ui->CB_AT89LP4052); }));
    connect(ui->SpinEdit21, &TSpinEdit2::OnChange, this,
            varnek::Guarded([this] { SpinEdit21Change(ui->SpinEdit21); }));
    connect(Timer1, &QTimer::timeout, this, varnek::Guarded([this] { Timer1Timer(Timer1); }));
    connect(Timer2, &QTimer::timeout, this, varnek::Guarded([this] { Timer2Timer(Timer2); }));

    // The page "Bus". Its watch and the poll of "Varnek Adresse" exclude each other: ticking one
    // unticks the other.
    connect(ui->CheckBox10, &QCheckBox::toggled, this,
            varnek::Guarded([this] { CheckBox10Click(ui->CheckBox10); }));
    connect(ui->CheckBox9, &QCheckBox::toggled, this, [this](bool ticked) {
        if (ticked) ui->CheckBox10->setChecked(false);
    });
    connect(Timer3, &QTimer::timeout, this, varnek::Guarded([this] { Timer3Timer(Timer3); }));
    connect(Timer4, &QTimer::timeout, this, varnek::Guarded([this] { Timer4Timer(Timer4); }));
    // A double click or Enter on a row. The style decides whether a double click activates a row,
    // so the double click is taken as well; choosing a row twice does no harm.
    connect(ui->StringGrid1, &QAbstractItemView::activated, this,
            varnek::Guarded([this](const QModelIndex& index) { StringGrid1Activated(index.row()); }));
    connect(ui->StringGrid1, &QAbstractItemView::doubleClicked, this,
            varnek::Guarded([this](const QModelIndex& index) { StringGrid1Activated(index.row()); }));

    for (TShape* toggle : {ui->Shape9, ui->Shape10, ui->Shape11, ui->Shape12, ui->Shape13, ui->Shape14,
                           ui->Shape15, ui->Shape16}) {
        connect(toggle, &TShape::MouseDown, this,
                varnek::Guarded([this](TShape* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                       int X, int Y) { Shape9MouseDown(Sender, Button, Shift, X, Y); }));
    }

    connect(ui->HistoryView1, &HistoryView::historyChanged, this, [this] { ShowHistorySince(); });
    connect(ui->Edit1, &QLineEdit::textChanged, this, [this] { ShowModuleHistory(); });
    ShowModuleHistory();

    // The reply handler's closing pump never waits for events. A loop that does while a snapshot
    // settles was opened inside that pump (a file dialog, an error box, a wait) and runs on the
    // operator's time: the settling ends, so the poll's ticks there ask for snapshots as usual.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { Requests.SnapshotSettling = false; });

    // The link guards its own events: an exception escaping them reaches its exception handler.
    FTDIUSB1->OnRxCount = [this](TFTDIUSB* Sender) { FTDIUSB1RxCount(Sender); };
    FTDIUSB1->OnDisconnect = [this](TFTDIUSB* Sender) { FTDIUSB1Disconnect(Sender); };
}

void TForm_Main::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!ui->PageControl1) return; // a resize while the layout is still being built
    ui->PageControl1->setGeometry(AnchoredToAllSides(kDesignedPageControl, kDesignedClientSize, size()));
}
