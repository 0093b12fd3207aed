#include "ui/dialogs/list_to_stamp.h"

#include "core/number_format.h"
#include "core/translation.h"
#include "engine/destination.h"
#include "ui/application_state.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using namespace quillet;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 500;

// Places and sizes are kept far from int overflow whatever a preferences
// file holds.
int saneCoordinate(long long v)
{
    constexpr long long limit = 1'000'000;
    return int(std::clamp(v, -limit, limit));
}

// The file a row stands for: a symbolic link is followed to its target.
QString fileOfRow(const QString &nativePath)
{
    const QString path = QDir::fromNativeSeparators(nativePath);
    const QFileInfo info(path);
    if (info.isSymLink())
        return info.symLinkTarget();
    return path;
}

// The list of files. A dragged row is taken out and put back at its new
// place; as it goes, the view selects the row that slides into the old place.
// The row that comes back is selected again, so the highlight follows it.
class RowList : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;

protected:
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override
    {
        const QModelIndex current = currentIndex();
        m_selectedRowLeaving = !parent.isValid() && start == end && current.isValid()
                               && current.row() == start && selectionModel()->isSelected(current);
        QTreeWidget::rowsAboutToBeRemoved(parent, start, end);
    }

    void rowsInserted(const QModelIndex &parent, int start, int end) override
    {
        QTreeWidget::rowsInserted(parent, start, end);
        if (std::exchange(m_selectedRowLeaving, false) && !parent.isValid() && start == end)
            selectionModel()->setCurrentIndex(model()->index(start, 0),
                                              QItemSelectionModel::ClearAndSelect
                                                  | QItemSelectionModel::Rows);
    }

private:
    bool m_selectedRowLeaving = false;
};

} // namespace

List_to_stamp::List_to_stamp(ListToStampHost host, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowStaysOnTopHint)
    , m_host(std::move(host))
{
    Layout();
    _CreateControls0();
}

List_to_stamp::~List_to_stamp() = default;

List_to_stamp *List_to_stamp::openForFiles(const QStringList &paths, ListToStampHost host,
                                           QWidget *parent)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const QRect available = screens.isEmpty() ? QRect(0, 0, 1024, 768)
                                              : screens.first()->availableGeometry();
    return openForFiles(paths, std::move(host), available, parent);
}

List_to_stamp *List_to_stamp::openForFiles(const QStringList &paths, ListToStampHost host,
                                           const QRect &availableArea, QWidget *parent)
{
    const ListToStampOptions options = host.options;
    auto *window = new List_to_stamp(std::move(host), parent);
    // The window keeps its own width and its height limits; the placement
    // works on what it took.
    window->setGeometry(saneCoordinate(options.x_LTS), saneCoordinate(options.y_LTS), kWidth,
                        saneCoordinate(options.h_LTS));
    window->setGeometry(placeOnScreen(window->geometry(), availableArea.size()));
    for (const QString &path : paths)
        window->addFile(path);
    window->m_TextField1->setText(QString::number(options.nb_cara_todel));
    window->m_CheckBox1->setChecked(options.fl_delete_FXC);
    window->show();
    // A window manager need not hand the keyboard to a new tool window; until
    // it has it, Return and Escape would go to the main window.
    window->activateWindow();
    window->m_Listbox1->setFocus();
    return window;
}

QRect List_to_stamp::placeOnScreen(const QRect &wanted, const QSize &available)
{
    QRect place = wanted;
    if (available.width() < place.left() + place.width() || place.left() < 0)
        place.moveLeft(200);
    if (available.height() < place.top() + place.height() || place.top() < 0) {
        place.moveTop(150);
        place.setHeight(kHeight);
    }
    return place;
}

long long List_to_stamp::countFromText(const QString &text)
{
    const double number = std::trunc(leadingNumber(text));
    // A count past the range stays at its largest value.
    constexpr double limit = 1e18;
    return static_cast<long long>(std::clamp(number, -limit, limit));
}

void List_to_stamp::addFile(const QString &path)
{
    auto *row = new QTreeWidgetItem(m_Listbox1);
    row->setText(0, QFileInfo(path).fileName());
    row->setText(1, QDir::toNativeSeparators(path));
    // Rows move between rows; a row never takes another into itself.
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled
                  | Qt::ItemNeverHasChildren);
}

QStringList List_to_stamp::paths() const
{
    QStringList result;
    for (int i = 0; i < m_Listbox1->topLevelItemCount(); ++i)
        result << m_Listbox1->topLevelItem(i)->text(1);
    return result;
}

void List_to_stamp::Layout()
{
    setObjectName(QStringLiteral("List_to_stamp"));
    setWindowTitle(Translation::dc_files_to_stamp());
    setModal(false);
    setMinimumSize(kWidth, kHeight);
    setMaximumSize(kWidth, 32000);
    resize(kWidth, kHeight);
    setAcceptDrops(false);
}

void List_to_stamp::_CreateControls0()
{
    m_Listbox1 = new RowList(this);
    m_Listbox1->setObjectName(QStringLiteral("Listbox1"));
    m_Listbox1->setColumnCount(2);
    m_Listbox1->setHeaderHidden(true);
    m_Listbox1->header()->setSectionResizeMode(QHeaderView::Fixed);
    m_Listbox1->header()->setStretchLastSection(false);
    m_Listbox1->setColumnWidth(0, 360);
    m_Listbox1->setColumnHidden(1, true);
    m_Listbox1->setRootIsDecorated(false);
    m_Listbox1->setIndentation(0);
    m_Listbox1->setItemsExpandable(false);
    m_Listbox1->setSortingEnabled(false);
    m_Listbox1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Listbox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_Listbox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_Listbox1->setDragEnabled(true);
    m_Listbox1->setDragDropMode(QAbstractItemView::InternalMove);
    m_Listbox1->setDefaultDropAction(Qt::MoveAction);
    m_Listbox1->setDropIndicatorShown(true);

    m_PushButton1 = new QPushButton(Translation::dc_ordo_list(), this);
    m_PushButton1->setObjectName(QStringLiteral("PushButton1"));
    m_PushButton1->setAutoDefault(false);
    connect(m_PushButton1, &QPushButton::clicked, this, &List_to_stamp::PushButton1_Action);

    m_PushButton2 = new QPushButton(Translation::dc_Stamp(), this);
    m_PushButton2->setObjectName(QStringLiteral("PushButton2"));
    m_PushButton2->setDefault(true);
    connect(m_PushButton2, &QPushButton::clicked, this, &List_to_stamp::PushButton2_Action);

    m_PushButton3 = new QPushButton(Translation::dc_Undo(), this);
    m_PushButton3->setObjectName(QStringLiteral("PushButton3"));
    m_PushButton3->setAutoDefault(false);
    connect(m_PushButton3, &QPushButton::clicked, this, &List_to_stamp::PushButton3_Action);

    m_GroupBox1 = new QGroupBox(Translation::dc_stamp_option(), this);
    m_GroupBox1->setObjectName(QStringLiteral("GroupBox1"));

    // Inside the group the places are the window's less the group's corner
    // (40, 371).
    m_CheckBox1 = new QCheckBox(Translation::dc_remove_the(), m_GroupBox1);
    m_CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    m_CheckBox1->setGeometry(20, 36, 110, 20);
    m_CheckBox1->setChecked(false);

    m_TextField1 = new QLineEdit(QStringLiteral("2"), m_GroupBox1);
    m_TextField1->setMaxLength(std::numeric_limits<int>::max());
    m_TextField1->setObjectName(QStringLiteral("TextField1"));
    m_TextField1->setGeometry(131, 35, 23, 22);

    m_Label1 = new QLabel(Translation::dc_first_chara(), m_GroupBox1);
    m_Label1->setObjectName(QStringLiteral("Label1"));
    m_Label1->setTextFormat(Qt::PlainText);
    m_Label1->setGeometry(160, 36, 127, 20);

    // Tab order: list, sort, Stamp, Undo, then the option group.
    setTabOrder(m_Listbox1, m_PushButton1);
    setTabOrder(m_PushButton1, m_PushButton2);
    setTabOrder(m_PushButton2, m_PushButton3);
    setTabOrder(m_PushButton3, m_CheckBox1);
    setTabOrder(m_CheckBox1, m_TextField1);

    resizeEvent(nullptr);
}

void List_to_stamp::PushButton1_Action()
{
    m_Listbox1->sortItems(0, Qt::AscendingOrder);
}

void List_to_stamp::PushButton2_Action()
{
    // A second press while the files are being stamped would stamp them
    // twice.
    if (m_running || m_done)
        return;
    ListToStampOptions options = m_host.options;
    options.nb_cara_todel = countFromText(m_TextField1->text());
    options.fl_delete_FXC = m_CheckBox1->isChecked();
    const QRect place = geometry();
    options.x_LTS = place.left();
    options.y_LTS = place.top();
    options.h_LTS = place.height();

    m_running = true;
    m_PushButton1->setEnabled(false);
    m_PushButton2->setEnabled(false);
    m_PushButton3->setEnabled(false);

    // The flag must fall back whatever happens to a file.
    struct ListRun
    {
        const ListToStampHost &host;
        ListToStampOptions &options;
        ListRun(const ListToStampHost &h, ListToStampOptions &o) : host(h), options(o)
        {
            keep(true);
        }
        ~ListRun() { keep(false); }
        void keep(bool running)
        {
            options.fl_list_of_files = running;
            if (host.keepOptions)
                host.keepOptions(options);
        }
    } run(m_host, options);

    // One run for the whole list: a file never replaces what an earlier
    // file of the list wrote.
    if (m_host.startRun)
        m_host.startRun();
    for (int i = 0; i <= m_Listbox1->topLevelItemCount() - 1; ++i)
        if (m_host.numberPdfFile)
            m_host.numberPdfFile(fileOfRow(m_Listbox1->topLevelItem(i)->text(1)));

    m_running = false;
    finish();
}

void List_to_stamp::PushButton3_Action()
{
    if (m_running || m_done)
        return;
    m_Listbox1->clear();
    finish();
}

void List_to_stamp::finish()
{
    m_done = true;
    hide();
    // A finished list is never shown again: release it.
    deleteLater();
}

void List_to_stamp::resizeEvent(QResizeEvent *event)
{
    if (event)
        QDialog::resizeEvent(event);
    // Everything under the list keeps its distance to the bottom edge.
    const int dy = height() - kHeight;
    m_Listbox1->setGeometry(20, 20, 360, 307 + dy);
    m_PushButton1->setGeometry(20, 339 + dy, 130, 20);
    m_PushButton2->setGeometry(280, 460 + dy, 100, 20);
    m_PushButton3->setGeometry(188, 460 + dy, 80, 20);
    m_GroupBox1->setGeometry(40, 371 + dy, 320, 77);
}

void List_to_stamp::closeEvent(QCloseEvent *event)
{
    // Left only through Stamp or Undo, unless the application quits.
    if (applicationQuitting()) {
        event->accept();
        return;
    }
    event->ignore();
}

void List_to_stamp::reject()
{
    PushButton3_Action();
}
