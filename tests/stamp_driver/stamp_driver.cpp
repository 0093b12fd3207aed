// stamp-driver: stamps PDF files through the real main window, offscreen, as
// a user would: settings through the window's controls, the files as one
// drop (several go through the files-to-stamp list and its Stamp button).
// Every dialog is answered with its default button; no viewer is opened.
// Prints "written: PATH" per file kept and "refused: PATH: MESSAGE" per file
// not stamped; exits 0 only when every file was stamped. With --hold-after
// N it prints "holding" after the Nth file written (0: before the first) and
// waits for a line, or the end, of its standard input: a test starts other
// work at that point, on a busy machine as on an idle one. The option may be
// given more than once (0 and 3: before the first file and after the third),
// so that many drivers can be started together and still hold after their
// files. A test tool, not part of the product.

#include "app/app.h"
#include "app/menubar1.h"
#include "app/startup.h"
#include "core/process_setup.h"
#include "core/running_writers.h"
#include "core/stamp_settings.h"
#include "platform/platform.h"
#include "storage/preferences_location.h"
#include "ui/canvas.h"
#include "ui/color_picker.h"
#include "ui/dialogs/list_to_stamp.h"
#include "ui/main_window/window1.h"
#include "ui/segmented_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

using namespace quillet;

namespace {

// Answers every dialog with its default button and remembers what it showed
// since the last file ended.
class DriverPlatform final : public Platform
{
public:
    QStringList shown;
    QString folderAnswer;
    QString clipboard;

    void messageBox(const QString &text) override { shown.append(text); }
    bool okCancelBox(const QString &text, Icon) override
    {
        shown.append(text);
        return true;
    }
    CautionAnswer cautionBox(const QString &message, const QString &explanation, const QString &,
                             const QString &) override
    {
        shown.append(explanation.isEmpty() ? message : message + QStringLiteral(" ") + explanation);
        return CautionAnswer::Action;
    }
    QStringList openFiles(const QString &, bool) override { return {}; }
    QString saveFile(const QString &, const QString &) override { return {}; }
    QString selectFolder(const QString &) override
    {
        const QString answer = folderAnswer;
        folderAnswer.clear();
        return answer;
    }
    void beep() override {}
    void setClipboardText(const QString &text) override { clipboard = text; }
    QString clipboardText() const override { return clipboard; }
    bool openWithDefaultApp(const QString &) override { return true; }
    void debugLog(const QString &) override {}
    bool altKeyDown() const override { return false; }
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

[[noreturn]] void usageError(const QString &text)
{
    QTextStream err(stderr);
    err << "stamp-driver: " << text << "\n" << "Try --help.\n";
    err.flush();
    std::exit(2);
}

int intValue(const QCommandLineParser &parser, const QString &name, int low, int high)
{
    bool ok = false;
    const int v = parser.value(name).toInt(&ok);
    if (!ok || v < low || v > high)
        usageError(QStringLiteral("--%1 wants a number from %2 to %3").arg(name).arg(low).arg(high));
    return v;
}

void setBox(QCheckBox *box, bool on)
{
    if (box->isChecked() != on)
        box->click();
}

void applySettings(Window1 &w, const QCommandLineParser &p, DriverPlatform &platform)
{
    // The destination through the destination button and its folder dialog.
    platform.folderAnswer = QFileInfo(p.value(QStringLiteral("dest"))).absoluteFilePath();
    w.DestinationButton->click();

    // Kind-dependent boxes: the frame belongs to kind 1, the big circle's
    // transparency to kind 2; the shared box serves the kind shown.
    auto chooseKind = [&w](int kind) {
        Canvas *c = kind == 1 ? w.Canvas2 : w.Canvas3;
        if (kind == 1)
            w.Canvas2_MouseUp(*c, c->width() / 2, c->height() / 2);
        else
            w.Canvas3_MouseUp(*c, c->width() / 2, c->height() / 2);
    };
    if (p.isSet(QStringLiteral("frame")) || p.isSet(QStringLiteral("frame-transparent"))) {
        chooseKind(1);
        if (p.isSet(QStringLiteral("frame")))
            setBox(w.CB_gd_rond, true);
        if (p.isSet(QStringLiteral("frame-transparent")))
            setBox(w.CB_cadre_tr, intValue(p, QStringLiteral("frame-transparent"), 0, 1) == 1);
    }
    if (p.isSet(QStringLiteral("big-circle-transparent"))) {
        chooseKind(2);
        setBox(w.CB_gd_rond, intValue(p, QStringLiteral("big-circle-transparent"), 0, 1) == 1);
    }
    chooseKind(p.isSet(QStringLiteral("kind")) ? intValue(p, QStringLiteral("kind"), 1, 2) : 1);
    if (p.isSet(QStringLiteral("small-circle-transparent")))
        setBox(w.CB_petit_rond, intValue(p, QStringLiteral("small-circle-transparent"), 0, 1) == 1);

    if (p.isSet(QStringLiteral("number")))
        w.DataTF(0)->setText(p.value(QStringLiteral("number")));
    for (int i = 1; i <= 6; ++i) {
        const QString name = QStringLiteral("line%1").arg(i);
        if (p.isSet(name))
            w.DataTF(i)->setText(p.value(name));
    }
    for (int i = 0; i <= 6; ++i) {
        const QString name = QStringLiteral("size%1").arg(i);
        if (p.isSet(name))
            w.SizeTF(i)->setText(p.value(name));
    }
    if (p.isSet(QStringLiteral("color"))) {
        const QColor colour(QStringLiteral("#") + p.value(QStringLiteral("color")));
        if (!colour.isValid() || p.value(QStringLiteral("color")).size() != 6)
            usageError(QStringLiteral("--color wants RRGGBB"));
        w.ColorPicker1_ColorSelected(colour);
    }
    if (p.isSet(QStringLiteral("pos-h"))) {
        const int index = intValue(p, QStringLiteral("pos-h"), -2, 2) + 2;
        w.SegmentedControl2->setSelectedSegment(index);
        w.SegmentedControl2_Action(index);
    }
    if (p.isSet(QStringLiteral("pos-v"))) {
        const int index = intValue(p, QStringLiteral("pos-v"), 0, 1);
        w.SegmentedControl3->setSelectedSegment(index);
        w.SegmentedControl3_Action(index);
    }
    if (p.isSet(QStringLiteral("delta-y")))
        w.TextField3->setText(p.value(QStringLiteral("delta-y")));
    if (p.isSet(QStringLiteral("angle")))
        w.TextField4->setText(p.value(QStringLiteral("angle")));
    if (p.isSet(QStringLiteral("font"))) {
        const int row = w.PopupMenuFont->findText(p.value(QStringLiteral("font")), Qt::MatchFixedString);
        if (row < 0)
            usageError(QStringLiteral("no font named %1 in the font menu").arg(p.value(QStringLiteral("font"))));
        w.PopupMenuFont->setCurrentIndex(row);
    }
    if (p.isSet(QStringLiteral("all-pages")))
        setBox(w.CB_all_pages, true);
    if (p.isSet(QStringLiteral("increment"))) {
        if (!w.CB_increment->isEnabled())
            usageError(QStringLiteral("--increment needs --all-pages"));
        setBox(w.CB_increment, true);
    }
    if (p.isSet(QStringLiteral("pages"))) {
        setBox(w.CB_que_pages, true);
        w.TextField1->setText(p.value(QStringLiteral("pages")));
    }
    if (p.isSet(QStringLiteral("name-pattern")))
        w.TextField2->setText(p.value(QStringLiteral("name-pattern")));
    if (p.isSet(QStringLiteral("naming")))
        setBox(w.CB_add, intValue(p, QStringLiteral("naming"), 0, 1) == 1);
    if (p.isSet(QStringLiteral("inc-option"))) {
        // Set in the numbering-options dialog, which is modal: the value it
        // would store is stored.
        programValues().StampSettings.inc_option = intValue(p, QStringLiteral("inc-option"), 0, 2);
    }
    // The run reads the stamp height that the last preview paint measured;
    // a window that is shown but not yet exposed may not have painted.
    w.Canvas1->grab();
}

} // namespace

int main(int argc, char **argv)
{
    // As the program starts: a file-size limit fails a write, never the
    // process.
    setUpProcess();
    // A fresh, private preferences folder; no display needed.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "stamp-driver: no temporary folder\n");
        return 2;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    App app(argc, argv);
    DriverPlatform platform;
    app.setPlatform(&platform);

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Stamps PDF files through the real main window, offscreen."));
    p.addHelpOption();
    auto opt = [&p](const char *name, const char *help, const char *valueName = nullptr) {
        if (valueName)
            p.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                           QString::fromLatin1(valueName)));
        else
            p.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help)));
    };
    opt("dest", "destination folder (required)", "DIR");
    opt("number", "document number", "TEXT");
    for (int i = 1; i <= 6; ++i) {
        static QByteArray names[7];
        names[i] = "line" + QByteArray::number(i);
        opt(names[i].constData(), "stamp line", "TEXT");
    }
    for (int i = 0; i <= 6; ++i) {
        static QByteArray names[7];
        names[i] = "size" + QByteArray::number(i);
        opt(names[i].constData(), "font size (0: number, 1-6: lines)", "N");
    }
    opt("kind", "stamp kind 1 or 2", "1|2");
    opt("color", "stamp colour", "RRGGBB");
    opt("pos-h", "horizontal position -2 (left) .. 2 (right)", "-2..2");
    opt("pos-v", "vertical position 0 (top) or 1 (bottom)", "0|1");
    opt("delta-y", "distance from the edge, in pixels", "N");
    opt("angle", "rotation in degrees", "DEG");
    opt("frame", "kind 1: draw the frame");
    opt("frame-transparent", "kind 1: transparent frame", "0|1");
    opt("small-circle-transparent", "transparent small circle", "0|1");
    opt("big-circle-transparent", "kind 2: transparent big circle", "0|1");
    opt("font", "font name of the font menu", "NAME");
    opt("all-pages", "stamp every page");
    opt("increment", "with --all-pages: a new number on every page");
    opt("pages", "page list (\"#d\" also cuts pieces)", "LIST");
    opt("name-pattern", "file-name pattern (#x number, #f source name)", "TEXT");
    opt("naming", "name outputs by the pattern", "0|1");
    opt("inc-option", "next number: 0 first member, 1 automatic, 2 second member", "0|1|2");
    opt("hold-after", "after N files written (0: before the first), print \"holding\" and wait "
                      "for a line of standard input", "N");
    p.addPositionalArgument(QStringLiteral("files"), QStringLiteral("the PDF files to stamp"),
                            QStringLiteral("FILE..."));
    p.process(app);

    if (!p.isSet(QStringLiteral("dest")))
        usageError(QStringLiteral("--dest DIR is required"));
    if (!QFileInfo(p.value(QStringLiteral("dest"))).isDir())
        usageError(QStringLiteral("--dest is not a folder"));
    const QStringList args = p.positionalArguments();
    if (args.isEmpty())
        usageError(QStringLiteral("no file given"));
    QStringList files;
    for (const QString &a : args)
        files.append(QFileInfo(a).absoluteFilePath());

    startup::init_sequence(app);
    // The program's window, opened as the program opens it, but with the
    // private preferences folder and no version request (no network). It is
    // not shown: there is no screen to show it on, drops are handed to it
    // directly, and showing it would only add the painting of every control.
    auto *w = new Window1(platform, MenuBar1::instance(), quillet::processWriters());
    w->setAttribute(Qt::WA_DeleteOnClose);
    startup::attach_main_window(app, *w);
    QDir(home.path()).mkpath(QStringLiteral("Desktop"));
    w->setPreferencesLocation(PreferencesLocation(home.filePath(QStringLiteral("data")),
                                                  home.filePath(QStringLiteral("Desktop"))));
    w->setVersionUrl(QUrl());
    w->Event_Open();
    applySettings(*w, p, platform);
    platform.shown.clear();

    std::set<int> holdAfter;
    for (const QString &value : p.values(QStringLiteral("hold-after"))) {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < 0 || n > 1000000)
            usageError(QStringLiteral("--hold-after takes a number from 0 to 1000000"));
        holdAfter.insert(n);
    }
    auto hold = [] {
        out() << "holding\n";
        out().flush();
        char line[64];
        [[maybe_unused]] const char *read = std::fgets(line, sizeof line, stdin);
    };
    int writtenCount = 0;

    // One line per file, in the order the runs end.
    std::map<QString, bool> stamped;
    w->setRunObserver([&](const QString &source, bool ok, const QStringList &written) {
        if (ok) {
            // What the run told the user beside a success (where another
            // program's file went): one line each on stderr.
            for (QString said : std::as_const(platform.shown)) {
                said.replace(QLatin1Char('\n'), QLatin1Char(' '));
                std::fprintf(stderr, "stamp-driver: %s\n", said.toLocal8Bit().constData());
            }
            for (const QString &f : written) {
                out() << "written: " << QDir::toNativeSeparators(f) << "\n";
                if (holdAfter.count(++writtenCount) != 0)
                    hold();
            }
        } else {
            QString why = platform.shown.join(QStringLiteral(" | "));
            why.replace(QLatin1Char('\n'), QLatin1Char(' '));
            if (why.isEmpty())
                why = QStringLiteral("not stamped");
            out() << "refused: " << QDir::toNativeSeparators(source) << ": " << why << "\n";
        }
        out().flush();
        stamped[source] = stamped[source] || ok;
        platform.shown.clear();
    });

    if (holdAfter.count(0) != 0)
        hold();
    // The files as one drop.
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &f : files)
        urls.append(QUrl::fromLocalFile(f));
    data->setUrls(urls);
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    delete data;

    // Several files: the list window of this drop, then its Stamp button.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *list = qobject_cast<List_to_stamp *>(top);
        if (list && list->isVisible()) {
            if (auto *stamp = list->findChild<QPushButton *>(QStringLiteral("PushButton2")))
                stamp->click();
        }
    }
    QCoreApplication::processEvents();

    bool all = true;
    for (const QString &f : files) {
        if (!stamped.count(f)) {
            // Never reached the run: the window takes PDF files only.
            out() << "refused: " << QDir::toNativeSeparators(f)
                  << ": not a PDF file (the window accepts PDF files only)\n";
            all = false;
        } else if (!stamped[f]) {
            all = false;
        }
    }
    out().flush();
    return all ? 0 : 1;
}
